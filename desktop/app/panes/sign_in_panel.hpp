// "Sign in with Microsoft" / "Sign in with Google" in the mailbox setup: who is signed in, the
// browser sign-in (the consent page in the user's browser, its answer taken by our loopback
// listener on a thread of its own so the window stays responsive), and "Sign out".
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "agent/settings/config.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/pill_canvas.hpp"

namespace orvane::desktop {

class SignInPanel {
 public:
  using PickerMaker = std::function<QComboBox*(QWidget*, const QStringList&, const QString&)>;

  // `login_hint` gives the mailbox address typed in the setup (may be empty); `changed` runs on
  // the window's thread after a sign-in or sign-out ended, whatever the outcome; `make_picker`
  // makes the account-kind list look like the setup's other lists (a plain one when empty).
  SignInPanel(QWidget* parent, std::function<QString()> login_hint,
              std::function<void()> changed = nullptr, const PickerMaker& make_picker = nullptr);
  // Cancels a sign-in still waiting for the browser and waits for its thread.
  ~SignInPanel();
  SignInPanel(const SignInPanel&) = delete;
  SignInPanel& operator=(const SignInPanel&) = delete;

  QWidget* frame() const { return frame_; }

  // Shown for the providers that offer a sign-in ("microsoft", "gmail"), with the wording of
  // that provider; hidden for the others.
  void show_for(const QString& provider_key);
  // Reads who is signed in from the stored settings and secrets into the status line.
  void refresh();
  // True when the stored sign-in is for this provider and its refresh token is stored.
  bool signed_in_for(const QString& provider_key) const;

  void start_sign_in();
  void sign_out();
  // A sign-in waits for the browser (a cancelled one no longer counts).
  bool busy() const { return worker_.joinable() && !done_->load() && !cancel_->load(); }

  // Gives up a sign-in that waits for the browser: the panel is ready again at once.
  void cancel_sign_in();

  QLabel* status() const { return status_; }
  // Microsoft only: which accounts the sign-in takes (ACCOUNT_KINDS), and the organisation's
  // tenant (a domain or an id) when it is one organisation's only.
  QComboBox* account_picker() const { return accounts_; }
  ClickField* tenant_field() const { return tenant_; }
  // The `sign_in.tenant` the choice above means ("organizations", "consumers", a tenant).
  std::string chosen_tenant() const;
  // Shown when this copy has no app registration for the provider: where the guide is.
  QLabel* registration_help() const { return registration_help_; }
  // While a sign-in waits: the address the browser was sent to, for a computer where none
  // opened, with Copy and Cancel.
  QWidget* waiting() const { return waiting_; }
  QLabel* link() const { return link_; }
  const RoundedButton& copy_button() const { return copy_; }
  const RoundedButton& cancel_button() const { return cancel_button_; }
  const RoundedButton& sign_in_button() const { return sign_in_; }
  const RoundedButton& sign_out_button() const { return sign_out_; }

 private:
  void finish(const QString& message, bool error);
  // The settings' sign-in for the chosen provider and account kind, as a sign-in would use it.
  agent::SignInSettings sign_in_settings(const agent::AgentConfig& config) const;
  void show_account_choice();

  QWidget* frame_ = nullptr;
  QLabel* status_ = nullptr;
  QComboBox* accounts_ = nullptr;
  ClickField* tenant_ = nullptr;
  QLabel* registration_help_ = nullptr;
  RoundedButton sign_in_{nullptr, nullptr};
  RoundedButton sign_out_{nullptr, nullptr};
  QWidget* waiting_ = nullptr;
  QLabel* link_ = nullptr;
  RoundedButton copy_{nullptr, nullptr};
  RoundedButton cancel_button_{nullptr, nullptr};
  void show_link(const QString& url);
  QString provider_key_ = "microsoft";
  std::function<QString()> login_hint_;
  std::function<void()> changed_;
  // The worker's results come back through this object: deleted with the panel, it takes any
  // answer still queued for a panel that is gone with it.
  std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(true);
};

// The account kinds of a Microsoft sign-in, in the list's order.
inline const QStringList ACCOUNT_KINDS = {"Work or school account",
                                          "Personal account (Outlook.com, Hotmail, Live)",
                                          "One organisation only (its tenant)"};

// The settings word of the setup's provider key: "microsoft", "google", or "" (no sign-in).
QString sign_in_provider_word(const QString& provider_key);

}  // namespace orvane::desktop
