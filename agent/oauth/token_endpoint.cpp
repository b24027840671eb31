/*
 * Sends form-encoded POSTs to a provider's token, device-code and revocation addresses and turns
 * the JSON answers into TokenSet and DeviceCode values. Grants and device-code requests go through
 * post_form, which lets only a successful JSON object pass; token_set and the member readers then
 * check its fields, so a caller gets a usable value or an OAuthError whose code it can branch on.
 * Revocation uses send_form directly and looks at the status alone. Nothing is kept between calls:
 * repeating a poll and storing the refresh token are left to the caller.
 */
#include "agent/oauth/token_endpoint.hpp"

#include <nlohmann/json.hpp>

#include "agent/util/encoding.hpp"
#include "agent/util/http.hpp"

namespace orvane::agent::oauth {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::json;

// Token answers are small; anything larger is not a token endpoint.
constexpr std::size_t kMaxAnswer = 256 * 1024;

// Taken by value because the client credentials are appended to the grant's own fields. A client
// without a secret sends no client_secret at all, rather than an empty one.
util::HttpResponse send_form(const std::string& url, Fields fields, const Provider& provider) {
  fields.emplace_back("client_id", provider.client_id);
  if (!provider.client_secret.empty()) fields.emplace_back("client_secret", provider.client_secret);
  util::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = util::form_encode(fields);
  request.timeout = std::chrono::seconds(30);
  request.max_response_bytes = kMaxAnswer;
  // Transport failures leave here as an OAuthError too, so callers have one exception type to
  // handle and can tell "network" from a refusal.
  try {
    return util::http_request(request);
  } catch (const util::HttpError& e) {
    throw OAuthError("network", std::string("cannot reach the sign-in service: ") + e.what());
  }
}

Json post_form(const std::string& url, Fields fields, const Provider& provider) {
  const util::HttpResponse response = send_form(url, std::move(fields), provider);
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which
  // is_object() rejects. An HTML error page therefore ends as bad_answer with its HTTP status.
  Json answer = Json::parse(response.body, nullptr, false);
  if (!answer.is_object()) {
    throw OAuthError("bad_answer", "the sign-in service answered HTTP " +
                                       std::to_string(response.status) + " without a JSON object");
  }
  // Looked at before the status because OAuth errors normally arrive with HTTP 400: a pending
  // device poll has to surface as authorization_pending, not as a bare "answered HTTP 400".
  if (answer.contains("error")) {
    const std::string code =
        answer["error"].is_string() ? answer["error"].get<std::string>() : "bad_answer";
    // error_description is the provider's own text; it never holds a token.
    std::string detail = answer.value("error_description", "");
    if (detail.size() > 300) detail.resize(300);
    throw OAuthError(
        code, "the sign-in service refused: " + code + (detail.empty() ? "" : " (" + detail + ")"));
  }
  // Integer division keeps the whole 2xx range: 204 / 100 is 2 and passes, 302 / 100 is 3 and is
  // refused.
  if (response.status / 100 != 2) {
    throw OAuthError("bad_answer",
                     "the sign-in service answered HTTP " + std::to_string(response.status));
  }
  return answer;
}

// A missing member and a JSON null count the same: empty text when optional, bad_answer when
// required. An empty string that is present passes even when required, which is why token_set
// checks the access token again.
std::string text_member(const Json& answer, const char* key, bool required) {
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) {
    if (required)
      throw OAuthError("bad_answer", std::string("the sign-in service's answer has no ") + key);
    return {};
  }
  if (!it->is_string())
    throw OAuthError("bad_answer", std::string("the sign-in service's ") + key + " is not text");
  return it->get<std::string>();
}

// The fallback serves only an absent member. A null, a fraction, a negative number or text that
// std::stoll cannot read ends as a value below zero and is refused, while "3599" gives 3599. The
// upper limit of 366 days (31,622,400 seconds) keeps the later addition to now() far from
// overflow.
std::chrono::seconds seconds_member(const Json& answer, const char* key,
                                    std::chrono::seconds fallback) {
  auto it = answer.find(key);
  if (it == answer.end()) return fallback;
  // Some providers send numbers as text.
  long long value = -1;
  if (it->is_number_integer()) value = it->get<long long>();
  if (it->is_string()) {
    try {
      value = std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      value = -1;
    }
  }
  if (value < 0 || value > 366LL * 24 * 3600)
    throw OAuthError("bad_answer",
                     std::string("the sign-in service's ") + key + " is not a duration");
  return std::chrono::seconds(value);
}

