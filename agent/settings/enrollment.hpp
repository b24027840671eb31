// The sender token: what signs the user in to the seal service.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/settings/error.hpp"

namespace orvane::agent {

// The account service's sign-up page (built-in account host + "/pricing").
inline constexpr const char* SIGNUP_URL = "https://account.orvane.example/pricing";
inline constexpr const char* TOKEN_ENV = "ORVANE_API_TOKEN";

// No sender token is available; what() tells the user where to get one.
struct EnrollmentRequired : SettingsError {
  EnrollmentRequired();
};

// The given token trimmed; when that is empty, the trimmed ORVANE_API_TOKEN; else "".
std::string sender_token(std::optional<std::string_view> config_token = std::nullopt);

// sender_token(config_token), or throws EnrollmentRequired when it is empty.
std::string require_sender_token(std::optional<std::string_view> config_token = std::nullopt);

}  // namespace orvane::agent
