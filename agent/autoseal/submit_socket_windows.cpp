/*
 * Opens loopback listeners and accepts their connections with Winsock. The steps are create, set
 * options, bind, listen and read back the port; the options come before bind because they govern
 * how the port is taken. Errors are read with WSAGetLastError, not errno, and reach the caller as
 * AutosealError when opening, or as kNoSocket when accepting.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/submit_socket.hpp"
#include "agent/util/socket.hpp"

namespace orvane::agent::submit_net {
namespace {

// A non-zero FIONBIO value turns non-blocking mode on, so accept returns at once when no
// connection waits.
void set_nonblocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

SocketHandle open_listener(const std::string& address, int port, int& bound_port) {
  // Winsock calls fail until the library has been started in this process, so this comes before
  // the first socket is made.
  agent::util::net::start_sockets();
  const bool v6 = address == "::1";
  // The no-inherit flag applies from creation, which leaves no moment in which a program started
  // by another thread could inherit the handle.
  SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    throw agent::AutosealError(agent::util::net::socket_error_text(WSAGetLastError()));
  // On Windows SO_REUSEADDR would let another program take over a port in use; a closed
  // listener's port is free again at once there, so exclusive use is the right setting.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  set_nonblocking(s);

  sockaddr_storage storage{};
  int length = 0;
  if (v6) {
    // Keeps the "::1" listener to IPv6 whatever the system default is, so it never also takes IPv4
    // traffic.
    DWORD only = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(port));
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, SOMAXCONN) != 0) {
    // The error is read before closesocket, which can replace the thread's last error.
    const int err = WSAGetLastError();
    closesocket(s);
    throw agent::AutosealError(agent::util::net::socket_error_text(err));
  }
  // Port 0 is settled by bind, so the real number has to be read back from the socket.
  sockaddr_storage bound{};
  int bound_length = sizeof bound;
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  bound_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle accept_client(SocketHandle listener, std::string& peer_ip) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  // An empty queue and a failed accept look the same to the caller, and peer_ip keeps its old
  // value in both cases.
  if (s == INVALID_SOCKET) return agent::util::net::kNoSocket;
  set_nonblocking(s);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // INET6_ADDRSTRLEN is the longer of the two text sizes, so one buffer fits either family.
  char text[INET6_ADDRSTRLEN] = {0};
  if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  peer_ip = text;
  return static_cast<SocketHandle>(s);
}

}  // namespace orvane::agent::submit_net