TokenSet token_set(const Json& answer) {
  TokenSet tokens;
  tokens.access_token = text_member(answer, "access_token", true);
  if (tokens.access_token.empty())
    throw OAuthError("bad_answer", "the sign-in service sent an empty access token");
  const std::string type = text_member(answer, "token_type", false);
  // An answer without a token_type is accepted; a type other than bearer is refused here.
  if (!type.empty() && type != "Bearer" && type != "bearer") {
    throw OAuthError("bad_answer", "the sign-in service sent a token of type " + type);
  }
  tokens.refresh_token = text_member(answer, "refresh_token", false);
  // expires_in counts from the answer, so it becomes a point in time on this machine's clock at
  // once. Without it the token is taken to last an hour.
  tokens.expires_at = std::chrono::system_clock::now() +
                      seconds_member(answer, "expires_in", std::chrono::seconds(3600));
  return tokens;
}

}  // namespace

OAuthError::OAuthError(std::string code, const std::string& detail)
    : orvane::Error(detail), code_(std::move(code)) {}

// Codes without a line of their own, bad_answer among them, fall through to the last sentence,
// which shows the raw code.
std::string user_message(const OAuthError& error, std::string_view provider_name) {
  const std::string name(provider_name);
  const std::string& code = error.code();
  if (code == "invalid_grant") return "Sign in to " + name + " again";
  if (code == "access_denied") return "The sign-in to " + name + " was declined.";
  if (code == "expired_token")
    return "The sign-in code expired before it was used. Start the sign-in again.";
  if (code == "slow_down")
    return name + " asked us to wait longer between checks. Try the sign-in again.";
  if (code == "timed_out") return "The sign-in was not finished in time. Start it again.";
  if (code == "cancelled") return "The sign-in was cancelled.";
  if (code == "state_mismatch")
    return "The sign-in answer did not belong to this sign-in and was refused.";
  if (code == "network")
    return "Cannot reach " + name + " to sign in. Check the internet connection.";
  if (code == "invalid_client" || code == "unauthorized_client") {
    return name +
           " does not accept this app's registration. Ask your administrator for the company's "
           "client id.";
  }
  return name + " refused the sign-in (" + code + ").";
}

// The provider hashes the verifier and compares it with the challenge from the authorization
// request, so both must come from the same Pkce.
TokenSet exchange_code(const Provider& provider, const std::string& code,
                       const std::string& verifier, const std::string& redirect_uri) {
  return token_set(post_form(provider.token_url,
                             {{"grant_type", "authorization_code"},
                              {"code", code},
                              {"code_verifier", verifier},
                              {"redirect_uri", redirect_uri},
                              {"scope", provider.scope_text()}},
                             provider));
}

TokenSet refresh_tokens(const Provider& provider, const std::string& refresh_token) {
  return token_set(post_form(provider.token_url,
                             {{"grant_type", "refresh_token"},
                              {"refresh_token", refresh_token},
                              {"scope", provider.scope_text()}},
                             provider));
}

DeviceCode request_device_code(const Provider& provider) {
  const Json answer =
      post_form(provider.device_code_url, {{"scope", provider.scope_text()}}, provider);
  DeviceCode device;
  device.device_code = text_member(answer, "device_code", true);
  device.user_code = text_member(answer, "user_code", true);
  device.verification_uri = text_member(answer, "verification_uri", false);
  // Some providers name this member verification_url. The second lookup is the required one, so an
  // answer with neither name is refused.
  if (device.verification_uri.empty())
    device.verification_uri = text_member(answer, "verification_url", true);
  device.verification_uri_complete = text_member(answer, "verification_uri_complete", false);
  device.interval = seconds_member(answer, "interval", std::chrono::seconds(5));
  // An interval of 0 would let the caller poll without a pause, so it is raised to one second.
  if (device.interval < std::chrono::seconds(1)) device.interval = std::chrono::seconds(1);
  device.expires_at = std::chrono::system_clock::now() +
                      seconds_member(answer, "expires_in", std::chrono::seconds(900));
  return device;
}

std::optional<TokenSet> poll_device_code(const Provider& provider, const DeviceCode& device) {
  try {
    return token_set(post_form(provider.token_url,
                               {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", device.device_code}},
                               provider));
  } catch (const OAuthError& e) {
    // Pending is the one error that means "ask again" unchanged. slow_down is rethrown because the
    // caller has to lengthen its interval first.
    if (e.code() == "authorization_pending") return std::nullopt;
    throw;
  }
}

// Goes round post_form, which would turn the usual empty body into bad_answer. A failed call
// becomes false, so signing out can go on without the provider.
bool revoke_token(const Provider& provider, const std::string& token) {
  if (provider.revoke_url.empty()) return false;
  try {
    // RFC 7009: 200 with any (often empty) body means the token is gone.
    return send_form(provider.revoke_url, {{"token", token}}, provider).status == 200;
  } catch (const OAuthError&) {
    return false;
  }
}

}  // namespace orvane::agent::oauth
