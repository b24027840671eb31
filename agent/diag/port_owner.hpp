// Who listens on a TCP port of this computer. The helper's port is the usual victim of another
// mail tool or an old copy of a relay: naming that program and its process id turns "the port is
// taken" into something the user can act on. One source per system finds the owner; the parse of
// Linux's socket tables is shared so it tests everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

struct PortHolder {
  long pid = 0;
  std::string name;  // the program's short name ("python3", "orvane-desktop")
};

struct PortUse {
  // false: this system cannot tell from its tables (the caller then probes the port itself).
  bool known = false;
  bool listening = false;
  // Who holds it, when some process we may look at does.
  std::optional<PortHolder> holder;
};

// What the system says about a listening socket on `port` (any local address).
PortUse port_use(int port);

// This process's id.
long current_process_id();

// The socket inodes of the LISTEN rows for `port` in the text of /proc/net/tcp or /proc/net/tcp6.
// Rows that do not parse are skipped.
std::vector<unsigned long> listening_inodes(std::string_view proc_net_text, int port);

}  // namespace orvane::agent
