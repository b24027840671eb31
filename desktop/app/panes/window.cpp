// The window's life cycle: construction order, the watch thread, "Check now", status and
// footer, closing and quitting. The layout itself is in window_layout.cpp.
#include "desktop/app/panes/window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/runtime/messages.hpp"
#include "agent/runtime/stats.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/runtime/watch_runner.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/watch/notify.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/assets.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/shell/shell_icons.hpp"
#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

using namespace std::chrono_literals;

// Shared with the detached watch thread, which may outlive the window: the stop signal and the
// window to post to (nulled when the window goes, so a late pass finds the GUI gone and ends).
struct WatchShared : agent::WatchStop {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  OrvaneDesktop* window = nullptr;

  void request_stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      window = nullptr;
    }
    changed.notify_all();
  }

  bool requested() const override {
    std::lock_guard lock(mutex);
    return stop;
  }

  bool wait_for(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return stop; });
  }
};

PassReport run_pass(const char* failed_event, const char* ok_event) {
  std::optional<std::filesystem::path> state_dir;
  // The turn is held around the pass, the totals and the log: a pass of the watch thread and
  // one of "Check now" wait for each other instead of interleaving, and a quit meanwhile knows a
  // pass is at work (leave_process).
  const auto turn = agent::take_pass_turn();
  try {
    const agent::TickResult result = agent::run_tick(std::nullopt, state_dir);
    if (ok_event != nullptr) {
      agent::log_to(ok_event,
                    {{"checked", result.summary.checked}, {"alerts", result.summary.alerts}},
                    state_dir);
    }
    return {PassReport::done, QString::fromStdString(result.line), result.summary.checked,
            result.summary.alerts};
  } catch (const std::exception& error) {
    agent::log_to(failed_event,
                  {{"error", error.what()}, {"error_type", agent::error_type_name(error)}},
                  state_dir);
    return {PassReport::failed, QString::fromStdString(agent::human_error(error))};
  }
}

namespace {

// Posts to the window while it is known alive (it clears the pointer under this lock before it
// goes); a call still queued when it is destroyed is dropped by the toolkit. False when there is
// nobody left to post to.
bool post_pass(WatchShared& shared, const PassReport& report) {
  std::lock_guard lock(shared.mutex);
  if (shared.stop || shared.window == nullptr) return false;
  OrvaneDesktop* window = shared.window;
  return QMetaObject::invokeMethod(
      window, [window, report] { window->pass_done(report); }, Qt::QueuedConnection);
}

// The watch of the window: a pass a minute, as orvane-agent's run_watch, but the window also
// learns when a pass starts and whether it worked, so it can say how long one runs and when the
// last one succeeded.
void watch_loop(std::shared_ptr<WatchShared> shared) {
  while (!shared->requested()) {
    if (!post_pass(*shared, {PassReport::started, {}})) return;
    const PassReport report = run_pass("watch-failed");
    if (!post_pass(*shared, report)) return;
    if (shared->wait_for(agent::PASS_INTERVAL)) return;
  }
}

}  // namespace

// ---- the live dot ------------------------------------------------------------------------------

LiveDot::LiveDot(QWidget* parent) : QWidget(parent), colour_(LINE) {
  setFixedSize(10, 10);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(BG));
  setPalette(palette);
  setAutoFillBackground(true);
}

void LiveDot::set_colour(const QString& colour) {
  colour_ = colour;
  update();
}

void LiveDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(colour_));
  painter.setBrush(QColor(colour_));
  painter.drawEllipse(QRectF(1, 1, 8, 8));
}

// ---- construction ------------------------------------------------------------------------------

OrvaneDesktop::OrvaneDesktop() : OrvaneDesktop(ShellFactory(make_system_shell)) {}

