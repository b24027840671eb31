// "Save this company inbox": the checks in the order the user fixes them, the writes through the
// setup store, start at login, and what a save restarts.
#include <optional>

#include "agent/runtime/messages.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/actions/login_probe.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/core/autostart.hpp"
#include "desktop/core/setup_store.hpp"

namespace orvane::desktop {
namespace {

// Tells the user what is missing and takes them straight into the field that needs it.
void stop_at(const QString& message, ClickField* field) {
  tell_user(message, true);
  if (field != nullptr) field->focus_set();
}

}  // namespace

void MailboxSetup::save() {
  if (user_ == nullptr || password_ == nullptr || token_ == nullptr) return;
  const bool gmail = provider_key() == "gmail";
  const QString user = user_->get().trimmed();
  QString password = password_->get().trimmed();
  QString token = token_->get().trimmed();
  if (token.isEmpty())
    token = QString::fromStdString(agent::util::get_env_or_empty("ORVANE_API_TOKEN")).trimmed();
  QString smtp_password = smtp_password_ != nullptr ? smtp_password_->get().trimmed() : QString();
  if (smtp_password.isEmpty()) smtp_password = password;

  if (user.isEmpty()) return stop_at("Click Email and enter your address.", user_);
  // Signed in with the provider: the sign-in replaces the password (a password typed anyway is
  // kept for the day the sign-in is removed).
  const bool signed_in = sign_in_panel_ && sign_in_panel_->signed_in_for(provider_key());
  if (password.isEmpty() && !signed_in) {
    return stop_at(gmail ? "Click Google app password and paste the 16-character app password."
                         : "Click Password and enter the mailbox app password.",
                   password_);
  }
  if (gmail && !password.isEmpty()) {
    password = QString::fromStdString(normalize_secret(password.toStdString()));
    smtp_password = QString::fromStdString(
        gmail_smtp_secret(password.toStdString(), smtp_password.toStdString()));
    if (gmail_secret_len(password) != GMAIL_APP_PASSWORD_LEN) {
      tell_user(QString("Gmail needs a 16-character app password from Google Account \u2192 "
                        "Security \u2192 App "
                        "passwords. The normal Gmail login password will not send."),
                true);
      refresh_gmail_warning();
      password_->focus_set();
      return;
    }
    if (smtp_password_ != nullptr) smtp_password_->set(smtp_password);
  }
  if (token.isEmpty()) {
    return stop_at("Click Orvane Token and paste a sender token from " +
                       QString::fromStdString(account_host_name()) + ".",
                   token_);
  }
  const bool auto_seal = window_.auto_seal();
  const QString smtp_host = smtp_host_ != nullptr ? smtp_host_->get().trimmed() : QString();
  // "Other IMAP" without its IMAP host is told that first (the store refuses it): the SMTP
  // host is offered from it.
  const bool custom_without_host =
      provider_key() == "custom" && (host_ == nullptr || host_->get().trimmed().isEmpty());
  if (auto_seal && smtp_host.isEmpty() && !custom_without_host) {
    // An example of another provider's server would invite the user to send this mailbox's
    // password there: "Other IMAP" is asked for its own.
    if (provider_key() == "custom") {
      return stop_at(
          "Click SMTP host and enter the outgoing (SMTP) server of this mailbox, the "
          "one your mail provider names for sending.",
          smtp_host_);
    }
    return stop_at("Click SMTP host (for example " +
                       QString::fromUtf8(preset_for("gmail").smtp_host.data()) + ").",
                   smtp_host_);
  }
  if (window_.jobs().running(SAVE_LABEL)) return;

  PreparedSave prepared;
  try {
    MailboxSave request;
    request.provider = provider_key().toStdString();
    request.user = user.toStdString();
    request.password = password.toStdString();
    // A preset provider saves its own IMAP host: the Host field is hidden then, and a value left
    // in it from an earlier "Other IMAP" setup must not quietly win over the chosen provider.
    if (provider_key() == "custom" && host_ != nullptr) {
      const HostPort host = split_host_port(host_->get().toStdString());
      request.host = host.host;
      request.port = host.port;
    }
    request.token = token.toStdString();
    request.auto_seal = auto_seal;
    const HostPort smtp = split_host_port(smtp_host.toStdString(), "SMTP");
    request.smtp_host = smtp.host;
    request.smtp_port = smtp.port;
    request.smtp_user = user.toStdString();
    request.smtp_password = auto_seal ? smtp_password.toStdString() : std::string();
    request.expected_senders =
        ExpectedSenders(expected_ != nullptr ? expected_->get().toStdString() : std::string());
    request.desktop_notifications = !window_.suppress_popups();
    request.share_false_alarms = window_.share_false_alarms();
    request.privacy_mode = watch_mode_value().toStdString();
    request.signed_in = signed_in;
    request.smtp_host_origin = smtp_origin_;
    prepared = prepare_mailbox(request);
    if (prepared.secret.empty() && prepared.config.imap) {
      // Signed in with the provider and no password typed: the login tried is the stored one.
      agent::AgentConfig stored = prepared.config;
      agent::apply_stored_secrets(stored);
      prepared.config.imap->stored_password = stored.imap->stored_password;
    }
  } catch (const std::exception& error) {
    tell_user(QString::fromStdString(agent::human_error(error)), true);
    return;
  }
  // Both logins are tried with exactly what is about to be saved, off the GUI thread (a server
  // that never answers holds only the save button); nothing is written unless both work.
  window_.jobs().start(SAVE_LABEL, [this, prepared, gmail]() -> GuiStep {
    const LoginResults results = try_logins(prepared.config);
    const QString failure = login_failure_text(results);
    return [this, prepared, failure, gmail] { finish_save(prepared, failure, gmail); };
  });
}

void MailboxSetup::finish_save(const PreparedSave& prepared, const QString& failure, bool gmail) {
  if (!failure.isEmpty()) {
    agent::log_event("setup-login-failed", {{"provider", provider_key().toStdString()}});
    tell_user(failure, true);
    return;
  }
  try {
    write_mailbox(prepared);
  } catch (const std::exception& error) {
    tell_user(QString::fromStdString(agent::human_error(error)), true);
    return;
  }
  // Start at login is a convenience beside the save, not part of it: a system without a
  // service manager (many containers, some desktops) must not keep the saved mailbox from being
  // watched. Its failure is told on its own, after the save's own message.
  std::optional<QString> login_failure;
  try {
    if (window_.login_choice()) {
      desktop::enable();
    } else {
      desktop::disable();
    }
  } catch (const std::exception& error) {
    agent::log_event("autostart-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
    login_failure = QString(window_.login_choice() ? LOGIN_START_FAILED : LOGIN_STOP_FAILED) + " " +
                    QString::fromStdString(agent::human_error(error));
  }

  // The environment already holds the new passwords, so the restarted helper starts with them;
  // a watch that runs picks the new settings up on its next pass.
  window_.restart_submit();
  window_.start_watch();
  window_.refresh_footer();
  window_.refresh_status_rail();
  tell_user(saved_message(gmail), false);
  if (login_failure) tell_user(*login_failure, true);
  window_.actions().maybe_setup_vault();
  window_.actions().quiet_self_test();
}

QString MailboxSetup::saved_message(bool gmail) const {
  if (!window_.auto_seal())
    return "Saved. Orvane now watches this company inbox. Auto-seal is off.";
  if (!window_.submit_running()) {
    // Saying "listening" when the helper could not listen would send the user's mail app at a
    // port nobody answers; the status line carries the reason.
    return "Saved, but auto-seal is not listening on " + window_.submit_address() + ". " +
           window_.last_status();
  }
  QString text = "Saved. Auto-seal is listening on " + window_.submit_address() + ".";
  if (gmail) {
    text +=
        " Apple Mail: add Other Mail Account, not Google. A Google-type account cannot send via "
        "127.0.0.1.";
  }
  return text;
}

}  // namespace orvane::desktop
