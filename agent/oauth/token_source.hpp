// One mailbox's sign-in while the programs run: the refresh token lives in the secret store, the
// access token only here in memory. The watch thread and the auto-seal connections share one
// TokenSource, so a token is renewed once however many of them ask at the same moment.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "agent/oauth/provider.hpp"
#include "agent/oauth/token_endpoint.hpp"

namespace orvane::agent::oauth {

// The notice of a lost sign-in: "Sign in to Microsoft 365 again".
std::string sign_in_notice(std::string_view provider_name);

// There is no usable sign-in: never signed in, signed out, or the provider revoked the refresh
// token. what() is the user's words ("Sign in to Microsoft 365 again").
struct SignInNeeded : OAuthError {
  SignInNeeded(const std::string& provider_name, const std::string& detail);
  // The notice's title alone: "Sign in to Microsoft 365 again", without the detail.
  const std::string& notice() const { return notice_; }

 private:
  std::string notice_;
};

// Where the refresh token is kept; the secret store in the programs, a variable in tests.
struct RefreshTokenStore {
  std::function<std::string()> load;                   // empty text when there is none
  std::function<void(const std::string& token)> save;  // after the provider rotated it
};

class TokenSource {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  TokenSource(Provider provider, RefreshTokenStore store, Clock clock = nullptr);

  // A valid access token; renewed first when it expires within the renewal margin. Throws
  // SignInNeeded (see above) or OAuthError (network and other provider failures, worth a retry).
  std::string access_token();

  // The server refused `rejected` (HTTP 401, a failed SASL exchange): renews once and returns the
  // new token, unless another caller has already replaced it, whose token is then returned.
  std::string renew_after_rejection(const std::string& rejected);

  // Drops the access token held in memory (after a sign-out): the next caller renews from the
  // store, which then holds none.
  void forget();

  // True exactly once per lost sign-in, so the caller shows its one notice; false afterwards and
  // while the sign-in is fine.
  bool take_sign_in_notice();

  const Provider& provider() const { return provider_; }

  // Renew this long before the access token's end, so a long IMAP session or a forward that has
  // just started does not meet an expired token.
  static constexpr std::chrono::minutes kRenewalMargin{5};

 private:
  std::string renew_locked();

  Provider provider_;
  RefreshTokenStore store_;
  Clock clock_;
  std::mutex mutex_;  // held across a renewal: one renewal at a time, the others wait for its token
  std::string access_token_;
  std::chrono::system_clock::time_point expires_at_{};
  std::string revoked_refresh_token_;  // the refresh token the provider refused, until a new one
  bool sign_in_lost_ = false;
  bool notice_taken_ = false;
};

}  // namespace orvane::agent::oauth