OrvaneDesktop::OrvaneDesktop(const ShellFactory& make_shell)
    : QWidget(nullptr),
      setup_(std::make_unique<MailboxSetup>(*this)),
      actions_(std::make_unique<DesktopActions>(*this)),
      jobs_(std::make_unique<BackgroundJobs>(this)) {
  ShellHost host;
  host.window = this;
  host.close_side_windows = [this] { close_extra_windows(); };
  host.has_source = [] { return settings_have_source(); };
  host.quit = [this] { quit(); };
  host.ask_quit = [this] { ask_quit(); };
  host.check_now = [this] {
    open_pane("check");
    check_now();
  };
  host.show_history = [this] { actions_->show_history(); };
  host.show_settings = [this] { open_pane("more"); };
  shell_ = make_shell(host);

  apply_desktop_theme(this);
  setWindowTitle("Orvane");
  apply_app_icon();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(BG));
  setPalette(palette);
  setAutoFillBackground(true);

  if (settings_have_source()) {
    try {
      login_ = desktop::is_enabled();
    } catch (...) {
      login_ = false;
    }
  }
  ticker_.setInterval(1000);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    refresh_check_progress();
    refresh_footer();
    refresh_status_rail();
  });
  set_main_window(this);
  // Warnings from before this start were told then: only newer ones count as not shown.
  try {
    for (const agent::WarningRow& row : agent::load_warning_history(agent::load_config().state_dir))
      seen_warning_id_ = std::max(seen_warning_id_, row.id);
  } catch (...) {
    // No readable settings: no history to skip.
  }
  build();
  // The close button goes through closeEvent to hide_or_quit; the shell decides what closing
  // means here and hooks up the ways back to a hidden window.
  shell_->start();
  maybe_start_submit();
  keep_running_at_login();
  if (settings_have_source()) start_watch();
  refresh_footer();
  // Late enough that the window is on screen first; a slow or absent network only delays the
  // status line, never the window.
  QTimer::singleShot(1200, this, [this] { actions_->quiet_update_check(); });
  // A setup that exists is checked once at start; one still to be made would only be all red.
  if (settings_have_source())
    QTimer::singleShot(1500, this, [this] { actions_->quiet_self_test(); });
}

void OrvaneDesktop::show_self_test_notice(const QString& text) {
  if (self_test_notice_ == nullptr) return;
  self_test_notice_->setText(text);
  self_test_notice_->setVisible(!text.isEmpty());
}

OrvaneDesktop::~OrvaneDesktop() {
  if (watch_) watch_->request_stop();
  if (submit_) submit_->shutdown();
  if (main_window() == this) set_main_window(nullptr);
}

bool OrvaneDesktop::settings_have_source() {
  try {
    return agent::load_config().sources_configured();
  } catch (...) {
    return false;
  }
}

void OrvaneDesktop::maybe_start_submit() {
  if (submit_) return;
  agent::SubmitStart started = agent::maybe_start_submit(std::nullopt);
  if (started.listeners) submit_ = std::move(started.listeners);
  if (started.enabled && !started.status.empty()) {
    // Listening, or wanted but unable to listen: either way the status says so.
    set_status(QString::fromStdString(started.status));
  } else {
    refresh_footer();
  }
}

void OrvaneDesktop::restart_submit() {
  if (submit_) {
    try {
      submit_->shutdown();
    } catch (...) {
      // A helper that does not stop cleanly is forgotten all the same; the new one takes over.
    }
    submit_.reset();
  }
  maybe_start_submit();
}

void OrvaneDesktop::set_login_choice(bool on) {
  login_ = on;
  if (login_box_ != nullptr) login_box_->setChecked(on);
}

void OrvaneDesktop::set_suppress_popups(bool on) {
  suppress_popups_ = on;
  if (suppress_box_ != nullptr) suppress_box_->setChecked(on);
}

void OrvaneDesktop::set_share_false_alarms(bool on) {
  share_false_alarms_ = on;
  if (share_box_ != nullptr) share_box_->setChecked(on);
}

