// The one way to read and write the process environment. The settings copy stored secrets into
// environment variables that other threads read at the same time, so every access goes through
// one lock here. Child processes are given an environment without those secret variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::agent::util {

// The variable's value; nothing when it is unset. (Set-but-empty gives "".)
std::optional<std::string> get_env(const std::string& name);

// The value, or "" when unset.
std::string get_env_or_empty(const std::string& name);

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Sets a variable that carries a secret; it is then kept out of child environments.
void set_secret_env(const std::string& name, const std::string& value);

// Marks a variable as carrying a secret without setting it: the settings name their own
// variables for passwords and tokens (password_env, token_env), whatever those names are.
void mark_secret_env(const std::string& name);

// Whether the variable is one that child processes must not see: the fixed secret variables
// (ORVANE_API_TOKEN, ORVANE_IMAP_PASSWORD, ORVANE_SMTP_PASSWORD, ORVANE_GRAPH_TOKEN,
// ORVANE_GMAIL_APP_PASSWORD) and every name given to set_secret_env.
bool is_secret_env(const std::string& name);

// The current environment as "NAME=value" entries, less the secret variables.
std::vector<std::string> child_environment();

}  // namespace orvane::agent::util
