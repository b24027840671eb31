/*
 * Builds the browser sign-in part of the mailbox setup and runs the sign-in on a worker thread.
 * show_for() picks the provider, and refresh() derives the status line and the visible buttons
 * from the stored settings. start_sign_in() collects all it needs from the widgets first, then the
 * worker posts the address to show_link() and its result to finish(), both queued to the window's
 * thread through receiver_. The flags cancel_ and done_ are shared with the worker and, with
 * worker_, decide busy(), which keeps a second sign-in, a sign-out or a refresh from cutting into
 * a waiting one.
 */
#include "desktop/app/panes/sign_in_panel.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QUrl>
#include <filesystem>

#include "agent/oauth/sign_in.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/shipped_files.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/layout.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {
namespace {

QString button_text(const QString& provider_key) {
  return provider_key == "gmail" ? "Sign in with Google" : "Sign in with Microsoft";
}

// Where the guide to registering the app is: the copy shipped beside the program when there is
// one, else its place in the project.
QString registration_help_text() {
  // The plain path is the fallback: it stays when the lookup throws or finds no regular file, so
  // the label has text in either case.
  QString where = "docs/sign-in.md";
  try {
    const std::filesystem::path guide = agent::util::shipped_file("sign-in.md");
    if (std::filesystem::is_regular_file(guide)) {
      where = "<a href=\"" +
              QUrl::fromLocalFile(QString::fromStdString(agent::path_to_text(guide))).toString() +
              "\">docs/sign-in.md</a>";
    }
  } catch (const std::exception&) {
  }
  return "How to register Orvane with Microsoft or Google, and where to enter the client id: " +
         where + ".";
}

}  // namespace

// Setup keys and settings words differ for Google: "gmail" here is "google" in the stored
// settings. The empty result doubles as the test for a provider without a sign-in, which
// show_for(), signed_in_for(), refresh() and start_sign_in() rely on.
QString sign_in_provider_word(const QString& provider_key) {
  if (provider_key == "microsoft") return "microsoft";
  if (provider_key == "gmail") return "google";
  return {};
}

