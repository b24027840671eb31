// The feedback sender: a note from the desktop's feedback window to the maker's feedback
// endpoint. No sender token and no acknowledgement header travel with it. It never throws; the
// window shows what comes back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr const char* FEEDBACK_FAILED = "Could not send.";

// ORVANE_FEEDBACK_URL (trimmed; blank means unset), else the built-in address, with the
// endpoint's path "/api/v1/feedback" appended unless the address already ends with it: the
// override may name the endpoint itself or just the host it lives on. Throws
// services::ServiceUrlError for an override that is neither https:// nor loopback http://.
std::string feedback_url();

// type (trimmed, lower case), content, subject, reply_to (trimmed), in that order.
util::Json feedback_body(std::string_view kind, std::string_view content, std::string_view subject,
                         std::string_view reply_to);

// POSTs the note. Returns the endpoint's JSON object with http_status added; for an HTTP error
// status whose body is not a JSON object, {"error": "Could not send.", "http_status": status};
// for anything else that goes wrong, {"accepted": false, "error": "Could not send.",
// "http_status": 0}.
util::Json send_feedback(std::string_view kind, std::string_view content,
                         std::string_view subject = "", std::string_view reply_to = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) noexcept;

inline constexpr const char* FALSE_ALARM_FEEDBACK_TYPE = "false_alarm";

// A user's "not fraud" judgement, sent only with their consent: the rule and the sender's domain,
// nothing else (no address, subject or text of the message). Answers as send_feedback.
util::Json send_false_alarm_feedback(
    std::string_view rule, std::string_view sender_domain,
    std::chrono::milliseconds timeout = std::chrono::seconds(20)) noexcept;

}  // namespace orvane::agent
