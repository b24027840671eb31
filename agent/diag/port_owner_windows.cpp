// This system has no socket tables we read yet: the caller probes the port itself and says the
// holder could not be named.
#include <windows.h>

#include "agent/diag/port_owner.hpp"

namespace orvane::agent {

PortUse port_use(int) { return {}; }

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace orvane::agent
