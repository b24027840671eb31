/*
 * Builds one line from the version ntdll reports and the native processor, with "unknown" for
 * either part it cannot tell.
 */
#include <windows.h>

#include "agent/diag/diag_report_platform.hpp"

namespace orvane::agent {

std::string platform_description() {
  // GetVersionEx lies to programs without a compatibility manifest; RtlGetVersion does not.
  std::string release = "unknown";
  using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    RTL_OSVERSIONINFOW info{};
    // The call reads this size to learn which structure it was given, so it must be set first.
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version && get_version(&info) == 0) {
      release = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                "." + std::to_string(info.dwBuildNumber);
    }
  }
  SYSTEM_INFO system{};
  // The native variant names the real processor even when a 32-bit build runs under WOW64.
  GetNativeSystemInfo(&system);
  const char* machine = "unknown";
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      machine = "AMD64";
      break;
    case PROCESSOR_ARCHITECTURE_ARM64:
      machine = "ARM64";
      break;
    case PROCESSOR_ARCHITECTURE_INTEL:
      machine = "x86";
      break;
    default:
      break;
  }
  return "Windows-" + release + "-" + machine;
}

}  // namespace orvane::agent
