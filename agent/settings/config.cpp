/*
 * Turns the JSON settings file into an AgentConfig and back, and works out where that file and the
 * state folder lie on each platform. Loading reads the text, parses it, lets one reader per
 * section check types and ranges, compares the sections with each other, then adds the sender
 * token from the secret store or the environment. A BadValue raised on the way is turned into an
 * error that names the file. Saving goes the other way: the token goes to the secret store, the
 * setup is checked, and the file is written last. The sender token, stored passwords and stored
 * Graph token stay out of the JSON.
 */
#include "agent/settings/config.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "agent/settings/config_platform.hpp"
#include "agent/settings/enrollment.hpp"
#include "agent/settings/error.hpp"
#include "agent/settings/expected.hpp"
#include "agent/settings/privacy_mode.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// A value in the settings file has the wrong type or shape; load_config adds the file's name.
struct BadValue : SettingsError {
  using SettingsError::SettingsError;
};

// A variable set to an empty text counts as unset, so callers go on to their next choice. With
// XDG_CONFIG_HOME="" the settings path would otherwise become the relative orvane/agent.json,
// which depends on the working folder.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// On Windows USERPROFILE wins; failing that, HOMEDRIVE and HOMEPATH are joined as text and both
// must be there: "C:" and "\Users\ann" give "C:\Users\ann". Elsewhere HOME is used. The system's
// account record comes last on either platform, and when that gives nothing too this throws, so
// callers never build on an empty path.
fs::path home_dir(Platform platform, const EnvLookup& env) {
  if (platform == Platform::windows) {
    if (auto profile = non_empty(env, "USERPROFILE")) return path_from_text(*profile);
    auto drive = non_empty(env, "HOMEDRIVE");
    auto home_path = non_empty(env, "HOMEPATH");
    if (drive && home_path) return path_from_text(*drive + *home_path);
  } else if (auto home = non_empty(env, "HOME")) {
    return path_from_text(*home);
  }
  if (auto home = detail::home_from_account()) return *home;
  throw SettingsError("Cannot find your home folder: the environment does not name it");
}

// ---- reading typed values -------------------------------------------------------------------

bool missing(const Json& object, const char* key) {
  // A key set to null counts as absent, as it does in take and section_of, so null cannot satisfy
  // a required key.
  auto it = object.find(key);
  return it == object.end() || it->is_null();
}

std::string read_text(const Json& value, const std::string& name) {
  if (!value.is_string()) throw BadValue(name + " must be text");
  return value.get<std::string>();
}

// Narrows a JSON whole number to int without wrapping: 3000000000 is above 2147483647 and is
// refused as out of range. A number written 5.0 is a float to the parser and is refused as not
// whole.
int read_int(const Json& value, const std::string& name) {
  if (value.is_number_integer()) {
    // is_number_integer is true for unsigned values as well, so they are split off and compared in
    // their own type. Read as signed, 18446744073709551615 would turn into -1 and pass the range
    // check below.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return static_cast<int>(n);
    } else {
      const auto n = value.get<std::int64_t>();
      if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
        return static_cast<int>(n);
      }
    }
    throw BadValue(name + " is out of range");
  }
  throw BadValue(name + " must be a whole number");
}

// A TCP port: a hand-edited 70000 is named as the fault here, not later as a failed login. A
// listening port may be 0 (the system picks a free one).
int read_port(const Json& value, const std::string& name, int lowest = 1) {
  // A number too big for an int has already failed in read_int with its own message; what is left,
  // such as 70000 or -1, is caught by the port range.
  const int port = read_int(value, name);
  if (port < lowest || port > 65535) {
    throw BadValue(name + " must be a port number from " + std::to_string(lowest) + " to 65535");
  }
  return port;
}

bool read_bool(const Json& value, const std::string& name) {
  if (!value.is_boolean()) throw BadValue(name + " must be true or false");
  return value.get<bool>();
}

// Calls the setter when the key is present and not null, so an absent key leaves whatever default
// the settings struct started with. The setter also gets the full name, such as "imap.port", for
// its error text.
template <typename Setter>
void take(const Json& object, const char* section, const char* key, Setter set) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;  // the default stays
  set(*it, std::string(section) + "." + key);
}

