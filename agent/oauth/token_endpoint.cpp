/*
 * Sends the form requests of the sign-in and turns each answer into tokens, a device code or an
 * OAuthError. The grant functions near the end build their own fields and hand them to post_form,
 * which adds the client credentials, sends the request and throws unless a 2xx JSON object without
 * an error member came back. token_set and request_device_code then read that object through
 * text_member and seconds_member. Nothing is remembered between calls, but a refresh token can
 * leave early through the caller's keeper, before the answer is judged. Revocation bypasses
 * post_form and reports its outcome as a bool.
 */
#include "agent/oauth/token_endpoint.hpp"

#include <nlohmann/json.hpp>

#include "agent/util/encoding.hpp"
#include "agent/util/http.hpp"

namespace orvane::agent::oauth {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::json;

// Token answers are small; a larger one is not a token endpoint's and is not used. It is still
// read whole up to kReadLimit, so a refresh token the provider has just rotated is not lost with
// it (the old one would be refused and the sign-in gone).
constexpr std::size_t kMaxAnswer = 256 * 1024;
constexpr std::size_t kReadLimit = 16 * 1024 * 1024;

// The refresh token an answer carries, handed to `keep` before anything else is judged. An error
// answer carries none; an answer that is not JSON (cut short, not a token answer) neither.
void keep_new_refresh_token(const std::string& body, const RefreshTokenKeeper& keep) {
  // Callers that pass no keeper leave an empty std::function here, which tests false.
  if (!keep || body.empty()) return;
  // The false argument makes a failed parse return a discarded value, which is not an object,
  // instead of throwing. That matters because this also runs inside post_form's catch handler,
  // where a parse exception would replace the network error.
  const Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object() || answer.contains("error")) return;
  const auto it = answer.find("refresh_token");
  if (it == answer.end() || !it->is_string()) return;
  const std::string& token = it->get_ref<const std::string&>();
  // An empty text must not reach the keeper: saved in the secret store, it would read as signed
  // out.
  if (!token.empty()) keep(token);
}

// Fields come by value because the client credentials are appended to this copy. The order of the
// checks is the contract: the refresh token is kept first, then size, JSON form, error member and
// HTTP status are judged, and each of these may throw.
Json post_form(const std::string& url, Fields fields, const Provider& provider,
               const RefreshTokenKeeper& keep = nullptr) {
  require_registration(provider);
  fields.emplace_back("client_id", provider.client_id);
  if (!provider.client_secret.empty()) fields.emplace_back("client_secret", provider.client_secret);
  std::string body;
  util::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = util::form_encode(fields);
  request.timeout = std::chrono::seconds(30);
  request.max_response_bytes = kReadLimit;
  // The body is collected in a local outside the try block, so the bytes that arrived are still
  // there when http_request throws.
  request.body_sink = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  long status = 0;
  try {
    status = util::http_request(request).status;
  } catch (const util::HttpTooLarge&) {
    throw OAuthError("too_large", "the sign-in service's answer is larger than " +
                                      std::to_string(kReadLimit / (1024 * 1024)) + " MB");
  } catch (const util::HttpError& e) {
    // The connection may have broken after the whole answer came.
    keep_new_refresh_token(body, keep);
    throw OAuthError("network", std::string("cannot reach the sign-in service: ") + e.what());
  }
  // Must stay ahead of the checks below. For example, a 300 KB answer holding a rotated token
  // hands that token over here and is then refused as too_large.
  keep_new_refresh_token(body, keep);
  if (body.size() > kMaxAnswer) {
    throw OAuthError("too_large", "the sign-in service's answer has " +
                                      std::to_string(body.size()) + " bytes, more than " +
                                      std::to_string(kMaxAnswer / 1024) + " KB");
  }
  Json answer = Json::parse(body, nullptr, false);
  // An HTML page with status 502 becomes temporarily_unavailable, the same page with 404 becomes
  // bad_answer.
  if (!answer.is_object()) {
    // A proxy's or load balancer's error page: the service is having trouble, not refusing us.
    throw OAuthError(
        status >= 500 ? "temporarily_unavailable" : "bad_answer",
        "the sign-in service answered HTTP " + std::to_string(status) + " without a JSON object");
  }
  // Looked at before the status, so the provider's own code survives whatever status it came with.
  // A 400 carrying authorization_pending thus reaches poll_device_code under that code.
  if (answer.contains("error")) {
    // An error member that is not text is reported as bad_answer. The answer is deliberately not
    // const: operator[] then adds a null for an absent error_description, which fails is_string
    // and leaves the detail empty, while on a const object a missing key is undefined behaviour.
    const std::string code =
        answer["error"].is_string() ? answer["error"].get<std::string>() : "bad_answer";
    // error_description is the provider's own text; it never holds a token.
    std::string detail = answer["error_description"].is_string()
                             ? answer["error_description"].get<std::string>()
                             : "";
    if (detail.size() > 300) detail.resize(300);
    throw OAuthError(
        code, "the sign-in service refused: " + code + (detail.empty() ? "" : " (" + detail + ")"));
  }
  // Integer division lets 200 to 299 through; 302 gives 3 and is refused even with a JSON object
  // as its body.
  if (status / 100 != 2) {
    throw OAuthError(status >= 500 ? "temporarily_unavailable" : "bad_answer",
                     "the sign-in service answered HTTP " + std::to_string(status));
  }
  return answer;
}

