/*
 * Shared plumbing for the route handlers: reading JSON bodies and bearer tokens, writing JSON or
 * HTML answers, and logging. The reading helpers refuse bad input by throwing ApiError, so they
 * belong inside a body wrapped by guarded, which turns the exception into an answer. Errors leave
 * through send_error and then send_json, which gives them one shape.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "agent/util/encoding.hpp"
#include "agent/util/markup.hpp"
#include "agent/util/text.hpp"
#include "routes.hpp"
#include "seal_crypto.hpp"

namespace orvane::standin {

namespace util = agent::util;

httplib::Server::Handler guarded(RouteBody body) {
  return [body = std::move(body)](const httplib::Request& request, httplib::Response& response) {
    try {
      body(request, response);
    } catch (const ApiError& e) {
      send_error(response, e.status, e.what());
    } catch (const StateError& e) {
      // Unlike an ApiError, which is the client's to mend, this failure and the next kind are also
      // logged.
      log_line(e.what());
      send_error(response, 500, e.what());
    } catch (const std::exception& e) {
      log_line(request.method + " " + request.path + " failed: " + e.what());
      send_error(response, 500, std::string("Internal error: ") + e.what());
    }
  };
}

void log_line(const std::string& text) {
  const std::string line = "orvane-standin: " + text + "\n";
  // Never deleted, so a thread that still logs while the process exits finds the mutex alive.
  static std::mutex* const writing = new std::mutex;
  std::lock_guard lock(*writing);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(util::dump_line(body), "application/json");
}

// The body written here also keeps main's error handler from replacing the message, as that one
// fills only empty bodies.
void send_error(httplib::Response& response, int status, const std::string& message) {
  send_json(response, status, Json{{"error", message}});
}

// The title is escaped, but body_html goes in as it is, so the caller must escape any text it puts
// there.
void send_html(httplib::Response& response, const std::string& title,
               const std::string& body_html) {
  // A page with another status must set it after this call, as the sign-in pages do for 400 and
  // 404.
  response.status = 200;
  response.set_content(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
          util::markup_escape(title, true) + "</title></head>\n<body>\n<h1>" +
          util::markup_escape(title, true) + "</h1>\n" + body_html +
          "\n<p><small>Local stand-in of the Orvane hosted services.</small></p>\n</body></html>\n",
      "text/html; charset=utf-8");
}

Json body_object(const httplib::Request& request) {
  Json body;
  try {
    body = util::parse_json(request.body);
  } catch (const std::exception&) {
    throw ApiError(400, "The request body is not JSON.");
  }
  // A body such as [1] parses, yet has no members to look up.
  if (!body.is_object()) throw ApiError(400, "The request body must be a JSON object.");
  return body;
}

std::string required_text(const Json& body, const std::string& key) {
  auto it = body.find(key);
  // An empty string passes; null does not.
  if (it == body.end() || !it->is_string())
    throw ApiError(400, "\"" + key + "\" is required and must be text.");
  return it->get<std::string>();
}

std::string optional_text(const Json& body, const std::string& key, const std::string& fallback) {
  auto it = body.find(key);
  // Text that is present but empty is returned as it is, not replaced by the fallback.
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw ApiError(400, "\"" + key + "\" must be text.");
  return it->get<std::string>();
}

std::string base64_member(const Json& body, const std::string& key) {
  const std::string text = required_text(body, key);
  try {
    return util::base64_decode(text);
  } catch (const util::EncodingError&) {
    throw ApiError(400, "\"" + key + "\" is not valid standard Base64.");
  }
}

std::string bearer_token(const httplib::Request& request) {
  const std::string header = util::trim_ascii(request.get_header_value("Authorization"));
  // The scheme matches in any letter case. A bare "Bearer " was trimmed to six characters above,
  // so it counts as no token.
  if (header.size() < 7 || util::ascii_lower(header.substr(0, 7)) != "bearer ") return "";
  return util::trim_ascii(std::string_view(header).substr(7));
}

std::string require_token(const httplib::Request& request, const StateStore& store) {
  const std::string token = bearer_token(request);
  if (token.empty())
    throw ApiError(401, "A sender API token is required (Authorization: Bearer ...).");
  // The state is loaded for each request; a failure to load passes through to guarded and becomes
  // a 500, not a 401.
  if (!token_accepted(store.load(), token))
    throw ApiError(401, "The sender token is not accepted.");
  return token;
}

}  // namespace orvane::standin
