/*
 * Implements the TCP calls on non-blocking BSD sockets. connect_tcp() resolves the host, walks the
 * addresses and hands over the first descriptor that connects; the caller owns it until
 * close_socket(). After that, receive_some() and send_some() move what they can, and wait_socket()
 * bridges the times when they report that they would block. Waits, reads and writes interrupted by
 * a signal are retried here, while other errors surface as StreamError with the errno text.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "agent/util/socket.hpp"
#include "agent/util/tls_stream.hpp"

namespace orvane::agent::util::net {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef SOCK_CLOEXEC
constexpr int kCloexec = SOCK_CLOEXEC;  // never inherited by programs other threads start
#else
constexpr int kCloexec = 0;  // macOS: FD_CLOEXEC is set right after
#endif

// Rounds up, so 0.4 ms left becomes 1 ms and poll() is not called with 0 before the deadline has
// passed. The clamp matters as well: a negative time-out would make poll() wait without limit.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

SocketHandle connect_tcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout) {
  // Taken before the lookup, so time spent resolving and on earlier addresses counts against the
  // same budget.
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    throw StreamError("cannot resolve " + host + ": " + ::gai_strerror(rc),
                      TransportFailure::unresolved);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

  std::string last_error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (Clock::now() >= deadline)
      throw StreamTimeout("connecting to " + host + ":" + service + " timed out");
    int fd = ::socket(a->ai_family, a->ai_socktype | kCloexec, a->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
#ifdef __APPLE__
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int one_nosig = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one_nosig, sizeof one_nosig);
#endif
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int err = 0;
    // An immediate success leaves err at 0 and skips the wait.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        if (!wait_socket(fd, true, left_until(deadline))) {
          ::close(fd);
          // The deadline is shared, so a time-out here ends the whole call; no time is left for
          // further addresses.
          throw StreamTimeout("connecting to " + host + ":" + service + " timed out");
        }
        // Writable only says that the attempt has ended. SO_ERROR holds its outcome and replaces
        // EINPROGRESS in err, with 0 on success.
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    if (err == 0) return fd;
    // A later failure overwrites this text, so the final exception describes the last address
    // tried.
    last_error = std::strerror(err);
    ::close(fd);
  }
  throw StreamError("cannot connect to " + host + ":" + service + ": " + last_error);
}

bool wait_socket(SocketHandle socket, bool for_write, std::chrono::milliseconds timeout) {
  // The fixed deadline keeps signals from stretching the wait: with a 500 ms limit, an
  // interruption after 200 ms leaves about 300 ms for the next poll().
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{static_cast<int>(socket), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left_until(deadline).count()));
    if (rc > 0) return true;  // ready, or an error/hang-up the next call will report
    if (rc == 0) return false;
    if (errno != EINTR)
      throw StreamError(std::string("waiting on the connection failed: ") + std::strerror(errno));
  }
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Zero already means end of stream, so "nothing yet" needs its own value.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw StreamError(std::string("reading from the connection failed: ") + std::strerror(errno));
  }
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
  const int flags = MSG_NOSIGNAL;
#else
  const int flags = 0;       // macOS: SO_NOSIGPIPE is set on the socket
#endif
  for (;;) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, flags);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw StreamError(std::string("writing to the connection failed: ") + std::strerror(errno));
  }
}

void close_socket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

void start_sockets() {}  // BSD sockets need no start

std::string socket_error_text(int code) { return std::strerror(code); }

// saved_ is a plain byte array written as a sigset_t, so a larger mask would overrun it.
static_assert(sizeof(sigset_t) <= 128, "SigpipeGuard keeps the mask in 128 bytes");

SigpipeGuard::SigpipeGuard() {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  // blocked_ also records that saved_ was filled; without that the destructor must not restore
  // from it.
  blocked_ = pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_)) == 0;
}

SigpipeGuard::~SigpipeGuard() {
  if (!blocked_) return;
  // A SIGPIPE raised while blocked is pending now: take it before the old mask returns.
  sigset_t pending, pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  // sigwait() would block if no SIGPIPE were pending, hence the check.
  if (sigismember(&pending, SIGPIPE)) {
    int sig = 0;
    sigwait(&pipe_only, &sig);
  }
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace orvane::agent::util::net
