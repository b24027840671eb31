// The listening side of the submit helper's sockets, one implementation per system. Accepted
// connections are read and written with the shared helpers of agent/util/socket.hpp.
#pragma once

#include <string>

#include "agent/util/socket.hpp"

namespace orvane::agent::submit_net {

using agent::util::net::SocketHandle;

// A non-blocking listening socket on `address` ("127.0.0.1" or "::1") and `port` (0: the kernel
// picks; `bound_port` tells which). Address reuse is on, so a restarted helper binds at once.
// Throws std::runtime_error carrying the system's text.
SocketHandle open_listener(const std::string& address, int port, int& bound_port);

// The next waiting connection as a non-blocking socket with its peer's IP address, or kNoSocket
// when none is waiting (or accepting failed for a reason that passes, such as a reset).
SocketHandle accept_client(SocketHandle listener, std::string& peer_ip);

}  // namespace orvane::agent::submit_net
