// The secret store: passwords and tokens live here, never in agent.json. Three backends: an
// owner-only file in the state directory, a DPAPI-protected file (Windows), or the OS
// credential store (service "orvane-agent", account = the secret's name).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/settings/error.hpp"

namespace orvane::agent {

inline constexpr const char* TOKEN_SECRET = "api.token";
inline constexpr const char* IMAP_SECRET = "imap.password";
inline constexpr const char* SMTP_SECRET = "smtp.password";
inline constexpr const char* GRAPH_TOKEN = "graph.token";
inline constexpr const char* GRAPH_REFRESH = "graph.refresh";
// The OAuth 2.0 refresh token of the settings' `sign_in`.
inline constexpr const char* OAUTH_REFRESH_SECRET = "oauth.refresh_token";

inline constexpr const char* KEYRING_SERVICE = "orvane-agent";
inline constexpr const char* SECRET_BACKEND_ENV = "ORVANE_SECRET_BACKEND";

// An operating-system call behind the store failed (DPAPI). what() is the fixed message
// ("CryptProtectData failed", "CryptUnprotectData failed"); code is the system's error number.
struct SecretOsError : SettingsError {
  explicit SecretOsError(const std::string& message, long error_code = 0)
      : SettingsError(message), code(error_code) {}
  long code;
};

// "file", "dpapi" or "keyring" (or whatever ORVANE_SECRET_BACKEND forces). The automatic choice
// is made once per process and session: a Secret Service that exists counts even while it is
// slow or gone (its operations then fail), and "file" means this session has no store at all.
std::string secret_backend();

// Stores value under name, replacing an earlier value. Throws on an unknown backend and passes
// file-system and credential-store errors through. Both calls refuse the automatic file backend
// for a state folder whose secrets were kept in the credential store.
void put_secret(const std::string& name, const std::string& value,
                const std::filesystem::path& state_dir);

// The stored text, or nothing when none is stored (a blank file counts as none).
std::optional<std::string> get_secret(const std::string& name,
                                      const std::filesystem::path& state_dir);

// One line of non-secret inventory for diagnostics: "<backend> <state_dir>".
std::string dump_debug_names(const std::filesystem::path& state_dir);

}  // namespace orvane::agent
