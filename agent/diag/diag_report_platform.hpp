// One-line descriptions of the system and run time for the diagnostics report; one source per
// system.
#pragma once

#include <string>

namespace orvane::agent {

// Operating system, its release and the machine, e.g. "Linux-6.1.0-18-amd64-x86_64".
std::string platform_description();

}  // namespace orvane::agent
