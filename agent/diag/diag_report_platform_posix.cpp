/*
 * Joins three uname fields with dashes, or gives "unknown" when the call fails.
 */
#include <sys/utsname.h>

#include "agent/diag/diag_report_platform.hpp"

namespace orvane::agent {

std::string platform_description() {
  struct utsname name {};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + "-" + name.release + "-" + name.machine;
}

}  // namespace orvane::agent
