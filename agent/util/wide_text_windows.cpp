/*
 * Converts between UTF-8 and UTF-16 by calling the Windows conversion functions twice, first to
 * measure and then to fill a string of that size.
 */
#include "agent/util/wide_text.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace orvane::agent::util {

std::wstring widen(const std::string& utf8) {
  // The API rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  // Given an explicit length, the count has no terminator: "é" is 2 bytes in and 1 unit out.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace orvane::agent::util
