// macOS: bring the running copy to the front through the system scripting tool.
#include <CoreFoundation/CoreFoundation.h>

#include "agent/runtime/instance.hpp"
#include "agent/util/process.hpp"

namespace orvane::agent {

std::string macos_bundle_id() {
  CFBundleRef bundle = CFBundleGetMainBundle();
  if (bundle != nullptr) {
    CFStringRef id = CFBundleGetIdentifier(bundle);
    char buffer[256];
    if (id != nullptr && CFStringGetCString(id, buffer, sizeof buffer, kCFStringEncodingUTF8) &&
        buffer[0] != '\0') {
      return buffer;
    }
  }
  return "com.orvane.desktop";
}

void handoff_to_running() {
  const std::string statement = "tell application id \"" + macos_bundle_id() + "\" to activate";
  try {
    agent::util::ProcessOptions options;
    options.capture_output = true;
    agent::util::run_process({"osascript", "-e", statement}, options);
  } catch (...) {
    // The second copy exits either way.
  }
}

}  // namespace orvane::agent
