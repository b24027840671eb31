/*
 * Turns a note into a JSON POST and its outcome into one JSON object the caller can show.
 * send_feedback builds the address and body, sends them and adds the HTTP status to the answer;
 * send_false_alarm_feedback packs its two values as JSON text and takes the same path. Both are
 * noexcept, so their catch-all handlers turn a refused address or a transport failure into the
 * failed() object.
 */
#include "agent/hosted/feedback.hpp"

#include <optional>

#include "agent/settings/services.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

util::Json failed() {
  return util::Json{{"accepted", false}, {"error", FEEDBACK_FAILED}, {"http_status", 0}};
}

// The size test comes first: with a tail longer than the text the subtraction would wrap around
// and substr would throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A JSON object parsed from the body, or nothing.
std::optional<util::Json> object_from(const std::string& body) {
  try {
    util::Json parsed = util::parse_json(body);
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::string feedback_url() {
  const std::string base = services::feedback_base_url();
  if (ends_with(base, services::FEEDBACK_PATH)) return base;
  return services::join_url(base, services::FEEDBACK_PATH);
}

util::Json feedback_body(std::string_view kind, std::string_view content, std::string_view subject,
                         std::string_view reply_to) {
  return util::Json{{"type", util::ascii_lower(util::trim_space(kind))},
                    {"content", util::trim_space(content)},
                    {"subject", util::trim_space(subject)},
                    {"reply_to", util::trim_space(reply_to)}};
}

util::Json send_feedback(std::string_view kind, std::string_view content, std::string_view subject,
                         std::string_view reply_to, std::chrono::milliseconds timeout) noexcept {
  try {
    util::HttpRequest request;
    request.method = "POST";
    request.url = feedback_url();
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = util::dump_line(feedback_body(kind, content, subject, reply_to));
    request.timeout = timeout;
    const util::HttpResponse response = util::http_request(request);
    std::optional<util::Json> answer = object_from(response.body);
    // A 2xx answer counts only with a JSON object as its body; without one the real status is
    // dropped and failed() reports 0. Under other statuses the service's own object is kept, so
    // its error text reaches the caller.
    if (response.status >= 200 && response.status < 300) {
      if (!answer) return failed();
    } else if (!answer) {
      answer = util::Json{{"error", FEEDBACK_FAILED}};
    }
    (*answer)["http_status"] = response.status;
    return *answer;
  } catch (...) {
    return failed();
  }
}

util::Json send_false_alarm_feedback(std::string_view rule, std::string_view sender_domain,
                                     std::chrono::milliseconds timeout) noexcept {
  try {
    const util::Json content{{"rule", rule}, {"sender_domain", sender_domain}};
    // The content field is a string, so the rule and domain travel as JSON text inside the JSON
    // body.
    return send_feedback(FALSE_ALARM_FEEDBACK_TYPE, util::dump_line(content), "", "", timeout);
  } catch (...) {
    return failed();
  }
}

}  // namespace orvane::agent
