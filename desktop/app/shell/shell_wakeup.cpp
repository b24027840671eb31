/*
 * Reduces a batch of bytes to one action by testing for each letter in turn, so repeats and
 * arrival order do not matter.
 */
#include "desktop/app/shell/shell_wakeup.hpp"

namespace orvane::desktop {

WakeupAction wakeup_action(std::string_view bytes, bool ignore_activate) {
  if (bytes.find('q') != std::string_view::npos) return WakeupAction::quit;
  if (bytes.find('o') != std::string_view::npos) return WakeupAction::open;
  if (bytes.find('a') != std::string_view::npos && !ignore_activate) return WakeupAction::activate;
  return WakeupAction::none;
}

}  // namespace orvane::desktop
