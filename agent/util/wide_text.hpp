// UTF-8 <-> UTF-16 for the Windows API, whose wide ("W") calls are the only ones that carry
// every character of a user name, path or password. Implemented on Windows only.
#pragma once

#include <string>

namespace orvane::agent::util {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace orvane::agent::util
