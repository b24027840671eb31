// The agent's settings: the record AgentConfig, the per-user settings file agent.json, the
// per-user state directory, and the mailbox provider presets.
//
// Passwords and tokens never enter agent.json. They live in the secret store; apply_stored_secrets
// reads them once into the record (ImapSettings::stored_password, ...), and the record carries
// them as values to the module that needs them. The environment variable the settings name is
// an input only, used when nothing is stored; no secret is ever written into the environment,
// so no child process can inherit one. Nothing is cached: every consumer calls load_config
// again and gets a fresh record.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings/error.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr const char* ACK_VERSION = "ihaoh-vvbbwnyhcz-6445-21-01";
inline constexpr const char* PASSWORD_ENV = "ORVANE_IMAP_PASSWORD";
inline constexpr int MAX_WATCHED_INBOXES = 20;

// The seal service's default base URL (ORVANE_SEAL_URL when set, else the built-in one).
// Throws services::ServiceUrlError when the override is not an allowed address.
std::string default_base_url();

// Base URLs from older setups that pointed at the account service; loading maps them to
// default_base_url().
inline constexpr std::array<std::string_view, 1> LEGACY_SEAL_BASE_URLS{
    "https://account.orvane.example"};

struct ProviderPreset {
  std::string_view key;
  std::string_view label;
  std::string_view host;
  int port;
  std::string_view smtp_host;
  int smtp_port;
};

// Mailbox provider presets for the setup, in the order they are offered.
inline constexpr std::array<ProviderPreset, 4> PROVIDER_PRESETS{{
    {"microsoft", "Microsoft 365 / Outlook", "outlook.office365.com", 993, "smtp.office365.com",
     587},
    {"gmail", "Gmail", "imap.gmail.com", 993, "smtp.gmail.com", 587},
    {"icloud", "iCloud", "imap.mail.me.com", 993, "smtp.mail.me.com", 587},
    {"custom", "Other IMAP", "", 993, "", 587},
}};

// The preset with that key, or nullptr.
const ProviderPreset* provider_preset(std::string_view key);

// The company mailbox over IMAP.
struct ImapSettings {
  std::string host;          // required
  std::string user;          // required; the setup stores the full mailbox address
  std::string password_env;  // required; the variable that holds the password
  int port = 993;
  std::string mailbox = "INBOX";
  bool ssl = true;  // true: TLS from the first byte

  // The password from the secret store, put here by apply_stored_secrets; never in agent.json.
  std::string stored_password{};

  // stored_password, else the variable named by password_env. Throws SettingsError
  // ("IMAP password missing. Set environment variable ...") when both are missing or empty.
  // Never reads the secret store itself.
  std::string password() const;
  // The same, "" instead of the error.
  std::string password_or_empty() const;

  bool operator==(const ImapSettings&) const = default;
};

// Mailboxes read through Microsoft Graph.
struct GraphSettings {
  std::string token_env;  // required
  std::string folder = "inbox";
  std::vector<std::string> mailboxes;  // empty: the signed-in user's own mailbox
  // The token from the secret store, put here by apply_stored_secrets; never in agent.json.
  std::string stored_token{};

  // stored_token; else the variable named by token_env; else the stored "graph.token" of
  // state_dir (default: the default state directory); else throws SettingsError
  // ("Microsoft Graph token missing. ...").
  std::string token(const std::optional<std::filesystem::path>& state_dir = std::nullopt) const;

  bool operator==(const GraphSettings&) const = default;
};

// A folder of .eml copies.
struct FolderSettings {
  std::filesystem::path inbox;    // polled
  std::filesystem::path reports;  // carried and saved; nothing reads it

  bool operator==(const FolderSettings&) const = default;
};

// Auto-seal through the local submit helper.
struct OutboundSettings {
  bool enabled = false;
  std::string listen_host = "127.0.0.1";
  int listen_port = 2525;
  std::string smtp_host;
  int smtp_port = 587;
  std::string smtp_user;
  std::string password_env = "ORVANE_SMTP_PASSWORD";
  bool starttls = true;
  // The SMTP password from the secret store, put here by apply_stored_secrets; never in
  // agent.json.
  std::string stored_password{};

  // stored_password, else the variable named by password_env, else "".
  std::string password() const;

  bool operator==(const OutboundSettings&) const = default;
};

// The mailbox signs in with OAuth 2.0 instead of a password (settings key `sign_in`). The refresh
// token is not here: it lives in the secret store under OAUTH_REFRESH_SECRET; the access token
// only in memory.
struct SignInSettings {
  std::string provider = "microsoft";  // "microsoft" or "google"
  std::string tenant;                  // Microsoft only; empty: "organizations" (any work account)
  std::string client_id;               // empty: the project's own app registration
  std::string client_secret;  // Google's installed-app secret (not a secret); empty: the project's
  std::string account;        // who signed in (the mailbox address), shown to the user
  std::string use = "mail";   // "mail": IMAP and SMTP; "graph": Microsoft Graph

  bool operator==(const SignInSettings&) const = default;
};

// Whether text can name a Microsoft tenant (a domain name or a GUID): it becomes part of the
// sign-in address, so nothing else is let through.
bool is_plain_tenant(std::string_view tenant);

std::filesystem::path default_state_dir();

