// The provider's token and device-code endpoints (RFC 6749, RFC 7636, RFC 8628): one request each,
// answers parsed, error answers turned into OAuthError with the provider's error code kept.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/oauth/provider.hpp"
#include "agent/util/error.hpp"

namespace orvane::agent::oauth {

// A refusal or failure of the sign-in. `code()` is the provider's OAuth error code
// (`invalid_grant`, `access_denied`, `slow_down`, `expired_token`, `authorization_pending`, ...)
// or one of ours (`network`, `bad_answer`, `too_large`, `no_registration`, `state_mismatch`,
// `timed_out`, `cancelled`); an answer that is no JSON with a 5xx status is
// `temporarily_unavailable`, as the provider's own word for it;
// what() is for the log and never holds a token or a code.
class OAuthError : public orvane::Error {
 public:
  OAuthError(std::string code, const std::string& detail);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Throws OAuthError "no_registration" when the provider has no client id (none built in, none in
// the settings): nothing can be asked of the provider without one.
void require_registration(const Provider& provider);

// The user's words for an error, naming the provider ("Microsoft 365", "Google").
std::string user_message(const OAuthError& error, std::string_view provider_name);

struct TokenSet {
  std::string access_token;
  std::string refresh_token;  // empty when the provider did not send a new one: keep the old
  std::chrono::system_clock::time_point expires_at;
};

// Exchanges an authorization code (with the PKCE verifier and the exact redirect address used).
TokenSet exchange_code(const Provider& provider, const std::string& code,
                       const std::string& verifier, const std::string& redirect_uri);

// Takes a new refresh token the moment an answer is read, before the rest of the answer is judged.
using RefreshTokenKeeper = std::function<void(const std::string& refresh_token)>;

// A new access token from the refresh token. `invalid_grant` means the refresh token was revoked
// or has expired: the user must sign in again. A provider that rotates refresh tokens has
// retired the old one once it answered: `keep` gets any new refresh token of that answer even
// when the answer is not used (too large, a token type or lifetime we do not take, a connection
// that broke after it), so the next renewal does not present the retired one.
TokenSet refresh_tokens(const Provider& provider, const std::string& refresh_token,
                        const RefreshTokenKeeper& keep = nullptr);

struct DeviceCode {
  std::string device_code;  // secret between us and the provider
  std::string user_code;    // what the user types
  std::string verification_uri;
  std::string verification_uri_complete;  // may be empty
  std::chrono::seconds interval{5};
  std::chrono::system_clock::time_point expires_at;
};

DeviceCode request_device_code(const Provider& provider);

// One poll of the token endpoint: the tokens once the user approved; nullopt while the user has
// not yet (authorization_pending, or Microsoft's bad_verification_code). slow_down, expired_token,
// access_denied and the rest throw.
std::optional<TokenSet> poll_device_code(const Provider& provider, const DeviceCode& device);

// Best-effort RFC 7009 revocation where the provider has an endpoint; false when it has none or
// the call failed (signing out removes the local token either way).
bool revoke_token(const Provider& provider, const std::string& token);

}  // namespace orvane::agent::oauth