// Absent and null count the same: an error when required, otherwise empty text. A member of
// another type throws even when optional. A required member may still be an empty string, so
// callers that cannot use one check for it themselves.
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

// Only an absent member gives the fallback. A null, a fraction or a boolean leaves the value at -1
// and is refused by the range check, as is text that does not start with a number.
std::chrono::seconds seconds_member(const Json& answer, const char* key,
                                    std::chrono::seconds fallback) {
  auto it = answer.find(key);
  if (it == answer.end()) return fallback;
  // Some providers send numbers as text.
  long long value = -1;
  if (it->is_number_integer()) value = it->get<long long>();
  if (it->is_string()) {
    try {
      // Reads "3599" as 3599; stoll throws both for text without a number and for one too large
      // for long long, and both end as -1.
      value = std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      value = -1;
    }
  }
  // Zero passes, and the upper bound is 366 days, or 31,622,400 seconds, which also keeps the sum
  // with the current time from overflowing.
  if (value < 0 || value > 366LL * 24 * 3600)
    throw OAuthError("bad_answer",
                     std::string("the sign-in service's ") + key + " is not a duration");
  return std::chrono::seconds(value);
}

TokenSet token_set(const Json& answer) {
  TokenSet tokens;
  tokens.access_token = text_member(answer, "access_token", true);
  // text_member accepts an empty string, but TokenSource takes an empty access token to mean that
  // it holds none.
  if (tokens.access_token.empty())
    throw OAuthError("bad_answer", "the sign-in service sent an empty access token");
  const std::string type = text_member(answer, "token_type", false);
  if (!type.empty() && type != "Bearer" && type != "bearer") {
    throw OAuthError("bad_answer", "the sign-in service sent a token of type " + type);
  }
  tokens.refresh_token = text_member(answer, "refresh_token", false);
  // Counted on the local clock from when the answer is read. With the fallback of 3600 seconds,
  // TokenSource's five-minute margin makes it renew from 55 minutes on.
  tokens.expires_at = std::chrono::system_clock::now() +
                      seconds_member(answer, "expires_in", std::chrono::seconds(3600));
  return tokens;
}

}  // namespace

// Only the client id is demanded; post_form leaves out an empty client secret.
void require_registration(const Provider& provider) {
  if (provider.client_id.empty()) {
    throw OAuthError("no_registration",
                     "no app registration for " + provider.display_name +
                         " is built in or set in the settings (sign_in.client_id)");
  }
}

OAuthError::OAuthError(std::string code, const std::string& detail)
    : orvane::Error(detail), code_(std::move(code)) {}

