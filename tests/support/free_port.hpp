// A loopback TCP port nobody listens on right now: the kernel's pick, released again. For peers
// that cannot report the port they got for 0, and for tests that need a refused connection.
#pragma once

namespace orvane::agent {

// Throws std::runtime_error when no port can be had.
int free_loopback_port();

// A TCP socket listening on a loopback port of the kernel's pick, for the test's own peers.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
// Throws std::runtime_error when none can be had.
LoopbackListener listen_on_loopback(int backlog);

}  // namespace orvane::agent
