// The desktop's main window: header, navigation column, three panes and the footer line, plus
// its life cycle — the watch thread, "Check now", the status line, closing and quitting.
//
// Everything here runs on the GUI thread. The one watch thread of the process never touches a
// widget: it hands each status line back through a queued call.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/autoseal/submit.hpp"
#include "agent/runtime/stats.hpp"
#include "desktop/app/actions/window_host.hpp"
#include "desktop/app/kit/background.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/shell/shell.hpp"

class QCheckBox;
class QLabel;
class QScrollArea;

namespace orvane::desktop {

class MailboxSetup;    // mailbox_setup.hpp
class DesktopActions;  // actions.hpp

inline constexpr const char* START_STATUS = "Name a company inbox to start.";
inline constexpr const char* CHECK_NOW = "Check now";
inline constexpr const char* QUIT_WARNING =
    "While Orvane is not running, received mail is not checked and outgoing mail is not sealed. "
    "Protection starts again when Orvane starts again. Quit anyway?";
inline constexpr const char* STOP_CHECK = "Stop waiting for this check";

// The size a window gets for content asking for `wanted`: at least the minimum, the height with
// 24 px to spare, then capped to the available screen area less room for the window frame (40 px
// across, 80 px down) when the screen reports one larger than 240 x 240. The minimum still wins
// over the cap: a window never shrinks below what its content needs.
QSize fitted_size(QSize wanted, int min_width, int min_height, QSize available);

// Room a window manager's frame takes around a window: the title bar above, the borders.
inline constexpr int FRAME_TOP = 40;
inline constexpr int FRAME_SIDE = 8;
// The window's place moved (and its size cut) so that it and its frame lie wholly inside the
// available area.
QRect on_screen(const QRect& window, const QRect& available);

// A scroll area on the parent's background, sized by its content, scrolling both ways as needed.
QScrollArea* scrolling(QWidget* parent);

struct WatchShared;  // what the watch thread and the window share (window.cpp)

// One watch pass or "Check now", as the window learns of it.
struct PassReport {
  enum Kind { started, done, failed };
  Kind kind = started;
  QString line;  // done: the pass's status line; failed: the reason in the user's words
  long long checked = 0;
  long long alerts = 0;
};

// Runs one pass with its totals (run_tick); a failure is logged as `failed_event`, a success as
// `ok_event` when one is given. Never throws.
PassReport run_pass(const char* failed_event, const char* ok_event = nullptr);

// How long since `since`: "12 s", "3 min 5 s", "1 h 2 min".
QString elapsed_text(const QDateTime& since, const QDateTime& now);

// The totals for the Check pane: "Checked N. Alerts M." and "Quiet is normal." only while there
// has been no alert, else the last break when one is known.
QString totals_line(const agent::WatchStats& totals);

// The live dot of the footer: a 10 x 10 surface with a disc from (1, 1) to (9, 9).
class LiveDot : public QWidget {
 public:
  explicit LiveDot(QWidget* parent);
  void set_colour(const QString& colour);
  QString colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString colour_;
};

class OrvaneDesktop : public QWidget, public WindowHost {
 public:
  // The shell of this system (make_system_shell); tests hand in one over a fake platform.
  OrvaneDesktop();
  explicit OrvaneDesktop(const ShellFactory& make_shell);
  ~OrvaneDesktop() override;

