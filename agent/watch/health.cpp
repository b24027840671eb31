#include "agent/watch/health.hpp"

#include <string>

namespace orvane::agent {

Alert login_expired_alert() {
  return Alert{"alert", std::string(LOGIN_EXPIRED_TITLE), std::string(LOGIN_EXPIRED_BODY)};
}

std::optional<Alert> classify_source_error(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("unauthorized") != std::string::npos ||
      lower.find("invalid_grant") != std::string::npos) {
    return login_expired_alert();
  }
  // "401" as a number of its own ("HTTP 401: ...", "Graph HTTP 401"): error texts also carry
  // ports and sizes such as "mail.example:14010", which say nothing about a login.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (auto at = lower.find("401"); at != std::string::npos; at = lower.find("401", at + 1)) {
    bool before = at > 0 && digit(lower[at - 1]);
    bool after = at + 3 < lower.size() && digit(lower[at + 3]);
    if (!before && !after) return login_expired_alert();
  }
  return std::nullopt;
}

std::optional<Alert> classify_source_error(const std::exception& error) {
  return classify_source_error(std::string_view(error.what()));
}

}  // namespace orvane::agent
