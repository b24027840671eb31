#include "desktop/core/setup_store.hpp"

#include <algorithm>
#include <system_error>

#include "agent/settings/enrollment.hpp"
#include "agent/settings/expected.hpp"
#include "agent/settings/privacy_mode.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"
#include "agent/util/text.hpp"

namespace orvane::desktop {
namespace {

// The code point starting at text[i] and its length in bytes; a byte that does not start a
// valid sequence counts as one character of its own (code point -1) and is kept as it is.
std::pair<long, size_t> code_point_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  const size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return {-1, 1};
  long value = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {-1, 1};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, len};
}

bool is_space_code_point(long c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trimmed(std::string_view text) { return agent::util::trim_space(text); }

constexpr const char* CUSTOM_HOST_REQUIRED = "IMAP host is required for a custom mailbox.";

// The settings already on disk, or nothing when there is no file yet. A file that exists but
// cannot be read stops the save: writing the form over it would silently drop every setting the
// form does not show.
std::optional<agent::AgentConfig> stored_settings(
    const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path file = path ? *path : agent::default_config_path();
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  try {
    return agent::load_config(file);
  } catch (const std::exception& failure) {
    throw SetupError(
        std::string("Nothing was saved: the settings file could not be read, and saving over it "
                    "would lose the settings this window does not show. ") +
        failure.what());
  }
}

// A save changes only what the form shows: the mailbox, the token, auto-seal's SMTP details,
// the expected senders, popups and the watch mode. Everything else the user set (a Graph or
// folder source, the service address, the state folder, the poll interval, the helper's listen
// address) stays as it was.
agent::AgentConfig keep_other_settings(agent::AgentConfig stored, const agent::AgentConfig& form,
                                       const MailboxSave& save) {
  agent::ImapSettings imap = *form.imap;
  if (stored.imap) imap.mailbox = stored.imap->mailbox;
  stored.imap = imap;
  stored.token = form.token;
  if (save.base_url) stored.base_url = form.base_url;
  if (form.outbound) {
    agent::OutboundSettings outbound = stored.outbound.value_or(*form.outbound);
    outbound.enabled = true;
    outbound.smtp_host = form.outbound->smtp_host;
    outbound.smtp_user = form.outbound->smtp_user;
    // A port the form did not give stays as stored while the host is the same one.
    const bool same_host =
        stored.outbound && stored.outbound->smtp_host == form.outbound->smtp_host;
    if (save.smtp_port || !same_host) outbound.smtp_port = form.outbound->smtp_port;
    stored.outbound = outbound;
  } else if (stored.outbound) {
    stored.outbound->enabled = false;  // off, with the SMTP details kept for when it is back on
  }
  if (save.expected_senders) stored.expected_senders = form.expected_senders;
  stored.desktop_notifications = form.desktop_notifications;
  stored.share_false_alarms = form.share_false_alarms;
  stored.privacy_mode = form.privacy_mode;
  if (form.hold_folder) stored.hold_folder = form.hold_folder;
  return stored;
}

}  // namespace

std::string normalize_secret(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const auto [c, len] = code_point_at(value, i);
    if (!is_space_code_point(c)) out.append(value.substr(i, len));
    i += len;
  }
  return out;
}

int secret_length(std::string_view text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); i += code_point_at(text, i).second) ++count;
  return count;
}

std::string gmail_smtp_secret(std::string_view mailbox_password, std::string_view smtp_password) {
  std::string mailbox = normalize_secret(mailbox_password);
  std::string smtp = normalize_secret(smtp_password);
  return secret_length(smtp) == GMAIL_APP_PASSWORD_LEN ? smtp : mailbox;
}

const agent::ProviderPreset& preset_for(std::string_view provider) {
  std::string key = agent::util::ascii_lower(trimmed(provider));
  if (key.empty()) key = "microsoft";
  if (const agent::ProviderPreset* preset = agent::provider_preset(key)) return *preset;
  throw SetupError("Unknown mailbox type. Use microsoft, gmail, icloud, or custom.");
}