  // ---- life cycle ----------------------------------------------------------------------------
  void set_status(const QString& text) override;
  void refresh_footer();
  void start_watch();
  // Runs a pass off the GUI thread; the button shows it is busy and a second click waits for
  // the first pass to end instead of starting another.
  void check_now();
  // Stops waiting for a "Check now" that runs (its result is dropped when it comes).
  void cancel_check();
  // What the watch thread and "Check now" report: a pass started, worked or failed.
  void pass_done(const PassReport& report);
  // "Not connected: <reason> — trying again at hh:mm." while the last pass failed, else empty.
  QString not_connected_line() const;
  QDateTime last_ok_at() const { return last_ok_at_; }
  QLabel* check_progress() const { return check_progress_; }
  // The group of the progress line and the cancel button, shown while "Check now" runs.
  QWidget* check_running() const { return check_running_; }
  const RoundedButton& cancel_check_button() const { return cancel_check_; }
  void hide_or_quit();
  // Quit as the user asks for it (the window's menu, the tray): says first that protection
  // stops, and quits on Yes.
  void ask_quit();
  void quit();
  void keep_running_at_login();
  // Starts the local submit helper when auto-seal is on and none runs; restart_submit shuts a
  // running one down first (a save calls it so new settings and secrets take effect).
  void maybe_start_submit();
  void restart_submit();
  // The settings name a mail source now (read fresh; an unreadable file names none).
  static bool settings_have_source();

  // ---- layout ----------------------------------------------------------------------------------
  void open_pane(const QString& key);
  void refresh_status_rail();
  // Sizes a window to its content within the available screen area; the main window is sized
  // once, when built, and after that keeps whatever size the user gives it.
  // A side window is also placed over the main window, wholly on the screen's available area.
  void size_to_content(QWidget* window, int min_width, int min_height,
                       std::optional<QSize> wanted = std::nullopt) override;
  void post_help_menu();
  void show_help();
  void dismiss_extra(QPointer<QWidget>& slot) override;
  void close_extra_windows() override;
  // A card (RoundedShell in CARD) placed at the end of the parent; returns its inner container.
  QWidget* card(QWidget* parent);
  // A section heading in capitals, MUTED on the parent's background.
  QLabel* section(QWidget* parent, const QString& title, int above = 0, int below = 6);
  QPointer<QWidget>& help_slot() override { return help_win_; }
  QPointer<QWidget>& feedback_slot() override { return feedback_win_; }
  QPointer<QWidget>& history_slot() override { return history_win_; }

  // ---- the window-wide choices of the Settings pane (check boxes follow the setters)
  // -------------
  bool login_choice() const { return login_; }
  bool suppress_popups() const { return suppress_popups_; }
  bool share_false_alarms() const { return share_false_alarms_; }
  bool auto_seal() const { return auto_seal_; }
  void set_login_choice(bool on);
  void set_suppress_popups(bool on);
  void set_share_false_alarms(bool on);
  void set_auto_seal(bool on);

  // ---- the parts beside the window -------------------------------------------------------------
  MailboxSetup& setup() { return *setup_; }
  DesktopActions& actions() { return *actions_; }
  BackgroundJobs& jobs() override { return *jobs_; }
  ClickField* expected_senders_field() override;

