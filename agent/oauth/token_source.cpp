#include "agent/oauth/token_source.hpp"

namespace orvane::agent::oauth {

std::string sign_in_notice(std::string_view provider_name) {
  return "Sign in to " + std::string(provider_name) + " again";
}

SignInNeeded::SignInNeeded(const std::string& provider_name, const std::string& detail)
    : OAuthError("invalid_grant", sign_in_notice(provider_name) + " (" + detail + ")"),
      notice_(sign_in_notice(provider_name)) {}

TokenSource::TokenSource(Provider provider, RefreshTokenStore store, Clock clock)
    : provider_(std::move(provider)), store_(std::move(store)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::string TokenSource::access_token() {
  std::lock_guard lock(mutex_);
  // With the five-minute margin, a token ending at 12:00 is handed out until just before 11:55.
  if (!access_token_.empty() && clock_() + kRenewalMargin < expires_at_) return access_token_;
  return renew_locked();
}

std::string TokenSource::renew_after_rejection(const std::string& rejected) {
  std::lock_guard lock(mutex_);
  // When two connections are refused with the same token, the first renews it and the second gets
  // the new one without another request.
  if (!access_token_.empty() && access_token_ != rejected) return access_token_;
  return renew_locked();
}

void TokenSource::forget() {
  std::lock_guard lock(mutex_);
  access_token_.clear();
}

bool TokenSource::take_sign_in_notice() {
  std::lock_guard lock(mutex_);
  if (!sign_in_lost_ || notice_taken_) return false;
  notice_taken_ = true;
  return true;
}

std::string TokenSource::renew_locked() {
  access_token_.clear();
  const std::string refresh = store_.load ? store_.load() : std::string();
  if (refresh.empty()) {
    sign_in_lost_ = true;
    throw SignInNeeded(provider_.display_name, "not signed in");
  }
  // A refresh token the provider already refused is not sent again every minute; a new sign-in
  // (from the window or the command line, maybe in another process) stores a different one.
  if (sign_in_lost_ && refresh == revoked_refresh_token_) {
    throw SignInNeeded(provider_.display_name, "the sign-in was revoked");
  }
  TokenSet tokens;
  try {
    // Kept at once: after a rotation the provider refuses `refresh` from now on, whatever
    // becomes of the rest of its answer.
    tokens = refresh_tokens(provider_, refresh, [&](const std::string& rotated) {
      if (rotated != refresh && store_.save) store_.save(rotated);
    });
  } catch (const OAuthError& e) {
    if (e.code() == "invalid_grant") {
      revoked_refresh_token_ = refresh;
      sign_in_lost_ = true;
      throw SignInNeeded(provider_.display_name, "the sign-in was revoked or has expired");
    }
    throw;
  }
  if (sign_in_lost_) {
    sign_in_lost_ = false;
    notice_taken_ = false;
    revoked_refresh_token_.clear();
  }
  access_token_ = tokens.access_token;
  expires_at_ = tokens.expires_at;
  return access_token_;
}

}  // namespace orvane::agent::oauth
