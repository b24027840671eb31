#include "agent/runtime/messages.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "agent/hosted/client.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls_stream.hpp"

namespace orvane::desktop {
namespace {

std::string upper_of(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool contains(const std::string& upper, const char* needle) {
  return upper.find(needle) != std::string::npos;
}

// "Operation timed out after 45003 milliseconds ..." -> 45; nothing when the text names no time.
std::optional<long> timed_out_seconds(std::string_view text) {
  static constexpr std::string_view marker = "timed out after ";
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + marker.size();
  long ms = 0;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && ms < 100000000) {
    ms = ms * 10 + (text[i++] - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return (ms + 500) / 1000;
}

std::string transport_failure(const std::string& service, std::string_view detail) {
  const std::string upper = upper_of(detail);
  if (contains(upper, "TIMED OUT") || contains(upper, "TIMEOUT")) {
    if (const std::optional<long> seconds = timed_out_seconds(detail)) {
      return service + " did not answer within " + std::to_string(*seconds) + " s.";
    }
    return service + " did not answer in time.";
  }
  if (contains(upper, "RESOLVE")) {
    return service +
           " could not be found: this computer could not look up its address. Check the internet "
           "connection.";
  }
  if (contains(upper, "SSL") || contains(upper, "CERTIFICATE") || contains(upper, "TLS")) {
    return service +
           " could not be reached securely: its certificate or secure connection was not accepted.";
  }
  return service + " could not be reached. Check the internet connection.";
}

std::string service_answer(long status) {
  if (status == 401 || status == 403) {
    return "The seal service refused the Orvane token. Click Orvane Token, paste a current sender "
           "token, then Save "
           "this company inbox.";
  }
  if (status == 429)
    return "The seal service is busy right now. Orvane tries again at the next check.";
  if (status >= 500) {
    return "The seal service had a problem (HTTP " + std::to_string(status) +
           "). Orvane tries again at the next check.";
  }
  return "The seal service refused the check (HTTP " + std::to_string(status) + ").";
}

std::optional<std::string> stored_mailbox_host() {
  try {
    const agent::AgentConfig config = agent::load_config();
    if (config.imap) return config.imap->host;
  } catch (...) {
    // Settings that cannot be read name no host; the plain wording is used.
  }
  return std::nullopt;
}

bool is_login_refusal(const std::string& upper) {
  return contains(upper, "AUTHENTICATIONFAILED") || contains(upper, "INVALID CREDENTIALS") ||
         contains(upper, "IMAP LOGIN FAILED");
}

}  // namespace

bool is_gmail_host(std::string_view host) {
  std::string lower = agent::util::ascii_lower(agent::util::trim_space(host));
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  for (const std::string_view domain : {"gmail.com", "googlemail.com", "google.com"}) {
    if (lower == domain) return true;
    if (lower.size() > domain.size() &&
        lower.compare(lower.size() - domain.size(), domain.size(), domain) == 0 &&
        lower[lower.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string human_error(std::string_view message, const ErrorContext& context) {
  std::string text = agent::util::utf8_with_replacement(message);
  const std::string upper = upper_of(text);
  if (is_login_refusal(upper)) {
    const bool gmail = context.mailbox_host && is_gmail_host(*context.mailbox_host);
    return gmail ? GMAIL_APP_PASSWORD_HINT : MAILBOX_PASSWORD_REFUSED;
  }
  if (contains(upper, "IMAP PORT MUST BE BETWEEN")) {
    return "The mailbox server's port in the settings must be a number from 1 to 65535. Fix the "
           "Host field (host or "
           "host:port), then Save this company inbox.";
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string human_error(const std::exception& error, const ErrorContext& context) {
  if (dynamic_cast<const agent::util::HttpError*>(&error) != nullptr) {
    return transport_failure(context.service, agent::util::utf8_with_replacement(error.what()));
  }
  if (const auto* answer = dynamic_cast<const agent::OrvaneClientError*>(&error)) {
    return service_answer(answer->status);
  }
  ErrorContext full = context;
  if (!full.mailbox_host && is_login_refusal(upper_of(error.what())))
    full.mailbox_host = stored_mailbox_host();
  if (const auto* stream = dynamic_cast<const agent::util::StreamError*>(&error)) {
    const std::string detail = agent::util::utf8_with_replacement(stream->what());
    const std::string where =
        "The mailbox server" + (full.mailbox_host ? " " + *full.mailbox_host : std::string());
    return transport_failure(where, detail);
  }
  return human_error(std::string_view(error.what()), full);
}

}  // namespace orvane::desktop