void OrvaneDesktop::set_auto_seal(bool on) {
  auto_seal_ = on;
  if (auto_seal_box_ != nullptr) auto_seal_box_->setChecked(on);
}

void OrvaneDesktop::keep_running_at_login() {
  if (!settings_have_source() || !login_) return;
  try {
    desktop::enable();
  } catch (...) {
    // A login start that cannot be written must not keep the window from opening.
  }
}

// ---- watch and manual check
// ----------------------------------------------------------------------

void OrvaneDesktop::start_watch() {
  if (busy_) return;
  busy_ = true;
  maybe_start_submit();
  watch_ = std::make_shared<WatchShared>();
  watch_->window = this;
  // The first pass starts now: the footer says so instead of "Name a company inbox".
  pass_since_ = QDateTime::currentDateTime();
  refresh_ticker();
  // Detached: the thread must not keep the process alive, and a pass in progress at quit ends
  // with the process (every state file is replaced whole, so nothing is left half-written).
  std::thread(watch_loop, watch_).detach();
}

void OrvaneDesktop::check_now() {
  if (jobs_->running(CHECK_NOW)) return;
  check_since_ = QDateTime::currentDateTime();
  jobs_->start(CHECK_NOW, [this]() -> GuiStep {
    // The turn is taken inside the tick, around the pass and the totals, so this pass waits
    // for one of the watch thread to end instead of interleaving with it. The window answers
    // clicks all the while: only the result comes back to the GUI thread.
    const PassReport report = run_pass("check-failed", "check-ok");
    return [this, report] {
      check_since_ = QDateTime();
      refresh_check_progress();
      pass_done(report);
      if (report.kind == PassReport::failed) tell_user(report.line, true);
    };
  });
  refresh_check_progress();
}

void OrvaneDesktop::cancel_check() {
  // The pass cannot be torn out of a server's read; the window stops waiting for it, and its
  // result, when it comes, is dropped. The watch's own next pass goes on as usual.
  if (!jobs_->running(CHECK_NOW)) return;
  jobs_->abandon(CHECK_NOW);
  check_since_ = QDateTime();
  refresh_check_progress();
  agent::log_event("check-cancelled", {});
}

void OrvaneDesktop::refresh_check_progress() {
  const bool running = check_since_.isValid() && jobs_->running(CHECK_NOW);
  if (check_running_ != nullptr) {
    check_running_->setVisible(running);
    if (running) {
      check_progress_->setText("Check now is running: " +
                               elapsed_text(check_since_, QDateTime::currentDateTime()) + ".");
    }
  }
  refresh_ticker();
}

void OrvaneDesktop::refresh_ticker() {
  // Once a second while a pass runs, so "running for" counts up; idle otherwise.
  const bool counting = check_since_.isValid() || pass_since_.isValid();
  if (counting && !ticker_.isActive()) ticker_.start();
  if (!counting) ticker_.stop();
}

QString elapsed_text(const QDateTime& since, const QDateTime& now) {
  const qint64 seconds = std::max<qint64>(0, since.secsTo(now));
  if (seconds < 60) return QString::number(seconds) + " s";
  if (seconds < 3600)
    return QString::number(seconds / 60) + " min " + QString::number(seconds % 60) + " s";
  return QString::number(seconds / 3600) + " h " + QString::number(seconds % 3600 / 60) + " min";
}

QString totals_line(const agent::WatchStats& totals) {
  const QString head = "Checked " + QString::number(totals.checked_total) + ". Alerts " +
                       QString::number(totals.alerts_total) + ".";
  if (totals.alerts_total == 0) return head + " Quiet is normal.";
  const QString last = QString::fromStdString(totals.last_alert).trimmed();
  return last.isEmpty() ? head : head + " Last break: " + last + ".";
}