// Tests presence, not content: "host": "" passes here, while a null host does not.
void require_keys(const Json& object, const char* section,
                  std::initializer_list<const char*> required) {
  for (const char* key : required) {
    if (missing(object, key)) throw BadValue(std::string(section) + " has no " + key);
  }
}

// take passes over keys it is not asked for, so without this check a misspelled "prot" would be
// dropped and the default port used with no word to the user. A key added to a section that calls
// this must be added to its list as well.
void reject_unknown_keys(const Json& object, const char* section,
                         std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw BadValue(std::string(section) + " has an unknown key \"" + key + "\"");
    }
  }
}

// A sub-object: absent when missing, null or {}; anything but an object is an error.
const Json* section_of(const Json& raw, const char* key) {
  // The pointer returned leads into `raw` and holds good while `raw` lives unchanged. Treating {}
  // as absent means "imap": {} stands for no mailbox instead of failing on its missing host.
  auto it = raw.find(key);
  if (it == raw.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw BadValue(std::string(key) + " must be an object");
  return it->empty() ? nullptr : &*it;
}

// Unknown keys are refused first, so a mistyped "pasword_env" is reported under its own name and
// not later as a missing password_env.
ImapSettings read_imap(const Json& object) {
  reject_unknown_keys(object, "imap", {"host", "user", "password_env", "port", "mailbox", "ssl"});
  // password_env is required unless the mailbox signs in (checked with `sign_in` below).
  require_keys(object, "imap", {"host", "user"});
  ImapSettings imap;
  take(object, "imap", "host",
       [&](const Json& v, const std::string& n) { imap.host = read_text(v, n); });
  take(object, "imap", "user",
       [&](const Json& v, const std::string& n) { imap.user = read_text(v, n); });
  take(object, "imap", "password_env",
       [&](const Json& v, const std::string& n) { imap.password_env = read_text(v, n); });
  take(object, "imap", "port",
       [&](const Json& v, const std::string& n) { imap.port = read_port(v, n); });
  take(object, "imap", "mailbox",
       [&](const Json& v, const std::string& n) { imap.mailbox = read_text(v, n); });
  take(object, "imap", "ssl",
       [&](const Json& v, const std::string& n) { imap.ssl = read_bool(v, n); });
  return imap;
}

GraphSettings read_graph(const Json& object) {
  // token_env is required unless the mailbox signs in (checked with `sign_in` below).
  GraphSettings graph;
  take(object, "graph", "token_env",
       [&](const Json& v, const std::string& n) { graph.token_env = read_text(v, n); });
  take(object, "graph", "folder",
       [&](const Json& v, const std::string& n) { graph.folder = read_text(v, n); });
  take(object, "graph", "mailboxes", [&](const Json& v, const std::string& n) {
    if (!v.is_array()) throw BadValue(n + " must be a list of addresses");
    // A null or a number in the list is refused, unlike in expected_senders. Blank texts are kept
    // as they are; watched_source_count passes over them when it counts.
    for (const Json& item : v) graph.mailboxes.push_back(read_text(item, n + " entries"));
  });
  return graph;
}

FolderSettings read_folder(const Json& object) {
  reject_unknown_keys(object, "folder", {"inbox", "reports"});
  require_keys(object, "folder", {"inbox", "reports"});
  FolderSettings folder;
  // Indexing a const Json object with a key it lacks is undefined behavior, so require_keys has to
  // run before these two reads.
  folder.inbox = path_from_text(read_text(object["inbox"], "folder.inbox"));
  folder.reports = path_from_text(read_text(object["reports"], "folder.reports"));
  return folder;
}

// No key is required, and those left out keep the struct's defaults. Types and port ranges are
// checked here; whether smtp_host and starttls go together is judged by require_private_outbound.
OutboundSettings read_outbound(const Json& object) {
  OutboundSettings out;
  const char* s = "outbound";
  take(object, s, "enabled",
       [&](const Json& v, const std::string& n) { out.enabled = read_bool(v, n); });
  take(object, s, "listen_host",
       [&](const Json& v, const std::string& n) { out.listen_host = read_text(v, n); });
  take(object, s, "listen_port",
       [&](const Json& v, const std::string& n) { out.listen_port = read_port(v, n, 0); });
  take(object, s, "smtp_host",
       [&](const Json& v, const std::string& n) { out.smtp_host = read_text(v, n); });
  take(object, s, "smtp_port",
       [&](const Json& v, const std::string& n) { out.smtp_port = read_port(v, n); });
  take(object, s, "smtp_user",
       [&](const Json& v, const std::string& n) { out.smtp_user = read_text(v, n); });
  take(object, s, "password_env",
       [&](const Json& v, const std::string& n) { out.password_env = read_text(v, n); });
  take(object, s, "starttls",
       [&](const Json& v, const std::string& n) { out.starttls = read_bool(v, n); });
  return out;
}

SignInSettings read_sign_in(const Json& object) {
  const char* s = "sign_in";
  // Asked before reject_unknown_keys, which would refuse these keys too but only call them
  // unknown; this message tells the user what to do. The key alone is enough, even with a null
  // value.
  for (const char* token_key : {"refresh_token", "access_token"}) {
    if (object.contains(token_key)) {
      throw BadValue(std::string("sign_in.") + token_key +
                     " does not belong in the settings file: tokens are kept in the secret "
                     "store. Remove it and sign in again.");
    }
  }
  reject_unknown_keys(object, s,
                      {"provider", "tenant", "client_id", "client_secret", "account", "use"});
  SignInSettings sign_in;
  // Trims the blanks around a value, such as those left by pasting an id, before it is compared or
  // kept. An absent key leaves the default in `into`.
  const auto text = [&](const char* key, std::string& into) {
    take(object, s, key, [&](const Json& v, const std::string& n) {
      into = std::string(util::trim_space(read_text(v, n)));
    });
  };
  text("provider", sign_in.provider);
  text("tenant", sign_in.tenant);
  text("client_id", sign_in.client_id);
  text("client_secret", sign_in.client_secret);
  text("account", sign_in.account);
  text("use", sign_in.use);
  // Lowercased before the checks, so "Microsoft" is accepted and kept as "microsoft". Later
  // comparisons, such as the one on `use` in config_from_json, rely on this one spelling.
  sign_in.provider = util::ascii_lower(sign_in.provider);
  sign_in.use = util::ascii_lower(sign_in.use);
  if (sign_in.provider != "microsoft" && sign_in.provider != "google")
    throw BadValue("sign_in.provider must be \"microsoft\" or \"google\"");
  if (sign_in.use != "mail" && sign_in.use != "graph")
    throw BadValue("sign_in.use must be \"mail\" (IMAP and SMTP) or \"graph\"");
  if (sign_in.use == "graph" && sign_in.provider != "microsoft")
    throw BadValue("sign_in.use \"graph\" works with the \"microsoft\" provider only");
  // An empty tenant passes for both providers. It has to: config_to_json writes the key even when
  // it is empty, so a saved Google sign-in comes back with "tenant": "".
  if (!sign_in.tenant.empty()) {
    if (sign_in.provider != "microsoft") throw BadValue("sign_in.tenant is for Microsoft only");
    if (!is_plain_tenant(sign_in.tenant))
      throw BadValue("sign_in.tenant must be a tenant name (contoso.onmicrosoft.com) or id");
  }
  return sign_in;
}

// poll_seconds: a number (a fraction is cut off, as int() would) or a text holding a whole
// number; 0, null and "" mean the default.
int read_poll_seconds(const Json& raw) {
  auto it = raw.find("poll_seconds");
  if (it == raw.end() || it->is_null()) return 60;
  int seconds = 0;
  if (it->is_number_integer()) {
    seconds = read_int(*it, "poll_seconds");
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    // Must come before the cast: converting a double that is not finite or does not fit to int is
    // undefined behavior. Within the range the cast drops the fraction, so 45.9 becomes 45.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<int>::max()) {
      throw BadValue("poll_seconds is out of range");
    }
    seconds = static_cast<int>(d);
  } else if (it->is_string()) {
    const std::string text(util::trim_space(it->get<std::string>()));
    if (text.empty()) return 60;
    // stoi stops at the first character it cannot use, so `used` has to match the whole length:
    // "30s" gives 30 with 2 of 3 characters used and is refused, as is "1.5". Text with no number
    // and text too large for an int both throw, which sets `used` to 0 and ends in the same error.
    size_t used = 0;
    try {
      seconds = std::stoi(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size()) throw BadValue("poll_seconds must be a number");
  } else {
    throw BadValue("poll_seconds must be a number");
  }
  // A fraction below one has been cut to 0 by now, so 0.5 gives 60 seconds just as 0 does.
  return seconds == 0 ? 60 : seconds;
}

// Accepts one text or a list; both end in parse_expected_senders, so they follow the same rules.
// In a list, null entries are skipped and a bare number or boolean is taken as its JSON text, 42
// as "42"; a nested list or object is an error.
std::vector<std::string> read_expected(const Json& raw) {
  auto it = raw.find("expected_senders");
  if (it == raw.end() || it->is_null()) return {};
  if (it->is_string()) return parse_expected_senders(it->get<std::string>());
  if (!it->is_array()) throw BadValue("expected_senders must be a list or a text");
  std::vector<std::string> items;
  for (const Json& item : *it) {
    if (item.is_null()) continue;
    if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else if (item.is_number() || item.is_boolean()) {
      items.push_back(item.dump());
    } else {
      throw BadValue("expected_senders entries must be text");
    }
  }
  return parse_expected_senders(items);
}

// Builds the record from the parsed object (all but the token).
AgentConfig config_from_json(const Json& raw) {
  // The sections are read first and compared afterwards, because what imap and graph need depends
  // on sign_in. `raw` is const, so a key is indexed here only after missing or contains has shown
  // that it exists.
  AgentConfig config;

  auto it = raw.find("base_url");
  config.base_url = resolve_base_url(it == raw.end() || it->is_null()
                                         ? std::nullopt
                                         : std::optional<std::string>(read_text(*it, "base_url")));
  // Judged after resolve_base_url, so the check sees the address that will be used, with blanks
  // trimmed and old addresses already replaced.
  if (!services::is_allowed_service_url(config.base_url)) {
    throw BadValue(
        "base_url must be an https:// address (plain http:// only for localhost or "
        "127.0.0.1), not \"" +
        config.base_url + "\"");
  }

  if (!missing(raw, "ack")) {
    std::string ack = read_text(raw["ack"], "ack");
    if (!ack.empty()) config.ack = std::move(ack);
  }
  config.poll_seconds = read_poll_seconds(raw);

  if (const Json* imap = section_of(raw, "imap")) config.imap = read_imap(*imap);
  if (const Json* graph = section_of(raw, "graph")) config.graph = read_graph(*graph);
  if (const Json* folder = section_of(raw, "folder")) config.folder = read_folder(*folder);
  if (const Json* outbound = section_of(raw, "outbound"))
    config.outbound = read_outbound(*outbound);
  if (const Json* sign_in = section_of(raw, "sign_in")) config.sign_in = read_sign_in(*sign_in);
  // A mailbox that signs in needs no password or pasted token; every other one does.
  const std::string use = config.sign_in ? config.sign_in->use : "";
  // Signing in covers one kind of mailbox: with use "mail", imap may go without password_env, but
  // a graph section in the same file still needs its token_env. Without sign_in `use` is empty and
  // neither is excused.
  if (config.imap && config.imap->password_env.empty() && use != "mail")
    throw BadValue("imap has no password_env (or sign in with sign_in)");
  if (config.graph && config.graph->token_env.empty() && use != "graph")
    throw BadValue("graph has no token_env (or sign in with sign_in)");
  // Whatever names the settings give their secret variables, child processes never see them.
  if (config.imap && !config.imap->password_env.empty())
    util::mark_secret_env(config.imap->password_env);
  if (config.graph && !config.graph->token_env.empty())
    util::mark_secret_env(config.graph->token_env);
  if (config.outbound) util::mark_secret_env(config.outbound->password_env);

  config.expected_senders = read_expected(raw);
  // An absent key is passed on as null, for which as_bool returns the default given: notifications
  // are on unless turned off, and sharing false alarms is off unless turned on.
  config.desktop_notifications =
      as_bool(raw.contains("desktop_notifications") ? raw["desktop_notifications"] : Json(), true);
  config.share_false_alarms =
      as_bool(raw.contains("share_false_alarms") ? raw["share_false_alarms"] : Json(), false);

  // An empty text is treated like a missing key and the default folder stays. load_config looks
  // for the sender token under this folder, so a change here also changes which stored secrets are
  // found.
  if (!missing(raw, "state_dir")) {
    const std::string dir = read_text(raw["state_dir"], "state_dir");
    if (!dir.empty()) config.state_dir = path_from_text(dir);
  }
  std::optional<std::string> mode;
  if (!missing(raw, "privacy_mode")) mode = read_text(raw["privacy_mode"], "privacy_mode");
  config.privacy_mode = privacy_mode::normalize_mode(mode);  // unknown modes fail as they are

  if (!missing(raw, "hold_folder")) {
    const std::string hold = read_text(raw["hold_folder"], "hold_folder");
    if (!hold.empty()) config.hold_folder = path_from_text(hold);
  }
  return config;
}

ConfigError load_error(const fs::path& path, const std::string& what) {
  return ConfigError("Cannot load " + path_to_text(path) + ": " + what);
}

}  // namespace