  // ---- what the window shows (tests, screenshots) ---------------------------------------------
  QString last_status() const { return last_; }
  bool watch_started() const { return busy_; }
  bool submit_running() const override { return submit_.has_value(); }
  // Where the running helper listens ("127.0.0.1:2525"); the configured port when none runs.
  QString submit_address() const;
  QString current_pane() const { return current_pane_; }
  QLabel* footer_line() const { return footer_line_; }
  LiveDot* live_dot() const { return live_dot_; }
  QLabel* status_line() const { return status_line_; }
  // The notice under the Self-test button: hidden while the last self-test was all green.
  QLabel* self_test_notice() const { return self_test_notice_; }
  void show_self_test_notice(const QString& text) override;
  // The self-test's "Desktop notifications" line: whether a popup can be shown here. While it
  // cannot, every new warning of a pass is told in the window and the tray instead.
  void note_popup_check(bool shown, const QString& reason) override;
  // The notice of warnings that could not pop up (hidden while there are none).
  QLabel* popup_notice() const { return popup_notice_; }
  // The user opened the History: the warnings that did not pop up are seen now.
  void forget_missed_popups() override;
  QLabel* status_meta() const { return status_meta_; }
  QWidget* pane(const QString& key) const;
  // The scroll area a pane sits in.
  QScrollArea* pane_scroll(const QString& key) const;
  const RoundedButton* nav_item(const QString& key) const;
  const RoundedButton* check_button(const QString& label) const;
  QMenu* help_menu() const { return help_menu_; }
  QWidget* help_window() const { return help_win_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void build_header(QWidget* header);
  void build_footer(QWidget* footer);
  void build_setup(QWidget* pane);
  void build_status_rail(QWidget* pane);
  void build_more(QWidget* pane);
  void build_help(QWidget* parent);

  QString last_ = START_STATUS;
  bool busy_ = false;
  bool login_ = true;
  bool suppress_popups_ = false;
  bool share_false_alarms_ = false;
  bool auto_seal_ = true;
  QString provider_ = "Gmail";
  std::optional<agent::SubmitListeners> submit_;
  std::shared_ptr<WatchShared> watch_;
  std::unique_ptr<MailboxSetup> setup_;
  std::unique_ptr<DesktopActions> actions_;
  std::unique_ptr<BackgroundJobs> jobs_;

  QWidget* stage_ = nullptr;
  std::map<QString, QWidget*> panes_;
  std::map<QString, QScrollArea*> pane_scrolls_;
  std::map<QString, RoundedButton> nav_;
  std::map<QString, RoundedButton> check_buttons_;
  QString current_pane_;
  QLabel* status_line_ = nullptr;
  QLabel* status_meta_ = nullptr;
  QLabel* self_test_notice_ = nullptr;
  QLabel* popup_notice_ = nullptr;
  QWidget* check_running_ = nullptr;
  QLabel* check_progress_ = nullptr;
  RoundedButton cancel_check_{nullptr, nullptr};
  void refresh_check_progress();
  void refresh_ticker();
  void refresh_tray();
  // When "Check now" and the watch's pass started (invalid: none runs), when a pass last worked,
  // and why the last one failed with when the next one comes.
  QDateTime check_since_;
  QDateTime pass_since_;
  QDateTime last_ok_at_;
  std::optional<QString> failure_;
  QDateTime next_try_;
  // last_ is the watch's own line (not other news such as the helper's or an update's).
  bool last_is_pass_ = false;
  QTimer ticker_;
  // Warnings that could not pop up: the newest row id already looked at, what the last popup
  // check said (nothing: not known yet), and the warnings not shown so far.
  void look_for_new_warnings();
  void show_missed_popups();
  long long seen_warning_id_ = 0;
  std::optional<QString> popup_problem_;
  int missed_popups_ = 0;
  QString missed_title_;
  QString missed_line_;
  QLabel* footer_line_ = nullptr;
  LiveDot* live_dot_ = nullptr;
  QCheckBox* login_box_ = nullptr;
  QCheckBox* suppress_box_ = nullptr;
  QCheckBox* share_box_ = nullptr;
  QCheckBox* auto_seal_box_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QWidget* help_shell_ = nullptr;
  QPointer<QWidget> help_win_;
  QPointer<QWidget> feedback_win_;
  QPointer<QWidget> history_win_;

  // ---- icons and the platform shell (Dock and menu bar, or tray and second start) --------------
 public:
  // Shows the window again from hidden or minimised, raised and focused.
  void restore_window();
  // Lets a second start of the program bring this window back (called by the lock holder only).
  bool listen_for_second_start(const std::filesystem::path& state_dir);
  Shell& shell() { return *shell_; }
  const std::optional<QImage>& app_icon() const { return app_icon_; }
  const std::optional<QImage>& header_icon() const { return header_icon_; }
  QLabel* header_mark() const { return header_mark_; }

 private:
  void apply_app_icon();

  std::unique_ptr<Shell> shell_;
  std::optional<QImage> app_icon_;
  std::optional<QImage> header_icon_;
  QLabel* header_mark_ = nullptr;
};

}  // namespace orvane::desktop