SignInPanel::SignInPanel(QWidget* parent, std::function<QString()> login_hint,
                         std::function<void()> changed, const PickerMaker& make_picker)
    : login_hint_(std::move(login_hint)), changed_(std::move(changed)) {
  frame_ = new QWidget(parent);
  fill(frame_, CARD);
  column(frame_, 0, 6, 0, 6);
  status_ = text(frame_, "", MUTED, CARD, desktop_fonts().FONT_S, 560);
  status_->setAccessibleName("Sign-in status");
  place(frame_, status_, 0, 4);
  registration_help_ =
      text(frame_, registration_help_text(), MUTED, CARD, desktop_fonts().FONT_S, 560);
  registration_help_->setAccessibleName("Sign-in registration guide");
  // The text may hold an anchor; its clicks arrive through linkActivated below.
  registration_help_->setTextFormat(Qt::RichText);
  registration_help_->setWordWrap(true);
  QObject::connect(registration_help_, &QLabel::linkActivated, registration_help_,
                   [](const QString& url) { open_in_browser(url); });
  place(frame_, registration_help_, 0, 4);
  // The default "organizations" takes no Outlook.com or Hotmail account; a company may also
  // allow only its own tenant.
  if (make_picker) {
    accounts_ = make_picker(frame_, ACCOUNT_KINDS, ACCOUNT_KINDS.front());
  } else {
    accounts_ = new QComboBox(frame_);
    accounts_->addItems(ACCOUNT_KINDS);
  }
  accounts_->setAccessibleName("Microsoft account kind");
  place(frame_, accounts_, 0, 4);
  tenant_ =
      new ClickField(frame_, "Organisation (domain or tenant id)", false,
                     QString("contoso.onmicrosoft.com"), [this](const QString&) { refresh(); });
  // Puts the stored tenant back into the widgets, the reverse of chosen_tenant(). The personal
  // tenant selects index 1; an empty or default one leaves index 0; another value, such as
  // contoso.onmicrosoft.com, selects index 2 and fills the field. The numbers follow the order of
  // ACCOUNT_KINDS, so reordering that list means changing them here, in chosen_tenant(),
  // show_account_choice() and start_sign_in().
  try {
    const agent::AgentConfig config = agent::load_config();
    if (config.sign_in && config.sign_in->provider == "microsoft") {
      const std::string& tenant = config.sign_in->tenant;
      if (tenant == agent::oauth::kPersonalMicrosoftTenant) {
        accounts_->setCurrentIndex(1);
      } else if (!tenant.empty() && tenant != agent::oauth::kDefaultMicrosoftTenant) {
        accounts_->setCurrentIndex(2);
        tenant_->set(QString::fromStdString(tenant));
      }
    }
  } catch (const std::exception&) {
    // Unreadable settings: the status line says so on refresh().
  }
  // Connected after the stored choice is restored, so setting the index above does not run this
  // handler. It calls refresh(), which uses the button holders that are created further down.
  QObject::connect(accounts_, &QComboBox::currentIndexChanged, accounts_, [this](int) {
    show_account_choice();
    refresh();
  });
  const ButtonOptions look = card_button(INK, desktop_fonts().FONT, 36);
  sign_in_ = rounded_button(
      frame_, button_text(provider_key_), [this] { start_sign_in(); }, look);
  place(frame_, sign_in_.holder, 0, 4);
  sign_out_ = rounded_button(
      frame_, "Sign out", [this] { sign_out(); }, look);
  place(frame_, sign_out_.holder);

  waiting_ = new QWidget(frame_);
  fill(waiting_, CARD);
  column(waiting_, 0, 4, 0, 0);
  place(waiting_, text(waiting_, "If no browser opened, open this address in one:", MUTED, CARD,
                       desktop_fonts().FONT_S, 560));
  link_ = text(waiting_, "", INK, CARD, desktop_fonts().FONT_S, 560);
  link_->setAccessibleName("Sign-in address");
  link_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  link_->setWordWrap(true);
  place(waiting_, link_, 2, 6);
  copy_ = rounded_button(
      waiting_, "Copy address",
      [this] {
        // The label is the source of the copied text, so it must hold the bare address and nothing
        // else. "Copied" stays on the button until show_link() resets it for the next sign-in.
        QGuiApplication::clipboard()->setText(link_->text());
        set_twin_label(copy_.twin, "Copied");
        if (PillCanvas* face = face_of(copy_.twin)) face->set_text("Copied");
      },
      look);
  place(waiting_, copy_.holder, 0, 4);
  cancel_button_ = rounded_button(
      waiting_, "Cancel sign-in", [this] { cancel_sign_in(); }, look);
  place(waiting_, cancel_button_.holder);
  waiting_->hide();
  place(frame_, waiting_);
  // Brings the widgets in line with the initial provider key, "microsoft", before a first
  // show_for(). Both calls need the widgets above to exist, so they come last.
  show_account_choice();
  refresh();
}

// The flag is set before the join; otherwise the join could last as long as the browser wait, up
// to five minutes. The join itself is required: the worker's lambdas hold this, and destroying a
// joinable std::thread ends the program.
SignInPanel::~SignInPanel() {
  cancel_->store(true);
  if (worker_.joinable()) worker_.join();
}

std::string SignInPanel::chosen_tenant() const {
  switch (accounts_->currentIndex()) {
    case 1:
      return std::string(agent::oauth::kPersonalMicrosoftTenant);
    case 2:
      return tenant_->get().trimmed().toStdString();
    default:
      return {};  // "organizations", the settings' default
  }
}

// Starts from the stored sign-in when it is for the same provider, so its other fields carry over.
// After a switch from Microsoft to "gmail" the words differ, and the result is a fresh settings
// object with provider "google". The tenant is overwritten from the picker for Microsoft alone.
agent::SignInSettings SignInPanel::sign_in_settings(const agent::AgentConfig& config) const {
  const std::string word = sign_in_provider_word(provider_key_).toStdString();
  agent::SignInSettings settings;
  if (config.sign_in && config.sign_in->provider == word) settings = *config.sign_in;
  settings.provider = word;
  if (word == "microsoft") settings.tenant = chosen_tenant();
  return settings;
}

// The tenant field needs both conditions: with "gmail" selected it stays hidden even if the picker
// still stands at index 2.
void SignInPanel::show_account_choice() {
  const bool microsoft = sign_in_provider_word(provider_key_) == "microsoft";
  accounts_->setVisible(microsoft);
  tenant_->setVisible(microsoft && accounts_->currentIndex() == 2);
}

