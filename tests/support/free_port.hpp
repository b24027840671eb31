// A loopback TCP port nobody listens on right now: the kernel's pick, released again. For peers
// that cannot report the port they got for 0, and for tests that need a refused connection.
#pragma once

namespace orvane::agent {

// Throws std::runtime_error when no port can be had.
int free_loopback_port();

}  // namespace orvane::agent
