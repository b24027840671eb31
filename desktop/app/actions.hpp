// The actions behind the window's secondary buttons and menu entries: the Feedback and History
// side windows, the outgoing-mail actions, the records vault offer and export, diagnostics, the
// last warning and the update checks. Each talks to the user through tell_user / ask_text (and
// the other dialogs of dialogs.hpp) and runs on the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include "agent/util/json_text.hpp"

namespace orvane::desktop {

class OrvaneDesktop;

class DesktopActions {
 public:
  explicit DesktopActions(OrvaneDesktop& window);

  // ---- side windows ----
  void show_feedback();
  void show_history();
  bool history_exists() const;
  void fill_history(QWidget* window);

  // ---- Check pane ----
  void open_alert();
  void check_for_update();
  void quiet_update_check();

  // ---- Settings pane ----
  void first_send();
  void unsigned_once();
  void connect_with();
  void export_vault();
  void must_seal_last();
  // After every successful mailbox save.
  void maybe_setup_vault();

  // ---- Mail app window ----
  void copy_smtp();
  void save_diagnostics();
  void copy_diagnostics();
  void send_diagnostics();

 private:
  OrvaneDesktop& window_;
};

// One line for a warning-history row: its time (a trailing "Z" dropped, the "T" made a space),
// two spaces and its title; the title alone when the row has no time.
QString history_label(const agent::util::Json& row);

}  // namespace orvane::desktop
