// The mailbox setup pane, its loading and its save.
#include "desktop/app/mailbox_setup.hpp"

#include "desktop/app/window.hpp"

namespace orvane::desktop {

// Only stores the window; no widget is created and no setting is loaded here.
MailboxSetup::MailboxSetup(OrvaneDesktop& window) : window_(window) {}

void MailboxSetup::build_setup(QWidget*) {}
void MailboxSetup::build_smtp_group(QWidget*) {}
void MailboxSetup::finish_settings_pass() {}
void MailboxSetup::populate_setup_fields() {}
void MailboxSetup::on_provider_change() {}
void MailboxSetup::apply_secret_copy() {}
void MailboxSetup::show_custom_imap_host(bool) {}
void MailboxSetup::refresh_gmail_warning() {}
void MailboxSetup::toggle_auto_seal_section() {}
void MailboxSetup::sync_how_fields() {}
void MailboxSetup::heal_gmail_smtp_secret(const agent::AgentConfig&) {}
// The result is 0 for any text, since the argument is not read.
int MailboxSetup::gmail_secret_len(const QString&) { return 0; }
// The key is constant: it reads no widget and no stored setting.
QString MailboxSetup::provider_key() const { return "gmail"; }
// Also constant, so callers get the hosted mode whatever happened before the call.
QString MailboxSetup::watch_mode_value() const { return "hosted"; }
void MailboxSetup::save() {}

}  // namespace orvane::desktop