void OrvaneDesktop::pass_done(const PassReport& report) {
  const QDateTime now = QDateTime::currentDateTime();
  switch (report.kind) {
    case PassReport::started:
      pass_since_ = now;
      refresh_ticker();
      refresh_footer();
      refresh_status_rail();
      return;
    case PassReport::done:
      last_ok_at_ = now;
      failure_.reset();
      break;
    case PassReport::failed:
      // Without a watch nothing tries again ("Check now" with no mailbox): the message box
      // alone tells it.
      if (!busy_) {
        pass_since_ = QDateTime();
        refresh_ticker();
        return;
      }
      failure_ = report.line;
      next_try_ = now.addSecs(agent::PASS_INTERVAL.count());
      break;
  }
  pass_since_ = QDateTime();
  refresh_ticker();
  QString line = report.kind == PassReport::failed ? not_connected_line() : report.line;
  if (report.kind == PassReport::done) {
    // The window words the totals itself: "Quiet is normal" never stands beside an alert.
    try {
      line = totals_line(agent::load_stats(agent::load_config().state_dir)) +
             " This pass: " + QString::number(report.checked) + " new, " +
             QString::number(report.alerts) + " alerts.";
    } catch (...) {
      // Unreadable settings: the pass's own line stays.
    }
  }
  set_status(line);
  last_is_pass_ = true;
  refresh_status_rail();
}

QString OrvaneDesktop::not_connected_line() const {
  if (!failure_) return {};
  QString reason = *failure_;
  while (reason.endsWith('.')) reason.chop(1);
  return "Not connected: " + reason + " \u2014 trying again at " + next_try_.toString("HH:mm") +
         ".";
}

// ---- status and footer ------------------------------------------------------------------------

void OrvaneDesktop::set_status(const QString& text) {
  last_ = text;
  last_is_pass_ = false;
  look_for_new_warnings();
  refresh_footer();
  refresh_status_rail();
}

QString OrvaneDesktop::submit_address() const {
  int port = 2525;
  if (submit_ && !submit_->servers().empty()) {
    port = submit_->servers().front()->port();
  } else {
    try {
      const agent::AgentConfig config = agent::load_config();
      if (config.outbound) port = config.outbound->listen_port;
    } catch (const std::exception&) {
      // Unreadable settings name no port of their own: the default one.
    }
  }
  return "127.0.0.1:" + QString::number(port);
}

// ---- warnings that could not pop up ---------------------------------------------------------

void OrvaneDesktop::look_for_new_warnings() {
  std::vector<agent::WarningRow> rows;
  try {
    rows = agent::load_warning_history(agent::load_config().state_dir);
  } catch (...) {
    return;  // unreadable settings: the status line says what is wrong
  }
  long long newest = seen_warning_id_;
  bool newest_counted = false;
  for (const agent::WarningRow& row : rows) {  // newest first
    if (row.id <= seen_warning_id_) continue;
    newest = std::max(newest, row.id);
    // A quiet row never pops up by design, and with popups off none is meant to.
    if (row.quiet || suppress_popups_) continue;
    if (!newest_counted) missed_title_ = QString::fromStdString(row.title);
    newest_counted = true;
    ++missed_popups_;
  }
  // An open History shows the new rows at once.
  if (newest != seen_warning_id_) actions_->refresh_history();
  seen_warning_id_ = newest;
  show_missed_popups();
}

ClickField* OrvaneDesktop::expected_senders_field() {
  return setup_ ? setup_->expected() : nullptr;
}

void OrvaneDesktop::forget_missed_popups() {
  missed_popups_ = 0;
  missed_title_.clear();
  show_missed_popups();
}

void OrvaneDesktop::note_popup_check(bool shown, const QString& reason) {
  popup_problem_ = shown ? QString() : reason;
  show_missed_popups();
}