void SignInPanel::show_for(const QString& provider_key) {
  provider_key_ = provider_key;
  const bool offered = !sign_in_provider_word(provider_key).isEmpty();
  frame_->setVisible(offered);
  show_account_choice();
  // A provider without a sign-in keeps the old wording, since button_text() would give it
  // Microsoft's; the frame is hidden then anyway.
  if (offered) {
    set_twin_label(sign_in_.twin, button_text(provider_key));
    if (PillCanvas* face = face_of(sign_in_.twin)) face->set_text(button_text(provider_key));
  }
  refresh();
}

bool SignInPanel::signed_in_for(const QString& provider_key) const {
  const QString word = sign_in_provider_word(provider_key);
  if (word.isEmpty()) return false;
  try {
    const agent::AgentConfig config = agent::load_config();
    // A missing secret is treated like an empty one, so settings that name the provider without a
    // stored refresh token do not count as signed in.
    return config.sign_in && QString::fromStdString(config.sign_in->provider) == word &&
           !agent::get_secret(agent::OAUTH_REFRESH_SECRET, config.state_dir).value_or("").empty();
  } catch (const std::exception&) {
    return false;  // unreadable settings or store: the status line says so on refresh()
  }
}

void SignInPanel::refresh() {
  // While a sign-in waits, the status line belongs to it. Callers that end one must therefore make
  // busy() false before they call here, as the worker and cancel_sign_in() do.
  if (busy()) return;
  QString line = "Not signed in. Sign in once and Orvane renews the sign-in by itself.";
  // Turns false only when the provider has no client id. After an exception it stays true, so the
  // sign-in button remains and the guide stays hidden while the status line shows the error.
  bool registered = true;
  try {
    const agent::AgentConfig config = agent::load_config();
    if (signed_in_for(provider_key_)) {
      const QString account = QString::fromStdString(config.sign_in->account);
      // Which accounts the stored sign-in is for, as chosen when it was made.
      const QString kind = config.sign_in->provider == "microsoft"
                               ? " (" +
                                     QString::fromStdString(
                                         agent::oauth::tenant_description(config.sign_in->tenant)) +
                                     ")"
                               : QString();
      line = (account.isEmpty() ? QString("Signed in") : "Signed in as " + account) + kind + ".";
    } else if (!sign_in_provider_word(provider_key_).isEmpty()) {
      // Asks with the settings a sign-in would use right now, so the answer follows the picker and
      // the tenant field. Without a client id the guide takes the place of the sign-in button.
      const agent::oauth::Provider provider = agent::oauth::provider_for(sign_in_settings(config));
      if (provider.client_id.empty()) {
        registered = false;
        line = QString::fromStdString(agent::oauth::user_message(
            agent::oauth::OAuthError("no_registration", ""), provider.display_name));
      }
    }
  } catch (const std::exception& error) {
    line = QString::fromStdString(agent::human_error(error));
  }
  status_->setText(line);
  registration_help_->setVisible(!registered);
  sign_in_.holder->setVisible(registered);
  sign_out_.holder->setVisible(signed_in_for(provider_key_));
}

