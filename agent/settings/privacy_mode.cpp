/*
 * Reduces a watch mode to its stored spelling or throws, with the default taking the same path as
 * a given value.
 */
#include "agent/settings/privacy_mode.hpp"

#include <algorithm>
#include <stdexcept>

#include "agent/settings/expected.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::privacy_mode {

std::string normalize_mode(std::optional<std::string_view> value, std::string_view default_mode) {
  std::string_view raw = value.value_or("");
  // Tested before trimming, so a value of only spaces does not take the default: it trims to ""
  // and throws.
  if (raw.empty()) raw = default_mode;
  std::string mode = util::lower_text(util::trim_space(raw));
  std::replace(mode.begin(), mode.end(), '_', '-');
  if (mode == "hold" || mode == "folder" || mode == "holdfolder") mode = HOLD_FOLDER;
  if (std::find(MODES.begin(), MODES.end(), mode) == MODES.end()) {
    throw std::invalid_argument("Watch mode is hosted, local, or hold-folder");
  }
  return mode;
}

}  // namespace orvane::agent::privacy_mode
