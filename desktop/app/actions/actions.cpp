// The window's secondary actions: update checks, the outgoing-mail actions and copying the
// helper's address. The side windows are in side_window_actions.cpp, the vault, diagnostics and
// last warning in records_actions.cpp.
#include "desktop/app/actions/actions.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
#include <fstream>
#include <sstream>

#include "agent/autoseal/first_send.hpp"
#include "agent/autoseal/first_send_check.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/diag/self_test.hpp"
#include "agent/hosted/connect_with.hpp"
#include "agent/hosted/updater.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/services.hpp"
#include "agent/watch/loop.hpp"
#include "desktop/app/actions/window_host.hpp"
#include "desktop/app/kit/background.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {
namespace {

// The trimmed text of a small state file; empty when it does not exist.
std::string read_trimmed(const std::filesystem::path& path) {
  // Binary mode hands the bytes over unchanged, and the trim then drops the line end. A file that
  // cannot be opened and one holding just whitespace both come back as an empty string, so
  // must_seal_last() needs a single test for "no sender".
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream content;
  content << in.rdbuf();
  return q(content.str()).trimmed().toStdString();
}

}  // namespace

// The action runs on the caller's thread, inside this try. Work it hands to a background job runs
// later and is not covered here. The typed handler comes first because catch (...) has no
// exception object to take a text from.
void run_guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    tell_user(q(agent::human_error(error)), true);
  } catch (...) {
    tell_user("Something went wrong.", true);
  }
}

// The window is kept by reference, and background jobs and their GUI steps capture this object, so
// both must stay alive until those steps have run.
DesktopActions::DesktopActions(WindowHost& window) : window_(window) {}

// ---- update checks
// -------------------------------------------------------------------------------

namespace {

// What the update check found, in the user's words. A version that cannot be known on either
// side is said as such: "no update" is only said when both are known and equal.
struct UpdateAnswer {
  QString message;
  bool error = false;
  QString open_page;  // non-empty: hand this page to the browser after the message
};

// The order of the tests matters: result.available is consulted after both versions are known to
// be non-empty. With latest "2.1" and installed empty, the second branch answers with an error
// even if available is false, instead of "up to date".
UpdateAnswer update_answer(const agent::UpdateResult& result) {
  if (result.latest.empty()) {
    return {
        "The download site did not say which version it publishes, so Orvane cannot tell "
        "whether an update exists. Try again later.",
        true,
        {}};
  }
  if (result.installed.empty()) {
    return {"The download site publishes " + q(result.latest) +
                ", but the version of this copy of Orvane is unknown, so Orvane cannot tell "
                "whether that is newer.",
            true,
            {}};
  }
  if (!result.available) return {"Orvane " + q(result.installed) + " is up to date.", false, {}};
  // The page named by the result wins; the general download page is the fallback. The other
  // answers leave open_page empty, which is how check_for_update() knows not to start the browser.
  QString page = q(result.page);
  if (page.isEmpty()) {
    page = q(agent::services::join_url(agent::services::download_base_url(),
                                       agent::services::DOWNLOAD_PAGE_PATH));
  }
  return {"A new download is available (" + q(result.latest) + "; this computer has " +
              q(result.installed) +
              "). This build stays unsigned until we code-sign. Opening the download page.",
          false, page};
}

}  // namespace

