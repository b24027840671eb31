// The few socket calls tls_stream needs, one implementation per system (BSD sockets, Winsock).
// Sockets are non-blocking; callers wait with wait_socket() under their own time limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::agent::util::net {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Resolves host and tries each address until one connects within what is left of `timeout`.
// Throws StreamError (refused, unreachable, unknown host) or StreamTimeout.
SocketHandle connect_tcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout);

// Waits until the socket can be read (or written); false when `timeout` passes first.
bool wait_socket(SocketHandle socket, bool for_write, std::chrono::milliseconds timeout);

// Bytes read (> 0), 0 at end of stream, -1 when nothing is there yet. Throws StreamError.
long receive_some(SocketHandle socket, char* buffer, std::size_t size);
// Bytes written (>= 0; 0 when the socket would block). Throws StreamError.
long send_some(SocketHandle socket, const char* data, std::size_t size);

void close_socket(SocketHandle socket);

// Starts the system's socket library once per process (Winsock; nothing to do elsewhere). Every
// socket call of this header does it itself; code with sockets of its own calls it first.
// Throws StreamError when it cannot start.
void start_sockets();
// The system's text for a socket error number ("socket error N" when it has none).
std::string socket_error_text(int code);

// Keeps a write to a peer that has gone away from raising SIGPIPE in this thread while alive
// (OpenSSL writes with plain write()). Nothing to do on Windows.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  bool blocked_ = false;
  unsigned char saved_[128];  // the thread's previous signal mask (sigset_t)
};

}  // namespace orvane::agent::util::net
