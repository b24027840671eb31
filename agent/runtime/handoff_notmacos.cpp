// Windows, Linux and the other systems without a Dock: a second start has no window to bring
// forward here.
#include "agent/runtime/instance.hpp"

namespace orvane::agent {

std::string macos_bundle_id() { return "com.orvane.desktop"; }

void handoff_to_running() {}

}  // namespace orvane::agent