// ---- paths ------------------------------------------------------------------------------------

fs::path path_from_text(std::string_view utf8) {
  // Going through char8_t tells the path that the bytes are UTF-8. Built from a plain std::string,
  // Windows would read them in its narrow code page and a name such as "Müller" could point to
  // another folder.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The reverse of path_from_text: the UTF-8 bytes are copied one by one from char8_t to char, so
// paths survive a save and the next load.
std::string path_to_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path default_config_path_for(Platform platform, const EnvLookup& env) {
  if (platform == Platform::windows) {
    auto appdata = non_empty(env, "APPDATA");
    fs::path base =
        appdata ? path_from_text(*appdata) : home_dir(platform, env) / "AppData" / "Roaming";
    return base / "Orvane" / "agent.json";
  }
  auto xdg = non_empty(env, "XDG_CONFIG_HOME");
  fs::path base = xdg ? path_from_text(*xdg) : home_dir(platform, env) / ".config";
  return base / "orvane" / "agent.json";
}

// On Windows the state goes under Local, which stays on this computer, while the settings go under
// Roaming, which can follow the user's profile to another one.
fs::path default_state_dir_for(Platform platform, const EnvLookup& env) {
  if (platform == Platform::windows) {
    auto local = non_empty(env, "LOCALAPPDATA");
    fs::path base = local ? path_from_text(*local) : home_dir(platform, env) / "AppData" / "Local";
    return base / "Orvane" / "agent";
  }
  if (auto xdg = non_empty(env, "XDG_STATE_HOME")) return path_from_text(*xdg) / "orvane";
  return home_dir(platform, env) / ".local" / "state" / "orvane";
}

fs::path default_config_path() {
  return default_config_path_for(current_platform(), util::get_env);
}
fs::path default_state_dir() { return default_state_dir_for(current_platform(), util::get_env); }

// ---- small operations -------------------------------------------------------------------------

std::string default_base_url() { return services::seal_base_url(); }

// Accepts 1 to 64 ASCII letters, digits, hyphens and dots, with no leading dot and no two dots in
// a row: "contoso.onmicrosoft.com" passes, while ".x", "a..b" and "a/b" do not. The ranges are
// written out, so the result does not depend on the locale.
bool is_plain_tenant(std::string_view tenant) {
  return !tenant.empty() && tenant.size() <= 64 &&
         std::all_of(tenant.begin(), tenant.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '.';
                     }) &&
         tenant.find("..") == std::string_view::npos && tenant.front() != '.';
}