struct AgentConfig {
  std::string base_url = default_base_url();
  // `ack` (wire format): the version of the legal acknowledgement the user accepted. Every verify
  // request carries it in the "X-Orvane-Ack" header; the sign call sends its own fixed copy.
  std::string ack = ACK_VERSION;
  int poll_seconds = 60;
  // The sender token; "" when there is none. Never written to agent.json.
  std::string token;
  std::optional<ImapSettings> imap;
  std::optional<GraphSettings> graph;
  std::optional<FolderSettings> folder;
  std::optional<OutboundSettings> outbound;
  std::optional<SignInSettings> sign_in;
  // "Must seal" vendors in normal form (see expected.hpp).
  std::vector<std::string> expected_senders;
  bool desktop_notifications = true;
  // The user's consent to send a "not fraud" judgement to the maker's feedback service (the rule
  // and the sender's domain only). Off unless the user turned it on.
  bool share_false_alarms = false;
  std::filesystem::path state_dir = default_state_dir();
  std::string privacy_mode = "hosted";
  std::optional<std::filesystem::path> hold_folder;

  // True when at least one of imap, graph, folder is present.
  bool sources_configured() const;
};

// Raised when a setup has more than MAX_WATCHED_INBOXES watched mailboxes.
struct TooManyInboxes : SettingsError {
  using SettingsError::SettingsError;
};

// The settings file cannot be read, is not JSON, or holds a value of the wrong type or shape.
// what() starts with "Cannot load <path>: ".
struct ConfigError : SettingsError {
  using SettingsError::SettingsError;
};

// Default paths. Windows: %APPDATA%\Orvane\agent.json and %LOCALAPPDATA%\Orvane\agent.
// macOS and Linux: $XDG_CONFIG_HOME/orvane/agent.json (else ~/.config/...) and
// $XDG_STATE_HOME/orvane (else ~/.local/state/orvane). Set-but-empty variables count as unset.
// Nothing is created.
enum class Platform { windows, unix_like };
Platform current_platform();
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::filesystem::path default_config_path_for(Platform platform, const EnvLookup& env);
std::filesystem::path default_state_dir_for(Platform platform, const EnvLookup& env);
std::filesystem::path default_config_path();
// (default_state_dir() is declared above AgentConfig.)

// Reads the settings file (default: default_config_path()). A missing file gives every default
// and an empty token. A "token" key left by older versions is moved into the secret store and
// the file is rewritten without it. Throws ConfigError for an unreadable or malformed file,
// std::invalid_argument for an unknown privacy mode, TooManyInboxes over the cap, and passes
// secret-store failures through. A failed load never changes the file.
// With StoredSecrets::later the token is not read from the secret store (config.token is then
// only the environment's): for the self-test, which reports a store that cannot be read as one
// of its lines instead of failing whole. An old "token" key is still moved into the store.
enum class StoredSecrets { read, later };
AgentConfig load_config(const std::optional<std::filesystem::path>& path = std::nullopt,
                        StoredSecrets stored = StoredSecrets::read);

// Writes the settings file whole and returns its path. A non-empty config.token goes to the
// secret store of config.state_dir (even when the save is then refused for the cap).
// Throws TooManyInboxes (writing nothing) over the cap.
std::filesystem::path save_config(const AgentConfig& config,
                                  const std::optional<std::filesystem::path>& path = std::nullopt);

// The object save_config writes (keys in file order; never the token).
util::Json config_to_json(const AgentConfig& config);

// Reads the stored secrets into the record (imap->stored_password, outbound->stored_password,
// graph->stored_token: a stored value wins over the environment variable the settings name) and
// settles config.token: the stored "api.token", else what the record holds, else
// ORVANE_API_TOKEN. Never writes the environment.
void apply_stored_secrets(AgentConfig& config);

// Stores value under name in the secret store of state_dir (default: the default state dir).
void write_secret(const std::string& value,
                  const std::optional<std::filesystem::path>& state_dir = std::nullopt,
                  const std::string& name = "imap.password");

// The base URL to use: trimmed, trailing "/" removed; empty or a legacy URL gives
// default_base_url().
std::string resolve_base_url(std::optional<std::string_view> value);

// Watched mailboxes, counted as the watch pass builds its sources: imap 1; graph the non-blank
// mailboxes, or 1 when there are none; folder 1.
int watched_source_count(const AgentConfig& config);
// Throws TooManyInboxes ("Orvane desktop watches up to 20 named work emails. This setup has N.")
// when the count exceeds MAX_WATCHED_INBOXES.
void assert_inbox_cap(const AgentConfig& config);

// Throws ConfigError when auto-seal is on with starttls off to a host that is not this computer
// (localhost, 127.x.y.z, ::1): the SMTP login and every sealed message would cross the network
// in clear. Plain SMTP stays possible to a local relay or test server.
void require_private_outbound(const OutboundSettings& outbound);
// The same test for a host and a starttls choice.
bool plain_smtp_allowed(std::string_view smtp_host, bool starttls);

// A settings value read as a boolean: null gives the default; strings "", "0", "no", "off",
// "false" (trimmed, any case) are false; numbers are false only for 0; other values are true
// unless empty.
bool as_bool(const util::Json& value, bool default_value);

// A sample settings object (not used by the desktop).
util::Json example_config();

// Path <-> UTF-8 text, the form paths take in agent.json on every system.
std::filesystem::path path_from_text(std::string_view utf8);
std::string path_to_text(const std::filesystem::path& path);

}  // namespace orvane::agent
