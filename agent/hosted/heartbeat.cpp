/*
 * Talks to the account service with two HTTP calls: a POST that reports on one mailbox and a GET
 * that reads the list of mailboxes, both with the token in a Bearer header. Both addresses start
 * from account_service_url, which throws for a base that is refused; as the sending functions
 * build them inside their try blocks, a refusal ends as an empty answer like a network failure.
 * Replies are checked for status and shape before they are handed on, so callers get well-formed
 * JSON or nothing.
 */
#include "agent/hosted/heartbeat.hpp"

#include <chrono>

#include "agent/settings/services.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

constexpr std::chrono::seconds kAccountTimeout{12};

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

}  // namespace

// The optional itself is tested, not its text, so a present but empty string still counts as given
// and does not fall through to the built-in lookup. The check runs on the stripped base, the same
// text that is returned.
std::string account_service_url(const std::optional<std::string>& account_url) {
  if (account_url) {
    std::string base = services::strip_base_url(*account_url);
    services::require_allowed_service_url(base, "The account service address");
    return base;
  }
  return services::account_base_url();
}

std::string heartbeat_url(const std::optional<std::string>& account_url) {
  return services::join_url(account_service_url(account_url), services::HEARTBEAT_PATH);
}

std::string roster_url(const std::optional<std::string>& account_url) {
  return services::join_url(account_service_url(account_url), services::ROSTER_PATH);
}

util::Json heartbeat_body(std::string_view mailbox, std::string_view status,
                          std::string_view app_version) {
  util::Json body{{"mailbox", std::string(mailbox)}, {"status", std::string(status)}};
  if (!app_version.empty())
    body["app_version"] = util::first_chars(app_version, MAX_HEARTBEAT_VERSION_CHARS);
  return body;
}

util::Json post_heartbeat(std::string_view token, std::string_view mailbox, std::string_view status,
                          std::string_view app_version,
                          const std::optional<std::string>& account_url) noexcept {
  try {
    if (token.empty() || mailbox.find('@') == std::string_view::npos) return util::Json::object();
    util::HttpRequest request;
    request.method = "POST";
    request.url = heartbeat_url(account_url);
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"Authorization", bearer(token)}};
    request.body = util::dump_line(heartbeat_body(mailbox, status, app_version));
    request.timeout = kAccountTimeout;
    const util::HttpResponse response = util::http_request(request);
    // A success without content, such as a 204, ends here and never reaches the parser.
    if (response.status < 200 || response.status >= 300 || response.body.empty())
      return util::Json::object();
    util::Json answer = util::parse_json(response.body);
    // Valid JSON of another kind, such as an array or a number, is dropped so that callers can
    // look up keys directly.
    return answer.is_object() ? answer : util::Json::object();
  } catch (...) {
    // Network, status, time-out, JSON: the heartbeat is best effort by design.
    return util::Json::object();
  }
}

std::vector<util::Json> roster_rows(const util::Json& answer) {
  std::vector<util::Json> rows;
  if (!answer.is_object()) return rows;
  const auto list = answer.find("mailboxes");
  if (list == answer.end() || !list->is_array()) return rows;
  for (const util::Json& item : *list) {
    if (!item.is_object()) continue;
    const auto mailbox = item.find("mailbox");
    // The type test must come before get, which throws when the value is not text; one odd entry
    // would then cost the whole list.
    if (mailbox == item.end() || !mailbox->is_string() ||
        mailbox->get<std::string>().find('@') == std::string::npos) {
      continue;
    }
    util::Json row = util::Json::object();
    for (const char* key : {"mailbox", "mode", "status", "last_seen"}) {
      const auto it = item.find(key);
      row[key] = it != item.end() ? *it : util::Json(nullptr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<util::Json> fetch_roster(std::string_view token,
                                     const std::optional<std::string>& account_url) noexcept {
  try {
    if (token.empty()) return {};
    util::HttpRequest request;
    request.method = "GET";
    request.url = roster_url(account_url);
    request.headers = {{"Accept", "application/json"}, {"Authorization", bearer(token)}};
    request.timeout = kAccountTimeout;
    const util::HttpResponse response = util::http_request(request);
    if (response.status < 200 || response.status >= 300) return {};
    return roster_rows(util::parse_json(response.body));
  } catch (...) {
    // An empty list can therefore mean no mailboxes, no token or a failed call; the caller cannot
    // tell them apart.
    return {};
  }
}

}  // namespace orvane::agent
