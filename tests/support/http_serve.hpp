// Starting a test's own cpp-httplib server: its loop runs on a thread of the test's, and the
// start returns once the loop answers, with no guess at how long that takes.
#pragma once

#include <httplib.h>

#include <thread>

namespace orvane::agent {

// Runs `server`, already bound to `port` on 127.0.0.1, on `thread`, and returns once its loop
// has answered one OPTIONS request (a method no test route takes). From then on the owner may
// stop it: a server stopped before its loop has started would never stop.
inline void serve_on_loopback(httplib::Server& server, int port, std::thread& thread) {
  thread = std::thread([&server] { server.listen_after_bind(); });
  httplib::Client probe("127.0.0.1", port);
  probe.set_connection_timeout(60);
  probe.set_read_timeout(60);
  (void)probe.Options("/");
}

}  // namespace orvane::agent
