/*
 * Picks the sender token from the config value first and the environment second;
 * require_sender_token builds on that choice and turns an empty result into an exception that
 * carries the sign-up instructions.
 */
#include "agent/settings/enrollment.hpp"

#include "agent/settings/expected.hpp"
#include "agent/util/env.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

EnrollmentRequired::EnrollmentRequired()
    : SettingsError(
          std::string("Sign up first. Recipients do not install. Get a sender token at ") +
          SIGNUP_URL + " then set ORVANE_API_TOKEN or paste it in the desktop window.") {}

std::string sender_token(std::optional<std::string_view> config_token) {
  std::string token(util::trim_space(config_token.value_or("")));
  // A config token of blanks only counts as absent, so the environment is still consulted.
  if (!token.empty()) return token;
  return std::string(util::trim_space(util::get_env_or_empty(TOKEN_ENV)));
}

std::string require_sender_token(std::optional<std::string_view> config_token) {
  std::string token = sender_token(config_token);
  if (token.empty()) throw EnrollmentRequired();
  return token;
}

}  // namespace orvane::agent
