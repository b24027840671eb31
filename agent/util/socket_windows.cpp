/*
 * Implements the TCP calls on Winsock, with the SOCKET carried inside the integer handle.
 * connect_tcp() starts the library, resolves the host and tries the addresses in turn, using
 * wait_connected() for attempts still in progress; reading, writing and waiting then work on the
 * connected socket. Errors come from WSAGetLastError() instead of errno and become text through
 * socket_error_text(). NOMINMAX has to precede the Windows headers, whose min and max macros would
 * otherwise break std::min and std::max.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "agent/util/socket.hpp"
#include "agent/util/tls_stream.hpp"

namespace orvane::agent::util::net {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up so that a remaining fraction of a millisecond still counts as 1 ms, and clamps at zero
// because select() rejects a negative time limit.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Waits for a non-blocking connect to finish. select, not WSAPoll: before Windows 10 2004 WSAPoll
// never reports a refused connect, which would then look like a time-out; select puts a failed
// connect in the exception set. Returns false when the time ran out.
bool wait_connected(SOCKET s, std::chrono::milliseconds timeout) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  timeval limit{static_cast<long>(timeout.count() / 1000),
                static_cast<long>((timeout.count() % 1000) * 1000)};
  // Winsock ignores the first argument, which is a descriptor bound on BSD systems.
  const int rc = select(0, nullptr, &writable, &failed, &limit);
  if (rc == SOCKET_ERROR)
    throw StreamError("waiting on the connection failed: " + socket_error_text(WSAGetLastError()));
  // True covers a failed connect too; the caller tells the two apart through SO_ERROR.
  return rc > 0;
}

}  // namespace

void start_sockets() {
  static std::once_flag once;
  // An exception leaves the flag unset, so the next call tries to start Winsock again.
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw StreamError("cannot start Windows sockets");
  });
}

std::string socket_error_text(int code) {
  // Zeroed so that the text is empty, and the numbered fallback is used, when the system has no
  // message for the code.
  char buffer[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "socket error " + std::to_string(code) : text;
}

SocketHandle connect_tcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout) {
  // getaddrinfo() fails on Windows until WSAStartup() has succeeded.
  start_sockets();
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    throw StreamError("cannot resolve " + host + ": " + socket_error_text(rc),
                      TransportFailure::unresolved);
  std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> addresses(found, freeaddrinfo);

  std::string last_error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (Clock::now() >= deadline)
      throw StreamTimeout("connecting to " + host + ":" + service + " timed out");
    // Keeps the socket out of child processes created with handle inheritance on, as run_process()
    // does for its pipes.
    SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last_error = socket_error_text(WSAGetLastError());
      continue;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    int err = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      // Winsock's sign that a non-blocking connect is under way, where POSIX reports EINPROGRESS.
      if (err == WSAEWOULDBLOCK) {
        if (!wait_connected(s, left_until(deadline))) {
          // Nothing owns the raw socket yet, so it must be closed before the throw.
          closesocket(s);
          throw StreamTimeout("connecting to " + host + ":" + service + " timed out");
        }
        int len = sizeof err;
        // Replaces WSAEWOULDBLOCK in err with the real outcome, 0 when the connection stands.
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      }
    }
    if (err == 0) return static_cast<SocketHandle>(s);
    last_error = socket_error_text(err);
    closesocket(s);
  }
  throw StreamError("cannot connect to " + host + ":" + service + ": " + last_error);
}

bool wait_socket(SocketHandle socket, bool for_write, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM),
              0};
  // An error or hang-up also gives a positive count, so true can mean that the next read or write
  // will fail.
  const int rc = WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
  if (rc == SOCKET_ERROR)
    throw StreamError("waiting on the connection failed: " + socket_error_text(WSAGetLastError()));
  return rc > 0;
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  // Winsock takes an int length. The cap at 1 << 30 keeps the cast in range; a larger request
  // simply moves fewer bytes than asked, and the result says how many.
  const int n = recv(static_cast<SOCKET>(socket), buffer,
                     static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (n >= 0) return n;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return -1;
  throw StreamError("reading from the connection failed: " + socket_error_text(err));
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
  const int n = send(static_cast<SOCKET>(socket), data,
                     static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (n >= 0) return n;
  const int err = WSAGetLastError();
  // Zero bytes taken: the caller waits for writability and offers the same data again.
  if (err == WSAEWOULDBLOCK) return 0;
  throw StreamError("writing to the connection failed: " + socket_error_text(err));
}

void close_socket(SocketHandle socket) {
  if (socket != kNoSocket) closesocket(static_cast<SOCKET>(socket));
}

SigpipeGuard::SigpipeGuard() {}
SigpipeGuard::~SigpipeGuard() {}

}  // namespace orvane::agent::util::net