// The key must match exactly, case included. The pointer leads into PROVIDER_PRESETS, so the
// caller does not own it, and it is null for an unknown key.
const ProviderPreset* provider_preset(std::string_view key) {
  for (const ProviderPreset& preset : PROVIDER_PRESETS) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
}

// A stored password wins over the environment, so changing the variable has no effect while one is
// stored. load_config does not fill stored_password; apply_stored_secrets does.
std::string ImapSettings::password_or_empty() const {
  return stored_password.empty() ? util::get_env_or_empty(password_env) : stored_password;
}

// For callers that cannot go on without a password. A mailbox that signs in may have none, and
// this would then throw; password_or_empty gives an empty text instead.
std::string ImapSettings::password() const {
  std::string value = password_or_empty();
  if (value.empty()) {
    throw SettingsError("IMAP password missing. Set environment variable " + password_env +
                        ". Do not put the password on the command line.");
  }
  return value;
}

// Unlike the IMAP password, a missing one is no error here: the caller gets an empty text and has
// to deal with it.
std::string OutboundSettings::password() const {
  return stored_password.empty() ? util::get_env_or_empty(password_env) : stored_password;
}

// Tries stored_token, then the variable, then the secret store. Once apply_stored_secrets has
// copied the store's token into stored_token, that one wins; before that, the variable does. Pass
// the setup's own state_dir, as without it the default folder is searched.
std::string GraphSettings::token(const std::optional<fs::path>& state_dir) const {
  if (!stored_token.empty()) return stored_token;
  std::string value = util::get_env_or_empty(token_env);
  if (!value.empty()) return value;
  if (auto stored = get_secret(GRAPH_TOKEN, state_dir ? *state_dir : default_state_dir());
      stored && !stored->empty()) {
    return *stored;
  }
  throw SettingsError(
      "Microsoft Graph token missing. Sign in with Microsoft 365 in Orvane, or set " + token_env +
      ". Creating the Entra app id is a human step.");
}

