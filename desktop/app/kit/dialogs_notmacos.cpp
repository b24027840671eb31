/*
 * Answers system_dialogs() with one DeskDialogs, built on first use and shared.
 */
#include "desktop/app/kit/dialogs.hpp"

namespace orvane::desktop {

Dialogs& system_dialogs() {
  static DeskDialogs dialogs;
  return dialogs;
}

}  // namespace orvane::desktop
