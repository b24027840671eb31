// An OAuth 2.0 authorization server nobody here wrote, for the sign-in tests: oidc-provider from
// npm (installed by scripts/install-deps into build/npm/oidc), run by node with
// tests/peers/oidc/server.mjs on a loopback port of its own choosing. It answers at the
// addresses the agent builds for Microsoft (one provider per tenant) and Google, with its own
// login and consent pages, the device grant, refresh-token rotation with reuse detection,
// introspection (for Dovecot's oauth2 passdb) and revocation. Stopped with SIGTERM when the
// fixture goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/json_text.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {

struct OidcPeerOptions {
  std::vector<std::string> tenants = {"organizations"};
  std::chrono::milliseconds start_timeout{30000};
};

class OidcPeer {
 public:
  // The registrations the peer knows: a public Microsoft client and a Google desktop client
  // (whose installed-app secret is made afresh for each peer).
  static constexpr const char* MICROSOFT_CLIENT = "orvane-test-microsoft";
  static constexpr const char* GOOGLE_CLIENT = "orvane-test-google.apps.googleusercontent.com";

  // Why the peer cannot run here (no node, oidc-provider not installed), for GTEST_SKIP; empty
  // when it can.
  static std::string unavailable();

  // Throws std::runtime_error when node cannot start it or it prints no address in time.
  explicit OidcPeer(OidcPeerOptions options = {});
  ~OidcPeer();
  OidcPeer(const OidcPeer&) = delete;
  OidcPeer& operator=(const OidcPeer&) = delete;

  const std::string& base_url() const { return base_url_; }  // http://127.0.0.1:<port>
  int port() const { return port_; }
  const std::string& google_secret() const { return google_secret_; }

  // The introspection address Dovecot's oauth2 passdb posts tokens to, with the credentials of
  // the peer's resource-server client: "google" or a Microsoft tenant.
  std::string introspection_url(const std::string& issuer) const;

  // The test helpers of server.mjs: "stats", "handed-out" (GET); "expire", "bend?how=..." (POST).
  util::Json admin(const std::string& what);

  // The user's browser on the provider's own pages: opens `url`, follows redirects with its
  // cookies, confirms a device code it was given, logs in as `login` (any password), presses
  // "Continue" on the consent page, and follows the last redirect to wherever it goes (our
  // loopback listener). Returns the address of that last redirect's target without its query,
  // or "" when the pages ended on the provider (the device flow's "signed in" page) or went
  // another way.
  static std::string sign_in_in_browser(const std::string& url, const std::string& login);

  // The same on a thread of its own, as the browser a sign-in opens.
  static void open_in_browser(const std::string& url, const std::string& login);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  std::string base_url_;
  int port_ = 0;
  std::string google_secret_;
  std::string resource_secret_;
};

}  // namespace orvane::agent
