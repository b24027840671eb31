/*
 * Plays one SMTP client connection over a socket, with received bytes gathering in a buffer that
 * reply() cuts into lines. Both reply() and closed_by_server() refill that buffer through
 * read_more(), which also notes the end of the stream. Bytes left over from one reply stay for the
 * next, so pipelined answers are not lost.
 */
#include "support/raw_smtp_client.hpp"

#include <stdexcept>

#include "agent/util/encoding.hpp"

namespace orvane::agent {

namespace net = agent::util::net;
using namespace std::chrono_literals;

RawSmtpClient::RawSmtpClient(int port, const std::string& host)
    : socket_(net::connect_tcp(host, static_cast<std::uint16_t>(port), 5s)) {}

RawSmtpClient::~RawSmtpClient() { close(); }

void RawSmtpClient::close() {
  net::close_socket(socket_);
  // The destructor calls close() again, so the old handle must not linger: its number may by then
  // belong to another socket.
  socket_ = net::kNoSocket;
}

void RawSmtpClient::send(std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const long n = net::send_some(socket_, data.data() + sent, data.size() - sent);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (!net::wait_socket(socket_, true, 30s))
      throw std::runtime_error("server stopped reading");
  }
}

std::string RawSmtpClient::reply(std::chrono::milliseconds timeout) {
  std::string out;
  for (;;) {
    const auto lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      const std::string line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      out += line;
      // "250-SIZE" has '-' at index 3 and the loop goes on; "250 OK" ends the reply, as does a
      // line too short to have a fourth character.
      if (line.size() < 4 || line[3] != '-') return out;
      continue;
    }
    // A timeout or close in the middle of a reply returns the whole lines read so far; an
    // unfinished line stays in the buffer.
    if (!read_more(timeout)) return out;
  }
}

void RawSmtpClient::greet_and_login(std::string_view user, std::string_view password) {
  reply();
  send(plain_login(user, password));
  const std::string answer = reply();
  if (answer != "235 2.7.0 Authentication successful\r\n")
    throw std::runtime_error("login failed: " + answer);
}

bool RawSmtpClient::closed_by_server(std::chrono::milliseconds timeout) {
  // Unread bytes give false at once, without a look at the socket, so replies must be read first.
  // A timeout gives false too, since only read_more() sets eof_.
  while (buffer_.empty()) {
    if (!read_more(timeout)) return eof_;
  }
  return false;
}

bool RawSmtpClient::read_more(std::chrono::milliseconds timeout) {
  char chunk[4096];
  if (!net::wait_socket(socket_, false, timeout)) return false;
  long n;
  try {
    n = net::receive_some(socket_, chunk, sizeof chunk);
  } catch (const std::exception&) {
    // A connection that fails, for example by a reset, counts as closed. A negative count does
    // not: it returns true and the caller waits again.
    n = 0;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string plain_login(std::string_view user, std::string_view password) {
  std::string plain;
  plain += '\0';
  plain += user;
  plain += '\0';
  plain += password;
  return "AUTH PLAIN " + agent::util::base64_encode(plain) + "\r\n";
}

}  // namespace orvane::agent
