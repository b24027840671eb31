#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "agent/util/error.hpp"
#include "agent/util/exe_dir.hpp"

namespace orvane::agent::util {

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw UtilError("cannot locate the running program");
    if (n < buffer.size()) {
      buffer.resize(n);
      // The loader reports the path it was started by, which may be a link (winget's Links
      // folder); the shipped files lie beside the real program.
      const std::filesystem::path program(buffer);
      std::error_code ec;
      const std::filesystem::path real = std::filesystem::canonical(program, ec);
      return (ec ? program : real).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // truncated: long path, try a larger buffer
  }
}

}  // namespace orvane::agent::util
