// Sending a finished message through Microsoft Graph's send-mail call as MIME, so Graph passes
// the exact bytes on instead of rebuilding the letter (which would break its seal).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/autoseal/error.hpp"

namespace orvane::agent {

// Microsoft Graph v1.0 send-mail with the built-in Graph address; graph_send_url() honours
// ORVANE_GRAPH_URL.
inline constexpr const char* GRAPH_SEND_URL = "https://graph.microsoft.com/v1.0/me/sendMail";
inline constexpr const char* GRAPH_SEND_PATH = "/me/sendMail";  // after the Graph base (…/v1.0)
inline constexpr std::chrono::seconds GRAPH_SEND_TIMEOUT{45};

inline constexpr std::string_view GRAPH_TOKEN_MISSING = "Microsoft Graph token missing.";
inline constexpr std::string_view NO_MESSAGE_TO_SEND = "No message to send.";

// Graph refused the message: "Graph send HTTP <status> <first 300 characters of the body>".
struct GraphSendError : AutosealError {
  GraphSendError(const std::string& message, long status_code)
      : AutosealError(message), status(status_code) {}
  long status;
};

// services::graph_base_url() + GRAPH_SEND_PATH.
std::string graph_send_url();

// Posts the complete MIME message, standard Base64, as text/plain. std::invalid_argument for a
// blank token or an empty message; GraphSendError for an error status; util::HttpError for a
// transport failure.
void send_mime(std::string_view token, std::string_view raw);

}  // namespace orvane::agent