void DesktopActions::check_for_update() {
  // The outer lambda does the network work in the background; the step it returns does the talking
  // on the GUI thread. A failure is turned into an ordinary UpdateAnswer, so success and error
  // leave through the same step, which owns a copy of the answer.
  window_.jobs().start(CHECK_FOR_UPDATE, []() -> GuiStep {
    UpdateAnswer answer;
    try {
      answer = update_answer(agent::update_available());
    } catch (const std::exception& error) {
      // The log keeps the raw error text and its type, while the user gets the human_error wording
      // with the download site given as the service concerned.
      agent::log_event("update-check-failed",
                       {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
      agent::ErrorContext context;
      context.service = "The download site";
      answer = {QString::fromStdString(agent::human_error(error, context)), true, {}};
    }
    return [answer] {
      tell_user(answer.message, answer.error);
      if (!answer.open_page.isEmpty()) open_in_browser(answer.open_page);
    };
  });
}

void DesktopActions::quiet_update_check() {
  window_.jobs().start(QUIET_UPDATE_CHECK, [this]() -> GuiStep {
    try {
      const agent::UpdateResult result = agent::update_available();
      // An empty GuiStep means there is nothing to show, so having no update and failing to find
      // out both end silently here.
      if (!result.available) return {};
      const QString line =
          "New download available: " + q(result.latest) + ". Use Check for update.";
      return [this, line] { window_.set_status(line); };
    } catch (...) {
      // Nobody asked: no network, a refused address or a bad channel file stays out of sight.
      return {};
    }
  });
}

void DesktopActions::run_self_test_job(const char* key,
                                       std::function<void(const QString&, bool)> done) {
  agent::SelfTestOptions options;
  // Read here, on the GUI thread: this window's helper should then be the one on the port.
  options.own_helper_running = window_.submit_running();
  // Everything is captured by value because this function can return before the job runs. The job
  // reduces the result to plain values, and the GUI step applies them to the window before it
  // calls done.
  window_.jobs().start(key, [this, options, done]() -> GuiStep {
    const agent::SelfTestResult result = agent::run_self_test(options);
    const QString report = q(agent::self_test_report(result));
    QString notice;
    // Two red lines A and B give "Self-test: A, B need attention.", a single one gives "A needs".
    // With no red line the notice stays empty.
    if (const auto red = result.red_lines(); !red.empty()) {
      QStringList names;
      for (const agent::CheckLine& line : red) names << q(line.name);
      notice = "Self-test: " + names.join(", ") + (red.size() == 1 ? " needs" : " need") +
               " attention. Use Self-test for the fix.";
    }
    // Redness is read from the notice, so the notice must stay empty unless a line is red.
    const bool is_red = !notice.isEmpty();
    // No value means the notifications check is missing or was not used, and the window is then
    // told nothing about popups. If several lines match, the last one counts.
    std::optional<std::pair<bool, QString>> popups;
    for (const agent::CheckLine& line : result.lines) {
      if (line.name != agent::CHECK_NOTIFICATIONS || line.state == agent::CheckState::not_used)
        continue;
      popups = {line.state == agent::CheckState::ok, q(line.detail)};
    }
    return [this, report, notice, is_red, done, popups] {
      // Also called with an empty notice, so that a run without red lines replaces what an earlier
      // run left.
      window_.show_self_test_notice(notice);
      if (popups) window_.note_popup_check(popups->first, popups->second);
      done(report, is_red);
    };
  });
}

void DesktopActions::self_test() {
  run_self_test_job(SELF_TEST, [](const QString& report, bool red) { tell_user(report, red); });
}

void DesktopActions::quiet_self_test() {
  // The callback is empty, yet the notice and the popup result still reach the window, because the
  // shared GUI step sets them before calling it.
  run_self_test_job(QUIET_SELF_TEST, [](const QString&, bool) {});
}

// ---- outgoing mail
// ---------------------------------------------------------------------------------

void DesktopActions::first_send() {
  window_.jobs().start(FIRST_SEND, []() -> GuiStep {
    const agent::FirstSendCheck check = agent::run_first_send_check();
    const agent::WizardResult& result = check.result;
    QString report = q(agent::first_send_report(result));
    if (!check.login_note.empty()) report += "\n" + q(check.login_note);
    // The box turns red on the wizard result alone; a login note adds a line to the report without
    // making it an error.
    const bool red = result.first_red().has_value();
    return [report, red] { tell_user(report, red); };
  });
}

void DesktopActions::unsigned_once() {
  run_guarded([] {
    // Trimming makes a reason of nothing but spaces count as empty, so it is refused before
    // anything is armed.
    const QString reason = ask_text("Send unsigned once", "Why send this one unsigned?").trimmed();
    if (reason.isEmpty()) {
      tell_user("Sending unsigned must record why.", true);
      return;
    }
    // Arming comes before the confirmation: if loading the settings or arming throws, run_guarded
    // shows the error and the message below never appears.
    agent::arm_unsigned_override(agent::load_config().state_dir, reason.toStdString());
    tell_user("Next failed seal will forward unsigned once. Then Orvane refuses again.", false);
  });
}

void DesktopActions::connect_with() {
  run_guarded([] {
    const QString to = ask_text("Connect", "Their work email");
    if (to.isEmpty()) return;
    const QString note = ask_text("Connect", "Why you are sending this (optional)");
    QString from;
    try {
      const agent::AgentConfig config = agent::load_config();
      if (config.imap) from = q(config.imap->user).trimmed();
    } catch (...) {
      // Settings we cannot read just mean asking for the address.
    }
    // Still empty when the settings could not be read, hold no mailbox, or have a blank user. An
    // empty answer here ends the action, unlike an empty note, which is optional.
    if (from.isEmpty()) from = ask_text("Connect", "Your work email");
    if (from.isEmpty()) return;
    agent::InvitationCard card;
    // A ConnectError is shown in its own words; any other exception passes on to run_guarded.
    try {
      card = agent::explain(from.toStdString(), to.toStdString(), note.toStdString());
    } catch (const agent::ConnectError& error) {
      tell_user(QString::fromUtf8(error.what()), true);
      return;
    }
    tell_copyable(
        "If they also run Orvane, listing and the stamp happen when you send. If they do not, they "
        "use the free "
        "check page.\n\nEmail:\n" +
            q(card.mailto) + "\n\nOr send this link:\n" + q(card.link) + "\n\n" + q(card.body),
        q(card.link));
  });
}

void DesktopActions::must_seal_last() {
  run_guarded([this] {
    agent::AgentConfig config = agent::load_config();
    const std::string sender = read_trimmed(config.state_dir / agent::LAST_ALERT_SENDER_NAME);
    if (sender.empty()) {
      tell_user("No last alert sender yet. Check until one arrives.", true);
      return;
    }
    config.expected_senders = agent::add_must_seal(config.expected_senders, sender);
    // Saved before the window is touched, so a failed save leaves the field showing the old list
    // and skips the success message.
    agent::save_config(config);
    // The field may be absent, and the saved settings are then all that changes. Otherwise it is
    // rewritten from the whole new list, for example "a@x, b@x".
    if (ClickField* expected = window_.expected_senders_field()) {
      QStringList senders;
      for (const std::string& entry : config.expected_senders) senders << q(entry);
      expected->set(senders.join(", "));
    }
    tell_user("Must-seal added: " + q(sender), false);
  });
}

// ---- Mail app window
// ---------------------------------------------------------------------------------

void DesktopActions::copy_smtp() {
  const QString value = QString("%1:%2").arg(agent::LISTEN_HOST).arg(agent::LISTEN_PORT);
  QGuiApplication::clipboard()->setText(value);
  tell_user("Copied " + value +
                ". Paste that as the outgoing server in Outlook, Apple Mail, or Thunderbird.",
            false);
}

void DesktopActions::copy_helper_password() {
  try {
    const agent::HelperLogin login = agent::helper_login();
    // An empty password means there is nothing to copy: the note is shown instead and the
    // clipboard keeps its content.
    if (login.password.empty()) {
      tell_user(q(login.note), false);
      return;
    }
    QGuiApplication::clipboard()->setText(q(login.password));
    // The message carries the note and not the password itself, which goes to the clipboard alone.
    tell_user("Copied the helper password. " + q(login.note) +
                  " Paste it as the outgoing server's password.",
              false);
  } catch (const std::exception& error) {
    tell_user(QString("Cannot read the helper password: ") + error.what(), true);
  }
}

}  // namespace orvane::desktop