void OrvaneDesktop::show_missed_popups() {
  // Until a popup check says popups work, new warnings are held; once it says so they were
  // shown and are forgotten.
  if (!popup_problem_) return;
  if (popup_problem_->isEmpty() || missed_popups_ == 0) {
    missed_popups_ = 0;
    missed_title_.clear();
    missed_line_.clear();
    if (popup_notice_ != nullptr) popup_notice_->hide();
    refresh_footer();
    return;
  }
  const QString count =
      missed_popups_ == 1 ? QString("A warning") : QString::number(missed_popups_) + " warnings";
  const QString line = count + " could not pop up (" + *popup_problem_ +
                       "). Newest: " + missed_title_ + ". Open History to read " +
                       (missed_popups_ == 1 ? "it." : "them.");
  missed_line_ = line;
  if (popup_notice_ != nullptr) {
    popup_notice_->setText(line);
    popup_notice_->show();
  }
  refresh_footer();
}

void OrvaneDesktop::refresh_footer() {
  if (footer_line_ == nullptr || live_dot_ == nullptr) return;
  if (!missed_line_.isEmpty()) {
    // Warnings the user has not seen come before everything else the footer could say.
    footer_line_->setText(missed_line_);
    live_dot_->set_colour(AMBER);
  } else if (failure_) {
    // Mail is not being checked: that comes before the helper's listening line.
    footer_line_->setText(not_connected_line());
    live_dot_->set_colour(AMBER);
  } else if (pass_since_.isValid() && !last_ok_at_.isValid()) {
    footer_line_->setText("Checking the company inbox for the first time (" +
                          elapsed_text(pass_since_, QDateTime::currentDateTime()) + ").");
    live_dot_->set_colour(LINE);
  } else if (submit_) {
    footer_line_->setText("Listening on " + submit_address());
    live_dot_->set_colour(LIVE);
  } else {
    footer_line_->setText(last_);
    live_dot_->set_colour(LINE);
  }
  refresh_tray();
}

void OrvaneDesktop::refresh_tray() {
  WatchState state = WatchState::good;
  QString line = "checking the company inbox";
  if (last_ok_at_.isValid()) line += "; last check " + last_ok_at_.toString("HH:mm");
  if (!missed_line_.isEmpty()) {
    state = WatchState::warning;
    line = missed_line_;
  } else if (failure_) {
    state = WatchState::not_checking;
    line = not_connected_line();
  } else if (!busy_) {
    state = WatchState::not_checking;
    line = "not checking mail: no company inbox is named";
  }
  shell_->show_state(state, line);
}

// ---- closing and quitting
// ------------------------------------------------------------------------

void OrvaneDesktop::apply_app_icon() {
  const std::filesystem::path dir = asset_dir();
  AppIcons icons = load_app_icons(dir);
  // The default of every window of the desktop, side windows included.
  if (icons.window) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*icons.window)));
  app_icon_ = std::move(icons.window);
  header_icon_ = std::move(icons.header);
  shell_->set_app_icon();
  if (std::optional<QIcon> icon = system_window_icon(dir)) setWindowIcon(*icon);
}

void OrvaneDesktop::restore_window() { shell_->restore_window(); }

bool OrvaneDesktop::listen_for_second_start(const std::filesystem::path& state_dir) {
  return shell_->listen_for_second_start(state_dir);
}

void OrvaneDesktop::closeEvent(QCloseEvent* event) {
  // The close control never destroys the window by itself; hide_or_quit decides.
  event->ignore();
  hide_or_quit();
}

void OrvaneDesktop::hide_or_quit() {
  // With a mailbox the watch goes on behind a hidden (or minimised) window; without one there is
  // nothing to keep running for. Which of the three, the platform shell knows.
  shell_->close_window();
}

void OrvaneDesktop::ask_quit() {
  if (!ask_yes_no("Quit Orvane?", QUIT_WARNING)) return;
  quit();
}

void OrvaneDesktop::quit() {
  if (watch_) watch_->request_stop();
  close_extra_windows();
  shell_->stop();
  if (submit_) {
    submit_->shutdown();
    submit_.reset();
  }
  deleteLater();
}

}  // namespace orvane::desktop
