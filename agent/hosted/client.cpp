#include "agent/hosted/client.hpp"

#include <utility>

#include "agent/settings/privacy_mode.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// The token and the message bytes travel on these calls, so they go over HTTPS, or plain HTTP
// only to this machine.
std::string endpoint(std::string_view base_url, std::string_view path) {
  std::string url = services::join_url(base_url, path);
  services::require_allowed_service_url(url, "base_url");
  return url;
}

bool success(long status) { return status >= 200 && status < 300; }

// The verify request's body: the message in Base64 within a fixed JSON shape. Base64 needs no
// JSON escaping, so the body is put together directly, in one buffer of its final size, instead
// of through a JSON value that copies and scans the encoded message several times over.
std::string verify_body(std::string_view eml) {
  static constexpr std::string_view kHead = R"({"eml":")";
  static constexpr std::string_view kTail = R"(","eml_encoding":"base64","record_evidence":false})";
  const std::string encoded = util::base64_encode(eml);
  std::string body;
  body.reserve(kHead.size() + encoded.size() + kTail.size());
  body.append(kHead).append(encoded).append(kTail);
  return body;
}

}  // namespace

OrvaneClientError::OrvaneClientError(long status_code, std::string body_text)
    : HostedError("HTTP " + std::to_string(status_code) + ": " + body_text),
      status(status_code),
      body(std::move(body_text)) {}

util::Json verify_message(std::string_view base_url, std::string_view eml, std::string_view token,
                          std::string_view ack) {
  util::HttpRequest http;
  http.method = "POST";
  http.url = endpoint(base_url, services::VERIFY_PATH);
  http.headers = {{"Accept", "application/json"},
                  {"Content-Type", "application/json"},
                  {"X-Orvane-Ack", std::string(ack)}};
  if (!token.empty()) http.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  http.body = verify_body(eml);
  http.timeout = VERIFY_TIMEOUT;

  const util::HttpResponse response = util::http_request(http);
  if (!success(response.status)) {
    throw OrvaneClientError(response.status, util::utf8_with_replacement(response.body));
  }
  if (response.body.empty()) return util::Json::object();
  // The JSON parser rejects bytes that are not UTF-8, so a garbled body fails here too.
  return util::parse_json(response.body);
}

util::Json lookup_listing(std::string_view base_url, std::string_view sender,
                          std::string_view public_key_b64) {
  if (sender.empty() || sender.find('@') == std::string_view::npos) return util::Json::object();
  try {
    util::HttpRequest http;
    http.method = "GET";
    http.url = endpoint(base_url, services::LISTING_PATH) + "?" +
               util::form_encode({{"sender", std::string(sender)},
                                  {"public_key_b64", std::string(public_key_b64)}});
    http.headers = {{"Accept", "application/json"}};
    http.timeout = LISTING_TIMEOUT;
    const util::HttpResponse response = util::http_request(http);
    if (!success(response.status) || response.body.empty()) return util::Json::object();
    util::Json listing = util::parse_json(response.body);
    // Callers read `code` and `label` from it; an answer of any other shape is no listing.
    return listing.is_object() ? listing : util::Json::object();
  } catch (...) {
    // The listing is a hint, never a verdict: the watch goes on without one.
    return util::Json::object();
  }
}

bool should_send_raw_to_host(const std::string& mode, bool in_hold_folder) {
  const std::string normal = privacy_mode::normalize_mode(mode);
  if (normal == privacy_mode::HOSTED) return true;
  if (normal == privacy_mode::HOLD_FOLDER) return in_hold_folder;
  return false;
}

bool local_verify_available(const LocalVerifyFn& verify_fn) { return static_cast<bool>(verify_fn); }

}  // namespace orvane::agent
