// A fresh folder under the user's temp folder, removed with everything in it at the end. Its
// name carries letters outside every ANSI code page, so each test goes through the wide API,
// unless a test asks for a plain one.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::agent::test {

class TempFolder {
 public:
  enum class Name { unicode, plain };
  explicit TempFolder(Name name = Name::unicode) {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    path_ = std::filesystem::path(std::wstring(base, n)) /
            ((name == Name::unicode ? L"orvane-test-\u0436\u20ac\U0001F4E8-" : L"orvane-test-") +
             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::agent::test