// Outbound sending and sign_in are not sources: a setup with nothing else returns false.
bool AgentConfig::sources_configured() const {
  return imap.has_value() || graph.has_value() || folder.has_value();
}

// No value, a blank one and a listed legacy address all give the default, so settings files that
// still name an old address move along. The comparison is made after trimming and stripping, so
// entries in the legacy list must be in that stripped form to match.
std::string resolve_base_url(std::optional<std::string_view> value) {
  std::string url = services::strip_base_url(util::trim_space(value.value_or("")));
  if (url.empty() || std::find(LEGACY_SEAL_BASE_URLS.begin(), LEGACY_SEAL_BASE_URLS.end(), url) !=
                         LEGACY_SEAL_BASE_URLS.end()) {
    return default_base_url();
  }
  return url;
}

// Each Graph mailbox with a name counts as one, and a graph section that names none still counts
// as one. An imap section, a folder and a graph list of three names and a blank give 1 + 3 + 1 =
// 5.
int watched_source_count(const AgentConfig& config) {
  int count = 0;
  if (config.imap) ++count;
  if (config.graph) {
    int named = 0;
    for (const std::string& mailbox : config.graph->mailboxes) {
      if (!util::trim_space(mailbox).empty()) ++named;
    }
    count += named > 0 ? named : 1;
  }
  if (config.folder) ++count;
  return count;
}

