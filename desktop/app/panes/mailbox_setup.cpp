// The mailbox setup pane, the SMTP group, their loading and the provider-dependent wording.
// The save is in mailbox_setup_save.cpp.
#include "desktop/app/panes/mailbox_setup.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>

#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"
#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/layout.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/core/setup_store.hpp"

namespace orvane::desktop {
namespace {

QString env_trimmed(const char* name) { return q(agent::util::get_env_or_empty(name)).trimmed(); }

// A picker as a screen reader gets it: its own name ("Mailbox provider") and the chosen entry
// as its value, with Press to open the list. The toolkit's own gives the chosen entry as the
// name, and the label is lost.
class PickerAccessible : public QAccessibleWidget {
 public:
  explicit PickerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}
  QString text(QAccessible::Text kind) const override {
    auto* box = static_cast<QComboBox*>(widget());
    if (kind == QAccessible::Name) return box->accessibleName();
    if (kind == QAccessible::Value) return box->currentText();
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      static_cast<QComboBox*>(widget())->showPopup();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

constexpr const char* PICKER_PROPERTY = "orvane_picker";

QAccessibleInterface* picker_accessible(const QString& key, QObject* object) {
  if (key == QLatin1String("QComboBox") && object->property(PICKER_PROPERTY).toBool())
    return new PickerAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

// Both pickers look alike: an entry-coloured flat box with a LINE border and a list to match.
QComboBox* picker(QWidget* parent, const QStringList& labels, const QString& start) {
  static const bool accessible_installed = [] {
    QAccessible::installFactory(picker_accessible);
    return true;
  }();
  (void)accessible_installed;
  auto* box = new QComboBox(parent);
  box->setProperty(PICKER_PROPERTY, true);
  box->addItems(labels);
  box->setCurrentText(start);
  box->setFont(to_font(desktop_fonts().FONT));
  box->setStyleSheet(
      QString("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 4px 10px;"
              " text-align: left; }"
              " QComboBox:hover, QComboBox:on { background: %4; color: %2; }"
              // The focus ring: the border in the accent colour, two pixels wide.
              " QComboBox:focus { border: 2px solid %5; padding: 3px 9px; }"
              " QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
              " selection-background-color: %4; selection-color: %2; outline: none; }")
          .arg(ENTRY_BG, ENTRY_FG, LINE, ENTRY_HOVER, CYAN));
  return box;
}

// An AMBER warning line, hidden until needed, with 6 px below it while shown.
QLabel* warning(QWidget* parent) {
  QLabel* label = text(parent, "", AMBER, CARD, desktop_fonts().FONT_S, 360);
  label->setContentsMargins(0, 0, 0, 6);
  label->hide();
  return label;
}

void show_warning(QLabel* label, const char* message, bool shown) {
  label->setText(shown ? QString(message) : QString());
  label->setVisible(shown);
}

}  // namespace

MailboxSetup::MailboxSetup(OrvaneDesktop& window) : window_(window) {}

// ---- layout
// ---------------------------------------------------------------------------------------

void MailboxSetup::build_setup(QWidget* pane) {
  QWidget* inner = window_.card(pane);
  place(inner, text(inner, "Name the company inbox", INK, CARD, desktop_fonts().FONT_TITLE));
  place(inner,
        text(inner,
             "Recipients never install. Hosted is the default. Gmail uses a Google app password on "
             "this page. Popup "
             "warnings and auto-seal are under Settings.",
             MUTED, CARD, desktop_fonts().FONT_S, 560),
        8, 8);
  window_.section(inner, "Company Inbox");
  provider_picker_ = picker(inner, PROVIDERS, "Gmail");
  provider_picker_->setAccessibleName("Mailbox provider");
  place(inner, provider_picker_, 4, 0);
  QObject::connect(provider_picker_, &QComboBox::textActivated, provider_picker_,
                   [this](const QString&) { on_provider_chosen(); });

  const auto warnings = [this](const QString&) { refresh_gmail_warning(); };
  user_ = new ClickField(inner, "Email", false, {}, warnings);
  password_ = new ClickField(inner, "Password", true, {}, warnings);
  gmail_warn_ = warning(inner);
  place(inner, gmail_warn_);
  // Microsoft 365 has no password sign-in for IMAP and SMTP any more; Gmail offers both ways.
  sign_in_panel_ = std::make_unique<SignInPanel>(
      inner, [this] { return user_ != nullptr ? user_->get() : QString(); }, nullptr, picker);
  place(inner, sign_in_panel_->frame());
  token_ = new ClickField(inner, "Orvane Token", true);
  token_->relabel(token_->label(), "Paste the sender token from " + q(account_host_name()) + ".");
  expected_ = new ClickField(inner, "Expected senders");
  expected_->relabel(expected_->label(),
                     "Who must seal: billing@vendor.example, @trusted-supplier.example");

  place(inner,
        text(inner, "How this computer helps. Hosted is the default.", MUTED, CARD,
             desktop_fonts().FONT_S, 560),
        12, 4);
  watch_mode_picker_ = picker(inner, HOW_MODES, "Hosted");
  watch_mode_picker_->setAccessibleName("How this computer helps");
  place(inner, watch_mode_picker_);
  QObject::connect(watch_mode_picker_, &QComboBox::textActivated, watch_mode_picker_,
                   [this](const QString&) { sync_how_fields(); });

  // The Host field's group sits right above the save button and shows only for "Other IMAP".
  host_frame_ = new QWidget(inner);
  fill(host_frame_, CARD);
  column(host_frame_);
  host_ = new ClickField(
      host_frame_, "IMAP host", false, {}, [this](const QString&) { offer_smtp_host(); },
      QString("Host"));
  // The outgoing server is named here too, where the IMAP host is typed: the SMTP host field
  // itself is in Settings, and the mailbox password goes to whatever it says.
  smtp_offer_ = text(host_frame_, "", MUTED, CARD, desktop_fonts().FONT_S, 560);
  smtp_offer_->setContentsMargins(0, 6, 0, 0);
  place(host_frame_, smtp_offer_);
  host_frame_->hide();
  place(inner, host_frame_);

  ButtonOptions save_options;
  save_options.bg = GOLD;
  save_options.fg = ON_ACCENT;
  save_options.font = desktop_fonts().FONT_H;
  save_options.hover = QString(GOLD_HOVER);
  save_options.radius = RADIUS_CONTROL;
  save_options.height = 44;
  save_button_ = rounded_button(
      inner, SAVE_LABEL, [this] { save(); }, save_options);
  save_shell_ = save_button_.holder;
  place(inner, save_shell_, 18, 0);

  // First pass: the Settings pane is not built yet, so only the Company Inbox fields load.
  on_provider_change();
  populate_setup_fields();
  refresh_gmail_warning();
  sync_how_fields();
}

void MailboxSetup::build_smtp_group(QWidget* card_inner) {
  seal_frame_ = new QWidget(card_inner);
  fill(seal_frame_, CARD);
  // The 8 px above belong to the group, so they go when it is hidden.
  column(seal_frame_, 0, 8, 0, 0);
  smtp_host_ = new ClickField(
      seal_frame_, "SMTP host", false, {}, [this](const QString&) { offer_smtp_host(); },
      QString("Host"));
  smtp_host_->set_on_edit([this] { smtp_origin_ = SmtpHostOrigin::typed; });
  smtp_password_ = new ClickField(
      seal_frame_, "SMTP password", true, {}, [this](const QString&) { refresh_gmail_warning(); },
      QString("Password"));
  smtp_warn_ = warning(seal_frame_);
  place(seal_frame_, smtp_warn_);
  place(card_inner, seal_frame_);
  seal_frame_->setVisible(window_.auto_seal());
  settings_built_ = true;
}

void MailboxSetup::finish_settings_pass() {
  on_provider_change();
  toggle_auto_seal_section();
  populate_setup_fields();
  refresh_gmail_warning();
  sync_how_fields();
}

// ---- loading
// --------------------------------------------------------------------------------------

void MailboxSetup::populate_setup_fields() {
  std::optional<agent::AgentConfig> loaded;
  try {
    loaded = agent::load_config();
    agent::apply_stored_secrets(*loaded);
  } catch (...) {
    // A settings file that cannot be read loads nothing; the fields keep their values and the
    // environment still pre-fills them.
    loaded.reset();
  }

  if (loaded && !loaded->expected_senders.empty()) {
    QStringList senders;
    for (const std::string& sender : loaded->expected_senders) senders << q(sender);
    if (expected_ != nullptr) expected_->set(senders.join(", "));
  }
  if (watch_mode_picker_ != nullptr) {
    QString label = "Hosted";
    for (const auto& [key, shown] : HOW_MODE_KEYS) {
      if (loaded && loaded->privacy_mode == key) label = shown;
    }
    watch_mode_picker_->setCurrentText(label);
  }
  if (loaded) window_.set_suppress_popups(!loaded->desktop_notifications);
  if (loaded) window_.set_share_false_alarms(loaded->share_false_alarms);

  if (user_ != nullptr && user_->get().isEmpty()) user_->set(env_trimmed("ORVANE_GMAIL_ADDRESS"));
  if (token_ != nullptr && token_->get().isEmpty()) token_->set(env_trimmed("ORVANE_API_TOKEN"));
  const bool has_source = loaded && loaded->sources_configured();
  if (!has_source && password_ != nullptr && password_->get().isEmpty()) {
    password_->set(env_trimmed("ORVANE_GMAIL_APP_PASSWORD"));
  }
  if (!has_source) {
    on_provider_change();
    return;
  }
  const agent::AgentConfig& config = *loaded;

  if (config.imap) {
    QString provider = OTHER_IMAP;
    for (const agent::ProviderPreset& preset : agent::PROVIDER_PRESETS) {
      if (!preset.host.empty() && preset.host == config.imap->host) provider = q(preset.label);
    }
    if (provider_picker_ != nullptr) provider_picker_->setCurrentText(provider);
    if (user_ != nullptr && user_->get().isEmpty()) user_->set(q(config.imap->user));
    if (host_ != nullptr && host_->get().isEmpty()) {
      // The Host field carries a port that is not the usual 993, so a later save keeps it.
      QString host = q(config.imap->host);
      if (config.imap->port != preset_for("custom").port) {
        if (host.contains(':')) host = "[" + host + "]";
        host += ":" + QString::number(config.imap->port);
      }
      host_->set(host);
    }
    if (password_ != nullptr && password_->get().isEmpty()) {
      password_->set(q(config.imap->password_or_empty()));
    }
  }
  if (token_ != nullptr && token_->get().isEmpty() && !config.token.empty())
    token_->set(q(config.token));

  if (seal_frame_ != nullptr) {
    if (config.outbound && config.outbound->enabled) {
      window_.set_auto_seal(true);
      // Only a host the user typed in this window wins over the stored one (an offered one
      // is made again from the stored settings).
      if (smtp_host_->get().isEmpty() || smtp_origin_ != SmtpHostOrigin::typed) {
        smtp_origin_ = SmtpHostOrigin::stored;
        // A port that is not the usual 587 is shown with the host, so a later save keeps it.
        QString smtp = q(config.outbound->smtp_host);
        if (config.outbound->smtp_port != preset_for("custom").smtp_port) {
          if (smtp.contains(':')) smtp = "[" + smtp + "]";
          smtp += ":" + QString::number(config.outbound->smtp_port);
        }
        smtp_host_->set(smtp);
      }
      const std::string stored = config.outbound->password();
      if (smtp_password_->get().isEmpty() && !stored.empty()) smtp_password_->set(q(stored));
      heal_gmail_smtp_secret(config);
    } else {
      // A saved mailbox without auto-seal was saved with the box off: show it off, so the next
      // save does not switch auto-seal on behind the user's back.
      window_.set_auto_seal(false);
    }
  }

  on_provider_change();
  if (seal_frame_ != nullptr) toggle_auto_seal_section();
}

void MailboxSetup::heal_gmail_smtp_secret(const agent::AgentConfig& settings) {
  if (provider_key() != "gmail" || !settings.outbound || password_ == nullptr ||
      smtp_password_ == nullptr)
    return;
  const QString healed =
      q(gmail_smtp_secret(password_->get().toStdString(), smtp_password_->get().toStdString()));
  if (healed.isEmpty() || healed == smtp_password_->get()) return;
  smtp_password_->set(healed);
  try {
    agent::put_secret(agent::SMTP_SECRET, healed.toStdString(), settings.state_dir);
  } catch (...) {
    // The field still carries the healed value; the next save stores it.
  }
}

// ---- provider, wording and warnings
// -------------------------------------------------------------------

void MailboxSetup::on_provider_chosen() {
  const QString key = provider_key();
  if (!fields_provider_.isEmpty() && fields_provider_ != key) {
    // The passwords and servers in the fields were given for the provider chosen before; kept,
    // they would go to the new one's servers (or the new mailbox's to the old one's).
    if (host_ != nullptr) {
      for (const agent::ProviderPreset& preset : agent::PROVIDER_PRESETS) {
        if (!preset.host.empty() && host_->get().compare(q(preset.host), Qt::CaseInsensitive) == 0)
          host_->set(QString());
      }
    }
    if (password_ != nullptr) password_->set(QString());
    if (smtp_password_ != nullptr) smtp_password_->set(QString());
    if (smtp_host_ != nullptr) {
      smtp_origin_ = SmtpHostOrigin::stored;
      smtp_host_->set(QString());
    }
  }
  on_provider_change();
}

void MailboxSetup::offer_smtp_host() {
  if (smtp_host_ == nullptr || provider_key() != "custom") {
    if (smtp_offer_ != nullptr) smtp_offer_->clear();
    return;
  }
  // Setting the field runs its change step, which comes back here.
  if (offering_) return;
  offering_ = true;
  const auto is_preset = [](const QString& host) {
    for (const agent::ProviderPreset& preset : agent::PROVIDER_PRESETS) {
      if (!preset.smtp_host.empty() && host.compare(q(preset.smtp_host), Qt::CaseInsensitive) == 0)
        return true;
    }
    return false;
  };
  QString current = smtp_host_->get();
  const bool preset_host = is_preset(current);
  // The user's own value stays: typed here (an emptied field too: the save then asks for one),
  // or stored for this mailbox and no provider's preset (a preset host left in the settings by
  // an earlier choice of provider is not theirs).
  const bool own = smtp_origin_ == SmtpHostOrigin::typed ||
                   (!current.isEmpty() && smtp_origin_ == SmtpHostOrigin::stored && !preset_host);
  if (!own) {
    QString derived =
        host_ != nullptr ? q(derived_smtp_host(host_->get().toStdString())) : QString();
    // An IMAP host of a preset provider left in the field gives that provider's server: not this
    // mailbox's.
    if (is_preset(derived)) derived.clear();
    if (derived != current) {
      smtp_origin_ = derived.isEmpty() ? SmtpHostOrigin::stored : SmtpHostOrigin::derived;
      smtp_host_->set(derived);
      current = derived;
    } else if (!derived.isEmpty()) {
      smtp_origin_ = SmtpHostOrigin::derived;
    }
  }
  offering_ = false;
  if (smtp_offer_ == nullptr) return;
  if (!window_.auto_seal()) {
    smtp_offer_->setText("Auto-seal is off: nothing is sent through an outgoing server.");
  } else if (current.isEmpty()) {
    smtp_offer_->setText(
        "Outgoing server (SMTP) for auto-seal: not set. Save asks for it; it is under Settings, "
        "SMTP host.");
  } else if (smtp_origin_ == SmtpHostOrigin::derived) {
    smtp_offer_->setText("Outgoing server (SMTP) for auto-seal: " + current +
                         ", taken from the IMAP host. Change it under Settings, SMTP host.");
  } else {
    smtp_offer_->setText("Outgoing server (SMTP) for auto-seal: " + current +
                         ". Change it under Settings, SMTP host.");
  }
}

void MailboxSetup::on_provider_change() {
  const agent::ProviderPreset& preset = preset_for(provider_key().toStdString());
  fields_provider_ = provider_key();
  if (smtp_host_ != nullptr && !preset.smtp_host.empty()) {
    smtp_origin_ = SmtpHostOrigin::provider;
    smtp_host_->set(q(preset.smtp_host));
  }
  offer_smtp_host();
  if (settings_built_ && provider_picker_ != nullptr) {
    show_custom_imap_host(provider_picker_->currentText() == OTHER_IMAP);
  }
  apply_secret_copy();
  refresh_gmail_warning();
  if (sign_in_panel_) sign_in_panel_->show_for(provider_key());
}

void MailboxSetup::show_custom_imap_host(bool shown) {
  if (host_frame_ != nullptr) host_frame_->setVisible(shown);
}

void MailboxSetup::apply_secret_copy() {
  if (password_ == nullptr || smtp_password_ == nullptr) return;
  if (provider_key() == "gmail") {
    password_->relabel(
        "Google app password",
        "Paste the 16-character Google app password. Not your Gmail login. Spaces are OK.",
        QString("Google app password"));
    smtp_password_->relabel(
        "SMTP (same Google app password)",
        "Paste the same 16-character Google app password. Not your Gmail login.",
        QString("Google app password"));
  } else {
    password_->relabel("Password", "Enter the mailbox app password for Orvane.");
    smtp_password_->relabel("SMTP password",
                            "Enter the SMTP password, or leave unchanged to keep the stored value.",
                            QString("Password"));
  }
}

void MailboxSetup::refresh_gmail_warning() {
  if (gmail_warn_ == nullptr || smtp_warn_ == nullptr || password_ == nullptr) return;
  if (provider_key() != "gmail") {
    show_warning(gmail_warn_, GMAIL_WARN_TEXT, false);
    show_warning(smtp_warn_, SMTP_WARN_TEXT, false);
    return;
  }
  const QString mailbox = password_->get();
  show_warning(gmail_warn_, GMAIL_WARN_TEXT,
               !mailbox.isEmpty() && !password_->isHidden() &&
                   gmail_secret_len(mailbox) != GMAIL_APP_PASSWORD_LEN);
  const QString smtp = smtp_password_ != nullptr ? smtp_password_->get() : QString();
  const QString used = smtp.isEmpty() ? mailbox : smtp;
  show_warning(
      smtp_warn_, SMTP_WARN_TEXT,
      window_.auto_seal() && !used.isEmpty() && gmail_secret_len(used) != GMAIL_APP_PASSWORD_LEN);
}

void MailboxSetup::toggle_auto_seal_section() {
  if (seal_frame_ == nullptr) return;
  seal_frame_->setVisible(window_.auto_seal());
  offer_smtp_host();
  refresh_gmail_warning();
}

void MailboxSetup::sync_how_fields() {
  // Every privacy mode needs the mailbox password, so the field is never left hidden.
  if (password_ != nullptr && password_->isHidden()) password_->show();
  refresh_gmail_warning();
}

int MailboxSetup::gmail_secret_len(const QString& text) {
  QString bare = text;
  bare.removeIf([](QChar c) { return c.isSpace(); });
  return static_cast<int>(bare.toUcs4().size());
}

QString MailboxSetup::provider_key() const {
  const QString label =
      provider_picker_ != nullptr ? provider_picker_->currentText() : QString("Gmail");
  if (label == "Gmail") return "gmail";
  if (label == "iCloud") return "icloud";
  if (label == OTHER_IMAP) return "custom";
  return "microsoft";
}

QString MailboxSetup::watch_mode_value() const {
  const QString label =
      watch_mode_picker_ != nullptr ? watch_mode_picker_->currentText() : QString();
  if (label == "This computer") return "local";
  if (label == "Folder on this computer") return "hold-folder";
  return "hosted";
}

}  // namespace orvane::desktop
