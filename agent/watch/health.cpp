/*
 * Turns an exception from a mail source into the fixed login notice or nothing, going by its
 * dynamic type first and then by the code or status it carries.
 */
#include "agent/watch/health.hpp"

#include <string>

#include "agent/oauth/token_endpoint.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/imap_source.hpp"

namespace orvane::agent {

Alert login_expired_alert() {
  return Alert{"alert", std::string(LOGIN_EXPIRED_TITLE), std::string(LOGIN_EXPIRED_BODY)};
}

std::optional<Alert> classify_source_error(const std::exception& error) {
  bool expired = false;
  if (const auto* sign_in = dynamic_cast<const oauth::OAuthError*>(&error)) {
    expired = sign_in->code() == "invalid_grant";
  } else if (dynamic_cast<const ImapTokenRejected*>(&error) != nullptr) {
    expired = true;
  } else if (const auto* login = dynamic_cast<const ImapLoginRefused*>(&error)) {
    // Exact comparison is enough because imap::response_code upper-cases the code: "NO [expired]
    // ..." arrives here as "EXPIRED".
    expired = login->response_code == "EXPIRED" || login->response_code == "UNAUTHORIZED";
  } else if (const auto* graph = dynamic_cast<const GraphHttpError*>(&error)) {
    // Listings and message downloads both throw this type, so a 401 from either counts; a 429 does
    // not.
    expired = graph->status == 401;
  }
  if (expired) return login_expired_alert();
  return std::nullopt;
}

}  // namespace orvane::agent
