// The steps of a mailbox save that need no window: provider presets, the Gmail app-password
// rules, building the settings record and writing it with its secrets. Passwords and tokens go
// to the secret store and this process's environment, never into agent.json.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/settings/config.hpp"
#include "desktop/core/error.hpp"

namespace orvane::desktop {

// A Google app password is 16 characters once its spaces are gone.
inline constexpr int GMAIL_APP_PASSWORD_LEN = 16;

// The example address the setup's messages and prompts show.
inline constexpr const char* EXAMPLE_MAILBOX = "accounts-payable@yourcompany.example";

// A setup value the store refuses; what() is the text shown to the user.
struct SetupError : DesktopError {
  using DesktopError::DesktopError;
};

// The value with every white space character removed, wherever it stands (ASCII white space and
// the Unicode spaces such as U+00A0 that a paste from a web page brings along).
std::string normalize_secret(std::string_view value);

// Characters (code points) in UTF-8 text.
int secret_length(std::string_view text);

// The secret Gmail's SMTP login takes: Gmail uses one app password for IMAP and SMTP, so an SMTP
// value that is not app-password sized is taken for the login password and the mailbox value is
// used instead. Both are normalised first.
std::string gmail_smtp_secret(std::string_view mailbox_password,
                              std::string_view smtp_password = {});

// The preset for a provider key (trimmed, lower-cased; empty means "microsoft"). Throws
// SetupError ("Unknown mailbox type. ...") for a key without one.
const agent::ProviderPreset& preset_for(std::string_view provider);

// The host name of the account service (where sender tokens come from), for the setup's texts.
std::string account_host_name();

// A host field that may carry a port: "mail.example.com:1993" or "[::1]:1993" give the host and
// the port; a bare host (IPv6 literals included) gives no port. A port outside 1..65535 throws
// SetupError, whose text names the protocol ("IMAP", "SMTP").
struct HostPort {
  std::string host;
  std::optional<int> port;
};
HostPort split_host_port(std::string_view text, std::string_view protocol = "IMAP");

struct ImapConfigOptions {
  std::string host;                     // empty: the preset's
  std::optional<int> port;              // empty: the preset's
  std::optional<std::string> base_url;  // empty: the default seal service address
  int poll_seconds = 60;
  std::optional<std::string> token;
  std::optional<agent::OutboundSettings> outbound;
  std::optional<std::vector<std::string>> expected_senders;
  bool desktop_notifications = true;
  std::string privacy_mode = "hosted";
  std::optional<std::filesystem::path> hold_folder;
  bool share_false_alarms = false;
};

// A fresh settings record for one IMAP mailbox; every setting not named here is at its default,
// with no Graph and no folder source. Throws SetupError for an unknown provider, a custom
// mailbox without a host, and a user that is not a full mailbox address.
agent::AgentConfig build_imap_config(std::string_view provider, std::string_view user,
                                     const ImapConfigOptions& options = {});

using ExpectedSenders = std::variant<std::string, std::vector<std::string>>;

// Where the SMTP host of a save came from: the chosen provider's own, derived from the IMAP host
// the user gave ("Other IMAP"), kept from the stored settings, or typed by the user in this
// window. The password of the mailbox goes to that server, so where it came from decides
// whether it may be used.
enum class SmtpHostOrigin { provider, derived, stored, typed };

// The outgoing server offered for an "Other IMAP" mailbox: "imap.example.com" gives
// "smtp.example.com"; any other host (mail.example.com, an address) is offered as it is, as many
// small providers take IMAP and SMTP on one host. A port on the IMAP host is dropped. Empty for
// an empty host.
std::string derived_smtp_host(std::string_view imap_host);

// Refuses (SetupError, naming the server) an SMTP host that does not belong to the mailbox: for
// a preset provider any host but its own that the user did not type; for "Other IMAP" the SMTP
// host of a preset provider that the user did not type in this window (one left behind by an
// earlier choice of provider). A host the user typed is always theirs.
void check_smtp_host_belongs(std::string_view provider, std::string_view smtp_host,
                             SmtpHostOrigin origin);

struct MailboxSave {
  std::string provider;
  std::string user;
  std::string password;
  std::string host;
  std::optional<int> port;
  std::optional<std::string> base_url;
  std::optional<std::filesystem::path> settings_path;
  std::string token;
  bool auto_seal = false;
  std::string smtp_host;
  std::string smtp_user;
  std::string smtp_password;
  std::optional<int> smtp_port;  // empty: the preset's, else 587
  // Where smtp_host came from (check_smtp_host_belongs); a caller naming the host itself typed it.
  SmtpHostOrigin smtp_host_origin = SmtpHostOrigin::typed;
  std::optional<ExpectedSenders> expected_senders;
  bool desktop_notifications = true;
  std::string privacy_mode = "hosted";
  std::optional<std::filesystem::path> hold_folder;
  // The user agreed that a "Not fraud" mark also goes to the feedback service (rule and sender
  // domain only).
  bool share_false_alarms = false;
  // The mailbox signed in with its provider (the stored `sign_in`): no password is required,
  // and the sign-in is kept. Without it a stored sign-in is dropped: the password path wins.
  bool signed_in = false;
};

// A settings file already there is the base of the save: the form's values replace the mailbox,
// token, auto-seal SMTP details, expected senders (when given), popups and watch mode, and every
// other setting (Graph or folder source, service address, state folder, poll interval, listen
// address) is kept. A file that exists but cannot be read refuses the save (SetupError).
// Validates everything first, then writes the mailbox secret, the SMTP secret (with auto-seal)
// and the settings file, in that order, and returns the settings file's path. The IMAP and SMTP
// password variables of this process are set to the stored values. A write that fails leaves
// the earlier writes in place.
std::filesystem::path persist_mailbox(const MailboxSave& save);

// A save checked and built, with nothing written yet: the settings record as it will be written
// (its stored passwords carry the new secrets, so a login can be tried with it first) and the
// secrets to store.
struct PreparedSave {
  agent::AgentConfig config;
  std::string secret;       // "imap.password"; empty: keep the stored one
  std::string smtp_secret;  // "smtp.password" (with auto-seal only); empty: none
  std::optional<std::filesystem::path> settings_path;
};

// Every check of persist_mailbox (the SMTP host's ownership included), nothing written.
PreparedSave prepare_mailbox(const MailboxSave& save);
// The writes of persist_mailbox, in its order; returns the settings file's path.
std::filesystem::path write_mailbox(const PreparedSave& prepared);

}  // namespace orvane::desktop