// Runs on load and on save; a count equal to the limit passes. The message spells out its number,
// so it has to be changed together with MAX_WATCHED_INBOXES.
void assert_inbox_cap(const AgentConfig& config) {
  const int count = watched_source_count(config);
  if (count > MAX_WATCHED_INBOXES) {
    throw TooManyInboxes("Orvane desktop watches up to 20 named work emails. This setup has " +
                         std::to_string(count) + ".");
  }
}

bool plain_smtp_allowed(std::string_view smtp_host, bool starttls) {
  // A name other than localhost may resolve anywhere; an address is judged as written.
  return starttls || services::is_loopback_host(util::trim_space(smtp_host));
}

// Passes without error while sending is off or smtp_host is blank, so a half-filled setup can be
// saved. save_config calls this each time, so the pair is judged at the save that turns sending
// on.
void require_private_outbound(const OutboundSettings& outbound) {
  if (!outbound.enabled || util::trim_space(outbound.smtp_host).empty() ||
      plain_smtp_allowed(outbound.smtp_host, outbound.starttls))
    return;
  throw ConfigError("outbound.starttls is off for " + util::trim_space(outbound.smtp_host) +
                    ": the SMTP password and every sealed message would cross the network in "
                    "clear. Plain SMTP goes only to this computer (localhost, 127.0.0.1, ::1); "
                    "turn starttls on for any other server.");
}

