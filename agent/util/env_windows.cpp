// The wide environment of the C runtime: the narrow one is in the ANSI code page, which would
// garble a user name outside it in APPDATA (and so the settings path) or a non-ASCII password.
#include <stdlib.h>

#include "agent/util/env_raw.hpp"
#include "agent/util/wide_text.hpp"

namespace orvane::agent::util::raw_env {

std::optional<std::string> get(const std::string& name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return narrow(value);
}

// The C runtime removes a variable set to the empty text: on Windows an empty value reads back
// as unset.
void set(const std::string& name, const std::string& value) {
  _wputenv_s(widen(name).c_str(), widen(value).c_str());
}

void unset(const std::string& name) { _wputenv_s(widen(name).c_str(), L""); }

std::vector<std::string> entries() {
  std::vector<std::string> out;
  if (_wenviron == nullptr) _wgetenv(L"PATH");  // the wide table is built on first use
  for (wchar_t** entry = _wenviron; entry != nullptr && *entry != nullptr; ++entry)
    out.push_back(narrow(*entry));
  return out;
}

}  // namespace orvane::agent::util::raw_env
