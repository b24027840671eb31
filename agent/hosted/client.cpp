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

// The keys of a verify result the watch reads as text (a null reads as empty text).
constexpr const char* kTextKeys[] = {"signature",       "replay",       "current_status",
                                     "vsn_status",      "listing_code", "listing_label",
                                     "public_key_b64",  "code",         "label",
                                     "key_id",          "sealed_at",    "detail",
                                     "first_recipient", "first_seen_at"};

[[noreturn]] void wrong_shape(const std::string& detail) {
  throw VerifyAnswerError(VerifyAnswerError::Problem::wrong_shape, detail);
}

// The JSON type of a value, as a fault's detail names it.
std::string type_of(const util::Json& value) { return value.type_name(); }

}  // namespace

VerifyAnswerError::VerifyAnswerError(Problem kind, const std::string& detail)
    : HostedError("the verify answer is not a verify result: " + detail), problem(kind) {}

void check_verify_answer(const util::Json& answer) {
  if (!answer.is_object()) wrong_shape("a JSON " + type_of(answer) + " instead of an object");
  const auto sealed = answer.find("sealed");
  if (sealed == answer.end()) wrong_shape("no \"sealed\"");
  if (!sealed->is_boolean()) wrong_shape("\"sealed\" is a " + type_of(*sealed));
  const bool says_sealed = sealed->get<bool>();
  if (const auto integrity = answer.find("integrity_ok"); integrity != answer.end()) {
    if (!integrity->is_boolean() && !(integrity->is_null() && !says_sealed))
      wrong_shape("\"integrity_ok\" is a " + type_of(*integrity));
  } else if (says_sealed) {
    wrong_shape("a sealed message without \"integrity_ok\"");
  }
  for (const char* key : kTextKeys) {
    const auto it = answer.find(key);
    if (it == answer.end()) continue;
    if (!it->is_string() && !it->is_null())
      wrong_shape("\"" + std::string(key) + "\" is a " + type_of(*it));
  }
  if (says_sealed) {
    const auto signature = answer.find("signature");
    if (signature == answer.end() || !signature->is_string())
      wrong_shape("a sealed message without a \"signature\" text");
  }
  if (const auto parts = answer.find("changed_parts"); parts != answer.end()) {
    if (!parts->is_array()) wrong_shape("\"changed_parts\" is a " + type_of(*parts));
    for (const auto& part : *parts) {
      if (!part.is_string()) wrong_shape("\"changed_parts\" holds a " + type_of(part));
    }
  }
}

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
  // A success status alone checks nothing: only a verify result about the message does.
  if (response.body.empty())
    throw VerifyAnswerError(VerifyAnswerError::Problem::empty, "an empty body");
  util::Json answer;
  try {
    // The JSON parser rejects bytes that are not UTF-8, so a garbled or compressed body fails
    // here too.
    answer = util::parse_json(response.body);
  } catch (const util::JsonTextError& error) {
    const auto type = response.header("Content-Type");
    throw VerifyAnswerError(
        VerifyAnswerError::Problem::not_json,
        "not JSON (" + (type ? *type : std::string("no Content-Type")) + "): " + error.what());
  }
  check_verify_answer(answer);
  return answer;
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
