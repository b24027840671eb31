// The window's secondary actions.
#include "desktop/app/actions.hpp"

#include "desktop/app/window.hpp"

namespace orvane::desktop {

// Ties the actions to their window, held by reference so the window must outlive this object, and
// gives each action an empty body: calling one changes nothing, history_exists() answers false,
// fill_history() leaves its widget as it was, and history_label() returns a null QString whatever
// the row holds.
DesktopActions::DesktopActions(OrvaneDesktop& window) : window_(window) {}

void DesktopActions::show_feedback() {}
void DesktopActions::show_history() {}
bool DesktopActions::history_exists() const { return false; }
void DesktopActions::fill_history(QWidget*) {}
void DesktopActions::open_alert() {}
void DesktopActions::check_for_update() {}
void DesktopActions::quiet_update_check() {}
void DesktopActions::first_send() {}
void DesktopActions::unsigned_once() {}
void DesktopActions::connect_with() {}
void DesktopActions::export_vault() {}
void DesktopActions::must_seal_last() {}
void DesktopActions::maybe_setup_vault() {}
void DesktopActions::copy_smtp() {}
void DesktopActions::save_diagnostics() {}
void DesktopActions::copy_diagnostics() {}
void DesktopActions::send_diagnostics() {}

QString history_label(const agent::util::Json&) { return {}; }

}  // namespace orvane::desktop