// Checks the input and settings on the window's thread, where a mistake can be told at once, then
// hands copies to the worker. Until the thread is started, an early return leaves the status line
// and the flags as they were.
void SignInPanel::start_sign_in() {
  if (busy()) return;
  const QString word = sign_in_provider_word(provider_key_);
  if (word.isEmpty()) return;
  // Assigning to a std::thread that is still joinable ends the program. This join must also come
  // before cancel_ is reset below: a cancelled worker shares that flag and could miss its
  // cancellation. After a recent cancel the call waits until that worker has ended.
  if (worker_.joinable()) worker_.join();  // the last one has ended (not busy)
  agent::AgentConfig config;
  agent::oauth::Provider provider;
  try {
    config = agent::load_config();
    // Changes the local copy. It reaches save_sign_in() after the browser step has returned
    // tokens, so a failure before that saves nothing.
    config.sign_in = sign_in_settings(config);
    // Index 2 is the one choice with typed text; the other two give fixed tenants that need no
    // check.
    if (word == "microsoft" && accounts_->currentIndex() == 2 &&
        !agent::is_plain_tenant(config.sign_in->tenant)) {
      tell_user(
          "Enter the organisation's tenant: its domain (contoso.onmicrosoft.com) or its "
          "tenant id.",
          true);
      return;
    }
    provider = agent::oauth::provider_for(*config.sign_in);
  } catch (const std::exception& error) {
    tell_user(QString::fromStdString(agent::human_error(error)), true);
    return;
  }
  // Read here because the callback gives text typed in the setup, and widgets may be used on the
  // window's thread only.
  const std::string hint = login_hint_ ? login_hint_().trimmed().toStdString() : std::string();
  status_->setText("Waiting for the sign-in in your browser...");
  link_->clear();
  // Both flags are cleared before the thread exists, so a quick worker cannot have its done mark
  // overwritten, and busy() is true as soon as worker_ is assigned.
  cancel_->store(false);
  done_->store(false);
  QObject* receiver = receiver_.get();
  worker_ = std::thread(
      [this, receiver, config, provider, hint, cancel = cancel_, done = done_]() mutable {
        QString message;
        bool error = false;
        try {
          const agent::oauth::TokenSet tokens = agent::oauth::sign_in_with_browser(
              provider,
              agent::oauth::BrowserSignIn{.open_browser =
                                              [this, receiver](const std::string& url) {
                                                // The opener belongs to the window's thread.
                                                QMetaObject::invokeMethod(
                                                    receiver,
                                                    [this, url] {
                                                      show_link(QString::fromStdString(url));
                                                      open_in_browser(QString::fromStdString(url));
                                                    },
                                                    Qt::QueuedConnection);
                                              },
                                          .login_hint = hint,
                                          .limit = std::chrono::minutes(5),
                                          .cancel = cancel.get()});
          // Runs on the worker inside the try, so a failure to save is reported like a failed
          // sign-in.
          agent::oauth::save_sign_in(config, std::nullopt, tokens.refresh_token, hint);
          message = "Signed in to " + QString::fromStdString(provider.display_name) +
                    (hint.empty() ? QString() : " as " + QString::fromStdString(hint)) + ".";
        } catch (const agent::oauth::OAuthError& e) {
          message = QString::fromStdString(agent::oauth::user_message(e, provider.display_name));
          error = true;
        } catch (const std::exception& e) {
          message = QString::fromStdString(agent::human_error(e));
          error = true;
        }
        // Set before finish() is queued: finish() calls refresh(), which would return early if
        // busy() still held and leave the waiting text in the status line.
        done->store(true);
        // A sign-in given up with cancel_sign_in() also ends here, without a message box.
        if (cancel->load()) return;  // the window is closing
        QMetaObject::invokeMethod(
            receiver, [this, message, error] { finish(message, error); }, Qt::QueuedConnection);
      });
}

void SignInPanel::show_link(const QString& url) {
  // This call was queued, so the sign-in may have been cancelled or finished by the time it runs.
  // Showing the box then would leave it open with no sign-in behind it.
  if (!busy()) return;
  link_->setText(url);
  set_twin_label(copy_.twin, "Copy address");
  if (PillCanvas* face = face_of(copy_.twin)) face->set_text("Copy address");
  waiting_->show();
}

void SignInPanel::cancel_sign_in() {
  if (!busy()) return;
  // The worker sees the flag within its next wait and ends without a word; the panel does not
  // wait for it.
  cancel_->store(true);
  waiting_->hide();
  refresh();
  status_->setText("Sign-in cancelled. " + status_->text());
}

// Runs on the calling thread without a worker; success and failure both go through finish(), which
// updates the panel and tells the user.
void SignInPanel::sign_out() {
  if (busy()) return;
  try {
    agent::AgentConfig config = agent::load_config();
    finish(QString::fromStdString(agent::oauth::sign_out(config, std::nullopt).message), false);
  } catch (const std::exception& error) {
    finish(QString::fromStdString(agent::human_error(error)), true);
  }
}

// The panel is brought up to date before the message is shown, and the owner is told last. The
// check matters because changed_ is empty by default, and calling an empty std::function throws.
void SignInPanel::finish(const QString& message, bool error) {
  waiting_->hide();
  refresh();
  tell_user(message, error);
  if (changed_) changed_();
}

}  // namespace orvane::desktop
