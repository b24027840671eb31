// The mailbox setup: the Company Inbox pane's fields, the SMTP group of the Settings pane, how
// they are filled from the stored settings, secrets and environment, the Gmail wording and
// warnings that follow the chosen provider, and the save.
//
// It lives beside the window (OrvaneDesktop owns one) and reaches back into it only for the
// window-wide choices (auto-seal, start at login, popups) and for what a save restarts.
// Every step leaves alone the controls that are not built yet, so the window can run the
// loading steps once per construction pass.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>

#include "agent/settings/config.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/panes/sign_in_panel.hpp"
#include "desktop/core/setup_store.hpp"

namespace orvane::desktop {

class OrvaneDesktop;

class MailboxSetup {
 public:
  explicit MailboxSetup(OrvaneDesktop& window);

  // Lays the Company Inbox pane's card out, then runs the first loading pass.
  void build_setup(QWidget* pane);
  // Lays the SMTP group (seal_frame) out at the end of the Settings card.
  void build_smtp_group(QWidget* card_inner);
  // The second loading pass, once the Settings pane and its SMTP group exist.
  void finish_settings_pass();

  void populate_setup_fields();
  void on_provider_change();
  // The user chose a provider in the picker: what the fields held for the provider before
  // (passwords, its SMTP host, its IMAP host) goes, then the provider change runs.
  void on_provider_chosen();
  // "Other IMAP": offers the SMTP host derived from the IMAP host unless the field holds one of
  // the user's own, and shows which outgoing server a save would use.
  void offer_smtp_host();
  void apply_secret_copy();
  void show_custom_imap_host(bool shown);
  void refresh_gmail_warning();
  void toggle_auto_seal_section();
  void sync_how_fields();
  void heal_gmail_smtp_secret(const agent::AgentConfig& settings);
  static int gmail_secret_len(const QString& text);
  QString provider_key() const;
  QString watch_mode_value() const;
  // Checks and builds the save, tries both logins off the GUI thread, and writes only when both
  // logged in (finish_save).
  void save();

  // The confirmation a successful save shows.
  QString saved_message(bool gmail) const;

  // The controls, for the window's other actions and for tests; nullptr until built.
  QComboBox* provider_picker() const { return provider_picker_; }
  QComboBox* watch_mode_picker() const { return watch_mode_picker_; }
  ClickField* user() const { return user_; }
  ClickField* password() const { return password_; }
  ClickField* token() const { return token_; }
  ClickField* expected() const { return expected_; }
  ClickField* host() const { return host_; }
  QWidget* host_frame() const { return host_frame_; }
  ClickField* smtp_host() const { return smtp_host_; }
  ClickField* smtp_password() const { return smtp_password_; }
  QLabel* gmail_warn() const { return gmail_warn_; }
  QLabel* smtp_warn() const { return smtp_warn_; }
  // Under the IMAP host of "Other IMAP": the outgoing server a save would use, or that none is set.
  QLabel* smtp_offer() const { return smtp_offer_; }
  SmtpHostOrigin smtp_host_origin() const { return smtp_origin_; }
  QWidget* seal_frame() const { return seal_frame_; }
  const RoundedButton& save_button() const { return save_button_; }
  // "Sign in with Microsoft" / "Sign in with Google"; shown for those two providers only.
  SignInPanel* sign_in_panel() const { return sign_in_panel_.get(); }

 private:
  OrvaneDesktop& window_;
  QComboBox* provider_picker_ = nullptr;
  QComboBox* watch_mode_picker_ = nullptr;
  ClickField* user_ = nullptr;
  ClickField* password_ = nullptr;
  ClickField* token_ = nullptr;
  ClickField* expected_ = nullptr;
  ClickField* host_ = nullptr;
  QWidget* host_frame_ = nullptr;
  ClickField* smtp_host_ = nullptr;
  ClickField* smtp_password_ = nullptr;
  QLabel* gmail_warn_ = nullptr;
  QLabel* smtp_warn_ = nullptr;
  QLabel* smtp_offer_ = nullptr;
  QWidget* seal_frame_ = nullptr;
  // Where the SMTP host field's value came from, and the provider the fields were filled for.
  SmtpHostOrigin smtp_origin_ = SmtpHostOrigin::stored;
  QString fields_provider_;
  bool offering_ = false;
  QWidget* save_shell_ = nullptr;
  RoundedButton save_button_{nullptr, nullptr};
  std::unique_ptr<SignInPanel> sign_in_panel_;
  void finish_save(const PreparedSave& prepared, const QString& failure, bool gmail);

  // Set once the Settings pane (and with it the SMTP group) is built: from then on the provider
  // change also shows or hides the Host field.
  bool settings_built_ = false;
};

// Texts of the setup that more than one step shows.
inline constexpr const char* OTHER_IMAP = "Other IMAP";
// The save button's label, also the key of the save's login try while it runs.
inline constexpr const char* SAVE_LABEL = "Save this company inbox";
// The notices of a start-at-login change that failed after a good save (the reason follows).
inline constexpr const char* LOGIN_START_FAILED =
    "Orvane is watching this company inbox, but could not set itself to start when you sign in.";
inline constexpr const char* LOGIN_STOP_FAILED =
    "Orvane is watching this company inbox, but could not stop itself starting when you sign in.";
inline constexpr const char* GMAIL_WARN_TEXT =
    "Gmail needs a 16-character app password, not the login password.";
inline constexpr const char* SMTP_WARN_TEXT =
    "This is not a 16-character Google app password. Gmail will reject send.";

}  // namespace orvane::desktop
