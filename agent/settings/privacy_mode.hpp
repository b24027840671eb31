// The three watch privacy modes the settings may hold, and their normal form.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent::privacy_mode {

inline constexpr const char* HOSTED = "hosted";
inline constexpr const char* LOCAL = "local";
inline constexpr const char* HOLD_FOLDER = "hold-folder";
inline constexpr std::array<std::string_view, 3> MODES{"hosted", "local", "hold-folder"};

// One of the three stored modes. A missing or empty value takes `default_mode`; white space is
// trimmed, letters lower-cased, "_" read as "-", and "hold", "folder" and "holdfolder" mean
// "hold-folder". Anything else throws std::invalid_argument
// ("Watch mode is hosted, local, or hold-folder").
std::string normalize_mode(std::optional<std::string_view> value,
                           std::string_view default_mode = HOSTED);

}  // namespace orvane::agent::privacy_mode