// Chooses by code alone and never shows what(), which is meant for the log. A code without a
// sentence of its own falls through to the last return, which quotes it.
std::string user_message(const OAuthError& error, std::string_view provider_name) {
  const std::string name(provider_name);
  const std::string& code = error.code();
  const std::string guide(kRegistrationGuide);
  // The same words as sign_in_notice in token_source.cpp, so a change to one needs the other
  // changed too.
  if (code == "invalid_grant") return "Sign in to " + name + " again";
  if (code == "access_denied" || code == "authorization_declined")
    return "The sign-in to " + name + " was declined. Sign in again and accept Orvane's access.";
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
  if (code == "no_registration") {
    return "This copy of Orvane has no app registration for " + name +
           ", so it cannot sign in there. Register the app once for the company and enter its "
           "client id in the settings (sign_in.client_id): " +
           guide + " shows how.";
  }
  if (code == "invalid_client" || code == "unauthorized_client") {
    return name + " does not accept the app registration Orvane signs in with (" + code +
           "). Check it against " + guide +
           " (its client id, and that it is a public client that may use this sign-in).";
  }
  if (code == "invalid_scope") {
    return name + " does not allow Orvane's mail access for this kind of sign-in (" + code +
           "). Sign in with the browser instead; " + guide + " explains.";
  }
  if (code == "temporarily_unavailable" || code == "server_error")
    return name + "'s sign-in service is not working just now. Try again in a few minutes.";
  if (code == "too_large" || code == "bad_answer") {
    return name +
           "'s sign-in service sent an answer Orvane cannot use. Try again in a few minutes; if "
           "it keeps happening, tell your IT support.";
  }
  return name + " refused the sign-in (" + code + "). Start it again; if it keeps happening, " +
         "tell your IT support.";
}

// The verifier lets the provider check that this caller started the sign-in, by hashing it and
// comparing the result with the challenge sent earlier. No keeper is passed, so a refresh token
// comes back only in the returned set.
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

// The keeper may already have run when this throws, so a failure does not mean that the old
// refresh token still works. An exception from the keeper itself passes through unchanged.
TokenSet refresh_tokens(const Provider& provider, const std::string& refresh_token,
                        const RefreshTokenKeeper& keep) {
  return token_set(post_form(provider.token_url,
                             {{"grant_type", "refresh_token"},
                              {"refresh_token", refresh_token},
                              {"scope", provider.scope_text()}},
                             provider, keep));
}

DeviceCode request_device_code(const Provider& provider) {
  const Json answer =
      post_form(provider.device_code_url, {{"scope", provider.scope_text()}}, provider);
  DeviceCode device;
  device.device_code = text_member(answer, "device_code", true);
  device.user_code = text_member(answer, "user_code", true);
  // Some providers name this member verification_url. The first lookup is optional so that only
  // the second can fail for a missing address.
  device.verification_uri = text_member(answer, "verification_uri", false);
  if (device.verification_uri.empty())
    device.verification_uri = text_member(answer, "verification_url", true);
  device.verification_uri_complete = text_member(answer, "verification_uri_complete", false);
  device.interval = seconds_member(answer, "interval", std::chrono::seconds(5));
  // seconds_member allows 0, which would let a caller poll without a pause.
  if (device.interval < std::chrono::seconds(1)) device.interval = std::chrono::seconds(1);
  device.expires_at = std::chrono::system_clock::now() +
                      seconds_member(answer, "expires_in", std::chrono::seconds(900));
  return device;
}

// A pending approval arrives as an error answer, so post_form throws it and this function turns it
// back into an ordinary result.
std::optional<TokenSet> poll_device_code(const Provider& provider, const DeviceCode& device) {
  try {
    return token_set(post_form(provider.token_url,
                               {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", device.device_code}},
                               provider));
  } catch (const OAuthError& e) {
    // Microsoft answers bad_verification_code while the code it just gave out is not yet known
    // everywhere: the user has not finished, as with authorization_pending.
    if (e.code() == "authorization_pending" || e.code() == "bad_verification_code")
      return std::nullopt;
    throw;
  }
}

bool revoke_token(const Provider& provider, const std::string& token) {
  // Returns false where require_registration would throw, so that sign_out goes on to clear the
  // stored token.
  if (provider.revoke_url.empty() || provider.client_id.empty()) return false;
  try {
    // RFC 7009: 200 with any (often empty) body means the token is gone.
    Fields fields = {{"token", token}, {"client_id", provider.client_id}};
    if (!provider.client_secret.empty())
      fields.emplace_back("client_secret", provider.client_secret);
    // Not sent through post_form, which would refuse an empty body as bad_answer.
    util::HttpRequest request;
    request.method = "POST";
    request.url = provider.revoke_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = util::form_encode(fields);
    request.timeout = std::chrono::seconds(30);
    request.max_response_bytes = kMaxAnswer;
    return util::http_request(request).status == 200;
  } catch (const util::HttpError&) {
    return false;
  }
}

}  // namespace orvane::agent::oauth
