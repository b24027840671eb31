// The stand-in's HTTP routes, one file per hosted service, and the small helpers they share.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "seal_service.hpp"
#include "state_store.hpp"

namespace orvane::standin {

// The acknowledgement version every sign request must carry.
inline constexpr std::string_view kAckVersion = "ihaoh-vvbbwnyhcz-6445-21-01";

struct ServerContext {
  StateStore& store;
  SealService& seal;
  std::string base_url;  // http://127.0.0.1:<port>, for absolute links on the pages
};

void add_seal_routes(httplib::Server& server, ServerContext& context);
void add_account_routes(httplib::Server& server, ServerContext& context);
void add_page_routes(httplib::Server& server, ServerContext& context);
// The Microsoft and Google sign-in endpoints (routes_oauth.cpp).
void add_oauth_routes(httplib::Server& server, ServerContext& context);

// --- helpers shared by the route files ---

using RouteBody = std::function<void(const httplib::Request&, httplib::Response&)>;

// Wraps a route so that no failure escapes: ApiError keeps its status, a broken state.json and
// anything else unexpected become 500; every error is a JSON object with `error`.
httplib::Server::Handler guarded(RouteBody body);

void send_json(httplib::Response& response, int status, const Json& body);

// One line of the stand-in's log on standard error, "orvane-standin: " in front: written whole in
// one piece, so lines of requests served at the same time never run into each other.
void log_line(const std::string& text);
void send_error(httplib::Response& response, int status, const std::string& message);
void send_html(httplib::Response& response, const std::string& title, const std::string& body_html);

// The request body as a JSON object; ApiError 400 otherwise.
Json body_object(const httplib::Request& request);
// A member that must be text; ApiError 400 naming it otherwise.
std::string required_text(const Json& body, const std::string& key);
// An optional text member: `fallback` when missing or null, ApiError 400 when of another type.
std::string optional_text(const Json& body, const std::string& key,
                          const std::string& fallback = "");
// Strict standard Base64 of a text member; ApiError 400 naming it when it does not decode.
std::string base64_member(const Json& body, const std::string& key);

// The token of an "Authorization: Bearer …" header, trimmed; empty when there is none.
std::string bearer_token(const httplib::Request& request);
// ApiError 401 unless the request's bearer token is accepted by the current state.
std::string require_token(const httplib::Request& request, const StateStore& store);

}  // namespace orvane::standin
