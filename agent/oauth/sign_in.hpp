// Signing in once: the authorization-code flow with PKCE and a loopback redirect, for a user with
// a browser (RFC 8252, RFC 7636), and the device-authorization flow for a terminal or a machine
// without one (RFC 8628). Both end in a TokenSet whose refresh token the caller keeps.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "agent/oauth/provider.hpp"
#include "agent/oauth/token_endpoint.hpp"

namespace orvane::agent::oauth {

struct Pkce {
  std::string verifier;   // 43 characters of base64url, kept in memory only
  std::string challenge;  // BASE64URL(SHA-256(verifier)), sent with the authorization request
};
Pkce make_pkce();

// An unguessable value that ties the redirect to this sign-in.
std::string make_state();

// The consent page address the browser opens.
std::string authorization_url(const Provider& provider, const std::string& redirect_uri,
                              const Pkce& pkce, const std::string& state,
                              const std::string& login_hint);

// What one redirect to the loopback listener carried.
struct RedirectResult {
  std::string code;   // on success
  std::string error;  // the provider's error (access_denied, ...) otherwise
};

// A listener on 127.0.0.1 at a port of the system's choosing that takes exactly one redirect to
// its address, answers the browser with a short page, and closes. A redirect whose `state` is not
// the expected one is refused (OAuthError "state_mismatch") and not counted as the one.
class LoopbackRedirect {
 public:
  // `state` is the value the redirect must carry. Throws OAuthError("network") when no port can
  // be had.
  explicit LoopbackRedirect(std::string state);
  ~LoopbackRedirect();
  LoopbackRedirect(const LoopbackRedirect&) = delete;
  LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

  // http://127.0.0.1:<port>/ — the redirect_uri of the authorization request.
  const std::string& redirect_uri() const;

  // Waits for the redirect, at most `limit`, or until `cancel` turns true.
  // Throws OAuthError: "timed_out", "cancelled", "state_mismatch" (after a forged redirect, which
  // also ends the wait: a second attempt is not offered to whoever sent it).
  RedirectResult wait(std::chrono::milliseconds limit, const std::atomic<bool>* cancel);

 private:
  struct Impl;
  Impl* impl_;
};

struct BrowserSignIn {
  std::function<void(const std::string& url)> open_browser;  // opens the consent page
  std::string login_hint;                                    // the mailbox address, may be empty
  std::chrono::milliseconds limit{std::chrono::minutes(5)};
  const std::atomic<bool>* cancel = nullptr;
};

// The whole authorization-code flow. Throws OAuthError.
TokenSet sign_in_with_browser(const Provider& provider, const BrowserSignIn& how);

struct DeviceSignIn {
  // Shows the user where to go and what to type (verification address, user code).
  std::function<void(const DeviceCode& device)> show;
  const std::atomic<bool>* cancel = nullptr;
  // How to wait between polls (a test passes one that does not sleep the whole interval).
  std::function<void(std::chrono::seconds)> sleep;
};

// The whole device flow: asks for a code, shows it, polls at the provider's interval (longer after
// slow_down) until approved, refused, expired or cancelled. Throws OAuthError.
TokenSet sign_in_with_device(const Provider& provider, const DeviceSignIn& how);

}  // namespace orvane::agent::oauth
