/*
 * Opens loopback listeners and accepts their connections with BSD sockets. Each new descriptor,
 * listener or accepted connection, goes through the same helper before it is used, so both kinds
 * are non-blocking and closed on exec. Failing to open throws AutosealError with the system's
 * text, while failing to accept is told only by kNoSocket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/submit_socket.hpp"

namespace orvane::agent::submit_net {
namespace {

// The status flags are read first and O_NONBLOCK is added to them, so flags already set on the
// descriptor stay.
void set_nonblocking_cloexec(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // never inherited by programs other threads start
#ifdef __APPLE__
  // Without this, writing to a connection the peer has closed would raise SIGPIPE, which ends the
  // process by default.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace

SocketHandle open_listener(const std::string& address, int port, int& bound_port) {
  const bool v6 = address == "::1";
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw agent::AutosealError(std::strerror(errno));
  set_nonblocking_cloexec(fd);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    // Only the IPv6 loopback, never a dual-stack socket that would also take IPv4 traffic.
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // close may overwrite errno, so the reason is kept before the descriptor is released.
    const int err = errno;
    ::close(fd);
    throw agent::AutosealError(std::strerror(err));
  }
  // With port 0 the kernel's choice exists only after bind, so the port is read back from the
  // socket.
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  bound_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

SocketHandle accept_client(SocketHandle listener, std::string& peer_ip) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd;
  do {
    fd = ::accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return agent::util::net::kNoSocket;
  // On Linux an accepted socket does not take over the listener's O_NONBLOCK, so it is set again
  // here.
  set_nonblocking_cloexec(fd);
  // Small replies go out at once instead of waiting for earlier data to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char text[INET6_ADDRSTRLEN] = {0};
  if (peer.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  else
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  peer_ip = text;
  return fd;
}

}  // namespace orvane::agent::submit_net
