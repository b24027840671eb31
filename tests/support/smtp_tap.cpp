/*
 * Relays SMTP connections between a client and a server on a single pump thread, recording the
 * client's bytes by connection. The thread accepts a client, opens its own connection to the
 * server and copies both ways until one side ends, then accepts the next. The recorded sessions
 * are shared with the caller's thread under a mutex, and a pipe wakes the pump for shutdown.
 * Letters are cut out of the recorded bytes only when asked for.
 */
#include "support/smtp_tap.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "agent/util/text.hpp"
#include "support/free_port.hpp"

namespace orvane::agent {

struct SmtpTap::State {
  int server_port = 0;
  LoopbackListener listener;
  int wake[2] = {-1, -1};  // written to on destruction: the pump leaves
  mutable std::mutex mutex;
  std::vector<std::string> sessions;
  std::thread pump;

  int connect_server() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server_port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // peer into an error instead of a SIGPIPE that would end the test process.
  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Passes bytes both ways until either side closes; false when the tap is being torn down.
  bool serve(int client, std::size_t session) {
    const int server = connect_server();
    if (server < 0) return true;  // the program sees its connection close
    std::array<char, 16384> buffer{};
    bool going = true, alive = true;
    while (going) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      // The wake byte is never read, so the pipe stays readable and any later poll sees it too.
      if (fds[2].revents != 0) {
        alive = false;
        break;
      }
      for (int side = 0; side < 2 && going; ++side) {
        // Hang-ups and errors set revents as well as data does; recv() then reports the end and
        // the session stops.
        if (fds[side].revents == 0) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          going = false;
          break;
        }
        // The lock ends before the bytes are sent on, so a slow server does not block sessions().
        if (side == 0) {
          std::lock_guard lock(mutex);
          sessions[session].append(buffer.data(), static_cast<std::size_t>(n));
        }
        going = send_all(side == 0 ? server : client, buffer.data(), static_cast<std::size_t>(n));
      }
    }
    ::close(server);
    return alive;
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept(listener.fd, nullptr, nullptr);
      if (client < 0) continue;
      std::size_t session = 0;
      {
        // The entry is made before the server is reached, so a connection that could not be passed
        // on still shows up, as an empty string.
        std::lock_guard lock(mutex);
        session = sessions.size();
        sessions.emplace_back();
      }
      const bool alive = serve(client, session);
      ::close(client);
      if (!alive) return;
    }
  }
};

SmtpTap::SmtpTap(int server_port) : state_(std::make_unique<State>()) {
  state_->server_port = server_port;
  state_->listener = listen_on_loopback(8);
  if (::pipe(state_->wake) != 0) {
    ::close(state_->listener.fd);
    throw std::runtime_error("pipe() failed");
  }
  // Listener and pipe must be ready before the thread starts, as it polls both at once. The raw
  // pointer stays valid because the destructor joins the thread before the state is freed.
  state_->pump = std::thread([state = state_.get()] { state->run(); });
}

SmtpTap::~SmtpTap() {
  const char stop = 'x';
  (void)!::write(state_->wake[1], &stop, 1);
  // Joining comes before the closes, or the pump could poll descriptors already closed or reused.
  state_->pump.join();
  ::close(state_->listener.fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

int SmtpTap::port() const { return state_->listener.port; }

std::vector<std::string> SmtpTap::sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions;
}

std::vector<std::string> SmtpTap::letters() const {
  std::vector<std::string> all;
  for (const std::string& written : sessions())
    for (std::string& letter : letters_of_session(written)) all.push_back(std::move(letter));
  return all;
}

// Splits at LF and switches between commands and letter text. "DATA", "a", "..b", "." (each with
// CR LF) gives one letter of two lines, "a" and ".b". Only the client's side is seen, so a DATA
// line opens a letter whatever the server answered.
std::vector<std::string> letters_of_session(const std::string& written) {
  std::vector<std::string> letters;
  std::optional<std::string> letter;  // inside DATA
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t lf = written.find('\n', at);
    const std::size_t end = lf == std::string::npos ? written.size() : lf + 1;
    const std::string_view line(written.data() + at, end - at);
    at = end;
    if (!letter) {
      if (util::ascii_lower(line) == "data\r\n") letter.emplace();
      continue;
    }
    // Only a dot with CR LF closes the letter; a dot with a bare LF is kept as text, less its dot.
    if (line == ".\r\n") {
      letters.push_back(std::move(*letter));
      letter.reset();
      continue;
    }
    letter->append(line.starts_with('.') ? line.substr(1) : line);
  }
  if (letter) letters.push_back(std::move(*letter));
  return letters;
}

}  // namespace orvane::agent