// Only null gives the default; an empty text is false even where the default is true. Text is
// false when blank or one of the four words below, whatever its case, and true otherwise, so " Off
// " is false but "nope" is true. Zero and an empty list or object are false.
bool as_bool(const Json& value, bool default_value) {
  if (value.is_null()) return default_value;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string text = util::lower_text(util::trim_space(value.get<std::string>()));
    return !(text.empty() || text == "0" || text == "no" || text == "off" || text == "false");
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// The value comes first here but the name comes first in put_secret. Both are texts, so swapping
// them would still compile and file the secret under the wrong name.
void write_secret(const std::string& value, const std::optional<fs::path>& state_dir,
                  const std::string& name) {
  put_secret(name, value, state_dir ? *state_dir : default_state_dir());
}

// Needs config.state_dir to be set already, as the secrets are looked up under it. Passwords and
// the Graph token are overwritten even when the store has none; they are then empty, and the
// environment variable counts again.
void apply_stored_secrets(AgentConfig& config) {
  auto stored = [&](const char* name) -> std::string {
    return get_secret(name, config.state_dir).value_or("");
  };
  if (config.imap) config.imap->stored_password = stored(IMAP_SECRET);
  if (config.outbound) config.outbound->stored_password = stored(SMTP_SECRET);
  if (config.graph) config.graph->stored_token = stored(GRAPH_TOKEN);

  // Unlike the passwords above, a token already in the record survives an empty store; the
  // environment is asked only when there is none at all.
  const std::string token = stored(TOKEN_SECRET);
  if (!token.empty()) {
    config.token = token;
  } else if (config.token.empty()) {
    config.token = util::get_env_or_empty(TOKEN_ENV);
  }
}

// ---- load and save ----------------------------------------------------------------------------

Json config_to_json(const AgentConfig& config) {
  // Built from the record alone, so a key in the old file that config_from_json does not read is
  // gone after a save. For secrets kept outside the file, only the names of their environment
  // variables are written.
  Json out = Json::object();
  out["base_url"] = config.base_url;
  out["ack"] = config.ack;
  out["poll_seconds"] = config.poll_seconds;
  out["desktop_notifications"] = config.desktop_notifications;
  // Written only once given, so settings files without the consent stay as they were.
  if (config.share_false_alarms) out["share_false_alarms"] = true;
  out["state_dir"] = path_to_text(config.state_dir);
  out["privacy_mode"] = privacy_mode::normalize_mode(config.privacy_mode);
  if (config.hold_folder && !config.hold_folder->empty()) {
    out["hold_folder"] = path_to_text(*config.hold_folder);
  }
  if (const auto& imap = config.imap) {
    out["imap"] =
        Json{{"host", imap->host}, {"user", imap->user},       {"password_env", imap->password_env},
             {"port", imap->port}, {"mailbox", imap->mailbox}, {"ssl", imap->ssl}};
  }
  if (const auto& graph = config.graph) {
    out["graph"] = Json{{"token_env", graph->token_env},
                        {"folder", graph->folder},
                        {"mailboxes", Json(graph->mailboxes)}};
  }
  if (const auto& folder = config.folder) {
    out["folder"] =
        Json{{"inbox", path_to_text(folder->inbox)}, {"reports", path_to_text(folder->reports)}};
  }
  if (const auto& outbound = config.outbound) {
    out["outbound"] =
        Json{{"enabled", outbound->enabled},           {"listen_host", outbound->listen_host},
             {"listen_port", outbound->listen_port},   {"smtp_host", outbound->smtp_host},
             {"smtp_port", outbound->smtp_port},       {"smtp_user", outbound->smtp_user},
             {"password_env", outbound->password_env}, {"starttls", outbound->starttls}};
  }
  if (const auto& sign_in = config.sign_in) {
    // Never a token: those are in the secret store.
    out["sign_in"] =
        Json{{"provider", sign_in->provider},   {"tenant", sign_in->tenant},
             {"client_id", sign_in->client_id}, {"client_secret", sign_in->client_secret},
             {"account", sign_in->account},     {"use", sign_in->use}};
  }
  if (!config.expected_senders.empty()) out["expected_senders"] = Json(config.expected_senders);
  return out;
}

// With no file, or a folder in its place, the defaults are returned at once, before the token
// lookup at the end; apply_stored_secrets can still fill the token in. Other trouble with the file
// throws, so a file that cannot be read is not mistaken for an empty setup.
AgentConfig load_config(const std::optional<fs::path>& path_in, StoredSecrets stored_secrets) {
  const fs::path path = path_in ? *path_in : default_config_path();
  AgentConfig config;
  // The settings are the user's own: damage is refused with its reason, never set aside.
  const util::StateText text = util::read_state(path);
  switch (text.status) {
    case util::StateText::Status::missing:
      return config;
    case util::StateText::Status::damaged:
      // A folder or a device in its place holds no settings: the defaults, as for none. A link
      // (never followed) or a file past the cap is refused with its reason.
      if (text.kind == util::FileStamp::Kind::directory ||
          text.kind == util::FileStamp::Kind::other)
        return config;
      throw load_error(path, text.reason);
    case util::StateText::Status::unreadable:
      throw load_error(path, "the file cannot be read");
    case util::StateText::Status::read:
      break;
  }
  Json raw;
  try {
    raw = util::parse_json(text.bytes);
  } catch (const util::JsonTextError& e) {
    throw load_error(path, std::string("not valid JSON (") + e.what() + ")");
  }
  // A list or a bare text is valid JSON, but looking up keys in it finds nothing, so without this
  // check a file holding [] would load as a setup full of defaults.
  if (!raw.is_object()) throw load_error(path, "the file must hold one JSON object");
  // Only BadValue gets the file's name added here; other errors from config_from_json pass through
  // unchanged.
  try {
    config = config_from_json(raw);
  } catch (const BadValue& e) {
    throw load_error(path, e.what());
  }

  // Older versions kept the sender token in this file. Move it into the secret store first and
  // only then rewrite the file, so a failing store never loses the token.
  if (auto it = raw.find("token");
      it != raw.end() && it->is_string() && !it->get<std::string>().empty()) {
    put_secret(TOKEN_SECRET, it->get<std::string>(), config.state_dir);
    raw.erase("token");
    // `raw` is written back, not config_to_json(config), so the user's file loses the token and
    // nothing else: keys that are not read here stay, and no defaults are added.
    util::write_state(path, util::dump_indented(raw) + "\n");
  }

  // A stored token wins over the environment variable. When the caller asks not to read the store,
  // the token comes from the environment alone.
  const std::string stored = stored_secrets == StoredSecrets::read
                                 ? get_secret(TOKEN_SECRET, config.state_dir).value_or("")
                                 : std::string();
  config.token = !stored.empty() ? stored : util::get_env_or_empty(TOKEN_ENV);

  // Comes last, so a file with too many inboxes has had its old token moved to the store before it
  // is refused. The TooManyInboxes error goes out as it is, without the "Cannot load" text.
  assert_inbox_cap(config);
  return config;
}

// Returns the path written. An empty token is not stored, so saving a record without one leaves
// the token in the store alone.
fs::path save_config(const AgentConfig& config, const std::optional<fs::path>& path_in) {
  const fs::path path = path_in ? *path_in : default_config_path();
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Built before the store or the file is touched, so a failure here leaves both as they were.
  const Json object = config_to_json(config);

  // The token is stored even when the save is then refused, so a setup that must be trimmed
  // does not cost the user their sign-in.
  if (!config.token.empty()) put_secret(TOKEN_SECRET, config.token, config.state_dir);

  // These checks throw before write_state is reached, so a refused setup leaves the settings file
  // on disk unchanged.
  assert_inbox_cap(config);
  if (config.outbound) require_private_outbound(*config.outbound);
  // A file we would refuse to load is not written either.
  services::require_allowed_service_url(config.base_url, "base_url");
  util::write_state(path, util::dump_indented(object) + "\n");
  return path;
}

// Written out by hand, so it does not follow changes to the readers: the imap keys must stay among
// those read_imap knows, or the example itself would be refused. password_env and token_env hold
// the names of variables, not the secrets.
Json example_config() {
  return Json{
      {"base_url", default_base_url()},
      {"poll_seconds", 60},
      {"imap", Json{{"host", "outlook.office365.com"},
                    {"port", 993},
                    {"user", "accounts-payable@yourcompany.example"},
                    {"password_env", PASSWORD_ENV},
                    {"mailbox", "INBOX"},
                    {"ssl", true}}},
      {"graph", Json{{"token_env", "ORVANE_GRAPH_TOKEN"},
                     {"folder", "inbox"},
                     {"mailboxes", Json::array({"accounts-payable@yourcompany.example",
                                                "treasury@yourcompany.example"})}}},
      {"expected_senders", Json::array({"billing@vendor.example", "@trusted-supplier.example"})},
  };
}

}  // namespace orvane::agent