std::string account_host_name() {
  std::string base;
  try {
    base = agent::services::account_base_url();
  } catch (const agent::services::ServiceUrlError&) {
    // A refused override is reported where the service is called; the texts name the real host.
    base = agent::services::BUILTIN_ACCOUNT_URL;
  }
  std::string_view rest = base;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

HostPort split_host_port(std::string_view text, std::string_view protocol) {
  const std::string value = trimmed(text);
  const std::string_view whole = value;
  std::string_view host = whole;
  std::optional<std::string_view> port;
  if (!whole.empty() && whole.front() == '[') {
    // "[v6]" or "[v6]:port"; the brackets only mark where the address ends.
    const size_t close = whole.find(']');
    if (close != std::string_view::npos && (close + 1 == whole.size() || whole[close + 1] == ':')) {
      host = whole.substr(1, close - 1);
      if (close + 1 < whole.size()) port = whole.substr(close + 2);
    }
  } else if (const size_t colon = whole.find(':');
             colon != std::string_view::npos && colon == whole.rfind(':')) {
    // One colon: host and port. More than one is a bare IPv6 address, left whole.
    host = whole.substr(0, colon);
    port = whole.substr(colon + 1);
  }
  HostPort out{trimmed(host), std::nullopt};
  if (!port) return out;
  const std::string digits = trimmed(*port);
  const bool numeric =
      !digits.empty() && digits.size() <= 5 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int number = numeric ? std::stoi(digits) : 0;
  if (!numeric || number < 1 || number > 65535) {
    throw SetupError("The " + std::string(protocol) +
                     " port after \":\" must be a number from 1 to 65535.");
  }
  out.port = number;
  return out;
}

agent::AgentConfig build_imap_config(std::string_view provider, std::string_view user,
                                     const ImapConfigOptions& options) {
  const agent::ProviderPreset& preset = preset_for(provider);
  const std::string host =
      trimmed(options.host.empty() ? std::string_view(preset.host) : options.host);
  if (host.empty()) throw SetupError(CUSTOM_HOST_REQUIRED);
  const std::string login = trimmed(user);
  if (login.empty() || login.find('@') == std::string::npos) {
    throw SetupError(std::string("Enter the full mailbox address, like ") + EXAMPLE_MAILBOX + ".");
  }

  agent::AgentConfig config;
  std::string base = options.base_url.value_or("");
  while (!base.empty() && base.back() == '/') base.pop_back();
  config.base_url = base.empty() ? agent::default_base_url() : base;
  config.poll_seconds = std::max(15, options.poll_seconds);
  config.token = options.token.value_or("");
  agent::ImapSettings imap;
  imap.host = host;
  imap.user = login;
  imap.password_env = agent::PASSWORD_ENV;
  imap.port = options.port.value_or(preset.port);
  imap.mailbox = "INBOX";
  imap.ssl = true;
  config.imap = imap;
  config.outbound = options.outbound;
  config.expected_senders = options.expected_senders.value_or(std::vector<std::string>{});
  config.desktop_notifications = options.desktop_notifications;
  config.share_false_alarms = options.share_false_alarms;
  config.privacy_mode = options.privacy_mode;
  config.hold_folder = options.hold_folder;
  return config;
}

std::string derived_smtp_host(std::string_view imap_host) {
  std::string host = agent::util::ascii_lower(trimmed(imap_host));
  if (host.empty()) return host;
  try {
    host = split_host_port(host).host;
  } catch (const SetupError&) {
    // A port that does not parse is the IMAP field's own error; the host before it is offered.
    host = host.substr(0, host.rfind(':'));
  }
  if (host.rfind("imap.", 0) == 0 && host.size() > 5) return "smtp." + host.substr(5);
  return host;
}

void check_smtp_host_belongs(std::string_view provider, std::string_view smtp_host,
                             SmtpHostOrigin origin) {
  if (origin == SmtpHostOrigin::typed) return;
  const agent::ProviderPreset& chosen = preset_for(provider);
  const std::string host = agent::util::ascii_lower(trimmed(smtp_host));
  if (host.empty()) return;
  if (!chosen.smtp_host.empty()) {
    if (host == chosen.smtp_host) return;
    throw SetupError("Nothing was saved: " + host + " is not the outgoing server of " +
                     std::string(chosen.label) + " (" + std::string(chosen.smtp_host) +
                     "). Click SMTP host in Settings and enter the outgoing server of this "
                     "mailbox.");
  }
  for (const agent::ProviderPreset& preset : agent::PROVIDER_PRESETS) {
    if (!preset.smtp_host.empty() && host == preset.smtp_host) {
      throw SetupError("Nothing was saved: " + host + " is the outgoing server of " +
                       std::string(preset.label) +
                       ", not of this mailbox, and it would get the mailbox password. Click SMTP "
                       "host in Settings and enter the outgoing server of your mail provider.");
    }
  }
}

std::filesystem::path persist_mailbox(const MailboxSave& save) {
  return write_mailbox(prepare_mailbox(save));
}

PreparedSave prepare_mailbox(const MailboxSave& save) {
  // Every check comes before the first write, so a refused save leaves nothing behind.
  const std::string key = agent::util::ascii_lower(trimmed(save.provider));
  const std::string secret = normalize_secret(save.password);
  std::string smtp_secret = normalize_secret(save.smtp_password);
  if (key == "gmail") smtp_secret = gmail_smtp_secret(secret, smtp_secret);
  if (secret.empty() && !save.signed_in)
    throw SetupError("Mailbox password is required. Gmail needs an app password.");
  // The IMAP host comes first: the SMTP host of "Other IMAP" is offered from it.
  if (trimmed(save.host).empty() && preset_for(save.provider).host.empty())
    throw SetupError(CUSTOM_HOST_REQUIRED);
  agent::require_sender_token(save.token);

  std::optional<agent::OutboundSettings> outbound;
  if (save.auto_seal) {
    // Sealing signs in with the token on every send; the environment alone is not enough there.
    if (trimmed(save.token).empty()) {
      throw SetupError("Auto-seal needs a sender API token. Checking mail stays free.");
    }
    const agent::ProviderPreset& preset = preset_for(save.provider);
    std::string smtp_host = trimmed(save.smtp_host);
    if (smtp_host.empty()) smtp_host = std::string(preset.smtp_host);
    if (smtp_host.empty())
      throw SetupError("Auto-seal needs your real SMTP host so we can forward after sealing.");
    check_smtp_host_belongs(save.provider, smtp_host, save.smtp_host_origin);
    agent::OutboundSettings settings;
    settings.enabled = true;
    settings.smtp_host = smtp_host;
    settings.smtp_port = save.smtp_port.value_or(preset.smtp_port > 0 ? preset.smtp_port : 587);
    settings.smtp_user = trimmed(trimmed(save.smtp_user).empty() ? save.user : save.smtp_user);
    outbound = settings;
  }

  ImapConfigOptions options;
  options.host = save.host;
  options.port = save.port;
  options.base_url = save.base_url;
  const std::string token = trimmed(save.token);
  if (!token.empty()) options.token = token;
  options.outbound = outbound;
  if (save.expected_senders) {
    options.expected_senders = std::visit(
        [](const auto& raw) { return agent::parse_expected_senders(raw); }, *save.expected_senders);
  }
  options.desktop_notifications = save.desktop_notifications;
  options.share_false_alarms = save.share_false_alarms;
  options.privacy_mode = agent::privacy_mode::normalize_mode(save.privacy_mode);
  options.hold_folder = save.hold_folder;
  if (options.privacy_mode == agent::privacy_mode::LOCAL) {
    // Nothing on this computer can check mail yet: saving the mode would watch nothing while
    // the window says the mailbox is watched.
    throw SetupError(
        "\"This computer\" cannot check mail yet: nothing would be checked. Choose Hosted, or "
        "Folder on this computer to check only the messages you put in the hold folder.");
  }
  agent::AgentConfig config = build_imap_config(save.provider, save.user, options);
  if (std::optional<agent::AgentConfig> stored = stored_settings(save.settings_path)) {
    config = keep_other_settings(std::move(*stored), config, save);
  }
  if (config.privacy_mode == agent::privacy_mode::HOLD_FOLDER) {
    if (!config.hold_folder)
      config.hold_folder = agent::path_from_text(agent::path_to_text(config.state_dir / "hold"));
    // The hold folder is what this mode checks: it is watched as a folder source of its own. The
    // mode is the form's choice, so it takes the folder source's place over a stored one.
    agent::FolderSettings folder;
    folder.inbox = *config.hold_folder;
    folder.reports = *config.hold_folder / "reports";
    config.folder = folder;
  }

  if (!save.signed_in) config.sign_in.reset();
  if (smtp_secret.empty()) smtp_secret = secret;
  if (!config.outbound) smtp_secret.clear();
  // The record a login is tried with carries the new secrets; a secret left empty here is the
  // stored one, which the caller applies.
  if (!secret.empty()) config.imap->stored_password = secret;
  if (config.outbound && !smtp_secret.empty()) config.outbound->stored_password = smtp_secret;
  return PreparedSave{std::move(config), secret, smtp_secret, save.settings_path};
}

std::filesystem::path write_mailbox(const PreparedSave& prepared) {
  const agent::AgentConfig& config = prepared.config;
  if (config.folder && config.hold_folder &&
      config.privacy_mode == agent::privacy_mode::HOLD_FOLDER)
    std::filesystem::create_directories(*config.hold_folder);
  if (!prepared.secret.empty())
    agent::put_secret(agent::IMAP_SECRET, prepared.secret, config.state_dir);
  if (config.outbound && !prepared.smtp_secret.empty()) {
    agent::put_secret(agent::SMTP_SECRET, prepared.smtp_secret, config.state_dir);
  }
  // Every reader loads the settings and the stored secrets afresh; nothing goes into the
  // environment, where child processes could inherit it.
  return agent::save_config(config, prepared.settings_path);
}

}  // namespace orvane::desktop
