// The sign-in against an authorization server nobody here wrote: oidc-provider (npm) answering at
// the Microsoft and Google addresses the agent builds, with its own login and consent pages,
// refresh-token rotation with reuse detection, and introspection for a real Dovecot. What is
// checked: the browser flow through the provider's pages for each account kind, renewal under
// rotation, every renewal answer the agent cannot use still keeping the rotated refresh token,
// Google's refusal of the mail scope in its device flow, and IMAP logins Dovecot checks with the
// provider.
#include "support/oidc_peer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>

#include "agent/autoseal/seal.hpp"
#include "agent/oauth/sign_in.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/watch/imap_source.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/smtp_upstream.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent::oauth {
namespace {

using namespace std::chrono_literals;

class OidcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = OidcPeer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    peer_ = std::make_unique<OidcPeer>(OidcPeerOptions{.tenants = {"organizations", "consumers"}});
    env_.set("ORVANE_MICROSOFT_LOGIN_URL", peer_->base_url());
    env_.set("ORVANE_GOOGLE_OAUTH_URL", peer_->base_url());
  }

  Provider provider(ProviderKind kind, const std::string& tenant = "") {
    return make_provider(ProviderOptions{
        .kind = kind,
        .use = TokenUse::mail,
        .tenant = tenant,
        .client_id =
            kind == ProviderKind::microsoft ? OidcPeer::MICROSOFT_CLIENT : OidcPeer::GOOGLE_CLIENT,
        .client_secret = kind == ProviderKind::microsoft ? "" : peer_->google_secret()});
  }

  // The user signs in on the provider's own pages as `login`.
  static TokenSet sign_in(const Provider& chosen, const std::string& login) {
    return sign_in_with_browser(chosen, BrowserSignIn{.open_browser =
                                                          [login](const std::string& url) {
                                                            OidcPeer::open_in_browser(url, login);
                                                          },
                                                      .login_hint = login,
                                                      .limit = 60s,
                                                      .cancel = nullptr});
  }

  int stat(const char* name) { return peer_->admin("stats")[name].get<int>(); }

  // No token or code the provider issued is in `file` (a peer's log).
  void expect_no_secret_in(const std::filesystem::path& file) {
    const std::string text = util::read_file(file);
    const util::Json handed_out = peer_->admin("handed-out")["secrets"];
    ASSERT_FALSE(handed_out.empty());
    for (const auto& secret : handed_out)
      EXPECT_EQ(text.find(secret.get<std::string>()), std::string::npos) << file;
  }

  std::unique_ptr<OidcPeer> peer_;
  EnvGuard env_;
};

// A clock the test moves on, and a store a test can look into: what a TokenSource is given.
struct Renewals {
  std::mutex mutex;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::string stored;

  RefreshTokenStore store() {
    return RefreshTokenStore{.load =
                                 [this] {
                                   std::lock_guard lock(mutex);
                                   return stored;
                                 },
                             .save =
                                 [this](const std::string& token) {
                                   std::lock_guard lock(mutex);
                                   stored = token;
                                 }};
  }
  TokenSource::Clock clock() {
    return [this] {
      std::lock_guard lock(mutex);
      return now;
    };
  }
  // Past the access token's end, so the next access_token() renews.
  void next_hour() {
    std::lock_guard lock(mutex);
    now += 2h;
  }
};

TEST_F(OidcPeerTest, BrowserSignInOnTheProvidersPagesForEachAccountKind) {
  struct Case {
    ProviderKind kind;
    const char* tenant;
  };
  for (const Case& c :
       {Case{ProviderKind::microsoft, "organizations"}, Case{ProviderKind::microsoft, "consumers"},
        Case{ProviderKind::google, ""}}) {
    SCOPED_TRACE(std::string(provider_word(c.kind)) + " " + c.tenant);
    const Provider chosen = provider(c.kind, c.tenant);
    const TokenSet tokens = sign_in(chosen, "clerk@example.com");
    EXPECT_FALSE(tokens.access_token.empty());
    ASSERT_FALSE(tokens.refresh_token.empty());
    // Renewal without the browser; the provider rotates the refresh token every time.
    const TokenSet renewed = refresh_tokens(chosen, tokens.refresh_token);
    EXPECT_FALSE(renewed.access_token.empty());
    EXPECT_FALSE(renewed.refresh_token.empty());
    EXPECT_NE(renewed.refresh_token, tokens.refresh_token);
  }
}

// Under rotation the refresh token the agent keeps must always be the newest: presenting a spent
// one revokes the whole sign-in, as the provider's reuse detection shows first.
TEST_F(OidcPeerTest, RenewalsUnderRotationKeepTheSignIn) {
  const Provider chosen = provider(ProviderKind::microsoft);
  const TokenSet first = sign_in(chosen, "clerk@example.com");
  const TokenSet second = refresh_tokens(chosen, first.refresh_token);
  try {
    refresh_tokens(chosen, first.refresh_token);
    ADD_FAILURE() << "a spent refresh token was taken again";
  } catch (const OAuthError& e) {
    EXPECT_EQ(e.code(), "invalid_grant");
  }
  EXPECT_THROW(refresh_tokens(chosen, second.refresh_token), OAuthError)
      << "reuse detection left the newest token of the family working";

  Renewals renewals;
  renewals.stored = sign_in(chosen, "clerk@example.com").refresh_token;
  TokenSource source(chosen, renewals.store(), renewals.clock());
  const int revoked = stat("grants_revoked");
  std::string last;
  for (int hour = 0; hour < 4; ++hour) {
    SCOPED_TRACE(hour);
    const std::string token = source.access_token();
    EXPECT_NE(token, last);
    last = token;
    renewals.next_hour();
  }
  EXPECT_EQ(stat("grants_revoked"), revoked);
}

// The provider rotated and answered, and the answer is one the agent does not use: the new
// refresh token it carries is kept anyway, so the next renewal presents it and not the spent
// one (which would cost the sign-in).
TEST_F(OidcPeerTest, ARenewalAnswerThatCannotBeUsedStillKeepsItsRefreshToken) {
  struct Case {
    const char* bend;
    const char* code;
    const char* words;
  };
  const Provider chosen = provider(ProviderKind::microsoft);
  for (const Case& c : {Case{"too_large", "too_large", "sent an answer Orvane cannot use"},
                        Case{"token_type", "bad_answer", "sent an answer Orvane cannot use"},
                        Case{"expires_in", "bad_answer", "sent an answer Orvane cannot use"},
                        Case{"cut", "network", "Check the internet connection"}}) {
    SCOPED_TRACE(c.bend);
    Renewals renewals;
    renewals.stored = sign_in(chosen, "clerk@example.com").refresh_token;
    TokenSource source(chosen, renewals.store(), renewals.clock());
    ASSERT_FALSE(source.access_token().empty());
    const std::string before = renewals.stored;
    renewals.next_hour();
    peer_->admin(std::string("bend?how=") + c.bend);
    const int revoked = stat("grants_revoked");
    try {
      source.access_token();
      ADD_FAILURE() << "a bent answer was used";
    } catch (const SignInNeeded& e) {
      ADD_FAILURE() << "the sign-in was lost: " << e.what();
    } catch (const OAuthError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(user_message(e, "Microsoft 365").find(c.words), std::string::npos)
          << user_message(e, "Microsoft 365");
    }
    EXPECT_NE(renewals.stored, before) << "the rotated refresh token was dropped";
    // The next pass renews with the kept token; the provider saw no reuse.
    EXPECT_FALSE(source.access_token().empty());
    EXPECT_EQ(stat("grants_revoked"), revoked);
  }
}

// Google's device flow does not allow the mail scope; the provider answers as Google does, and
// the user is sent to the browser sign-in.
TEST_F(OidcPeerTest, GoogleRefusesTheMailScopeInItsDeviceFlow) {
  try {
    sign_in_with_device(
        provider(ProviderKind::google),
        DeviceSignIn{.show = [](const DeviceCode&) { ADD_FAILURE() << "a device code was shown"; },
                     .cancel = nullptr,
                     .sleep = [](std::chrono::seconds) {}});
    ADD_FAILURE() << "the device flow went on";
  } catch (const OAuthError& e) {
    EXPECT_EQ(e.code(), "invalid_scope");
    EXPECT_NE(user_message(e, "Google").find("Sign in with the browser"), std::string::npos)
        << user_message(e, "Google");
  }
}

// Microsoft keeps the device flow: the user opens the address on another device, confirms the
// code, signs in and consents on the provider's pages; the flow's first poll after that brings
// the tokens.
TEST_F(OidcPeerTest, MicrosoftDeviceSignInOnTheProvidersPages) {
  std::shared_future<void> approved;
  const TokenSet tokens = sign_in_with_device(
      provider(ProviderKind::microsoft),
      DeviceSignIn{.show =
                       [&](const DeviceCode& device) {
                         EXPECT_FALSE(device.user_code.empty());
                         const std::string url = device.verification_uri_complete;
                         approved = std::async(std::launch::async, [url] {
                                      OidcPeer::sign_in_in_browser(url, "clerk@example.com");
                                    }).share();
                       },
                   .cancel = nullptr,
                   // The wait between polls is the user's time on the pages: over once they are.
                   .sleep = [&](std::chrono::seconds) { approved.wait(); }});
  EXPECT_FALSE(tokens.access_token.empty());
  ASSERT_FALSE(tokens.refresh_token.empty());
  EXPECT_FALSE(
      refresh_tokens(provider(ProviderKind::microsoft), tokens.refresh_token).access_token.empty());
}

// A real Dovecot checks each IMAP login's bearer token with the provider's introspection: the
// watch's source reads with it, renews once when the provider has ended the token, and a revoked
// sign-in stops the source with one notice.
TEST_F(OidcPeerTest, DovecotChecksImapLoginsWithTheProvider) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  DovecotOptions options;
  options.oauth2_introspection_url = peer_->introspection_url("organizations");
  DovecotServer dovecot(options);
  TempDir dir;
  const Provider chosen = provider(ProviderKind::microsoft);
  Renewals renewals;
  renewals.stored = sign_in(chosen, dovecot.user()).refresh_token;
  auto tokens = std::make_shared<TokenSource>(chosen, renewals.store());
  ImapSource source(dovecot.host(), dovecot.user(), "", dovecot.imap_port(), "INBOX", false);
  source.use_token_source(tokens);
  SeenStore seen(dir.path() / "seen.json");

  dovecot.deliver("From: a@vendor.example\r\nSubject: old\r\nMessage-ID: <0@v>\r\n\r\nbody\r\n");
  EXPECT_TRUE(source.poll(seen).empty());  // the first pass marks where to start
  dovecot.deliver("From: a@vendor.example\r\nSubject: first\r\nMessage-ID: <1@v>\r\n\r\nbody\r\n");
  ASSERT_EQ(source.poll(seen).size(), 1u);

  const int grants = stat("refresh_grants");
  peer_->admin("expire");
  dovecot.deliver("From: a@vendor.example\r\nSubject: second\r\nMessage-ID: <2@v>\r\n\r\nbody\r\n");
  // Nothing was marked handled (the watch pass does that), so both are handed over again.
  const auto mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail.back().subject, "second");
  EXPECT_EQ(stat("refresh_grants"), grants + 1);

  // The user removes the app's access at the provider: the next pass stops with the user's
  // words, and the notice is taken once.
  {
    httplib::Client client("127.0.0.1", peer_->port());
    auto answer = client.Post(
        "/organizations/oauth2/v2.0/revoke",
        util::form_encode({{"token", renewals.stored}, {"client_id", OidcPeer::MICROSOFT_CLIENT}}),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer && answer->status == 200);
  }
  peer_->admin("expire");
  for (int pass = 0; pass < 2; ++pass) {
    try {
      source.poll(seen);
      ADD_FAILURE() << "a revoked sign-in read mail";
    } catch (const SignInNeeded& e) {
      EXPECT_EQ(e.notice(), "Sign in to Microsoft 365 again");
    }
    EXPECT_EQ(tokens->take_sign_in_notice(), pass == 0);
  }
  expect_no_secret_in(dovecot.log_file());
}

// Auto-seal's forward to a real Dovecot submission service that checks its login with the
// provider: sent with the token, renewed once when the provider ended it, and refused (nothing
// relayed) once the sign-in is revoked.
TEST_F(OidcPeerTest, DovecotChecksSubmissionLoginsWithTheProvider) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  if (!std::filesystem::exists("/usr/lib/dovecot/submission"))
    GTEST_SKIP() << "Dovecot's submission service is not installed (dovecot-submissiond)";
  SmtpUpstream sink;
  DovecotOptions options;
  options.oauth2_introspection_url = peer_->introspection_url("organizations");
  options.submission_relay_port = sink.port();
  DovecotServer dovecot(options);
  const Provider chosen = provider(ProviderKind::microsoft);
  Renewals renewals;
  renewals.stored = sign_in(chosen, dovecot.user()).refresh_token;
  SubmitSettings settings;
  settings.smtp_host = "127.0.0.1";
  settings.smtp_port = dovecot.submission_port();
  settings.smtp_user = dovecot.user();
  settings.starttls = false;
  settings.sign_in = std::make_shared<TokenSource>(chosen, renewals.store());
  SmtpForwarder forwarder(settings);
  const std::string letter =
      "From: " + dovecot.user() + "\r\nTo: vendor@example.net\r\nSubject: t\r\n\r\nhi\r\n";

  forwarder.forward(letter, dovecot.user(), {"vendor@example.net"});
  const int grants = stat("refresh_grants");
  peer_->admin("expire");
  forwarder.forward(letter, dovecot.user(), {"vendor@example.net"});
  EXPECT_EQ(stat("refresh_grants"), grants + 1);
  const auto received = sink.received();
  ASSERT_EQ(received.size(), 2u) << sink.error_output();
  for (const auto& message : received) {
    EXPECT_NE(message.bytes.find(letter), std::string::npos) << message.bytes;
    EXPECT_EQ(message.recipients, std::vector<std::string>{"vendor@example.net"});
  }

  {
    httplib::Client client("127.0.0.1", peer_->port());
    ASSERT_TRUE(client.Post(
        "/organizations/oauth2/v2.0/revoke",
        util::form_encode({{"token", renewals.stored}, {"client_id", OidcPeer::MICROSOFT_CLIENT}}),
        "application/x-www-form-urlencoded"));
  }
  peer_->admin("expire");
  EXPECT_THROW(forwarder.forward(letter, dovecot.user(), {"vendor@example.net"}), SignInNeeded);
  EXPECT_EQ(sink.received().size(), 2u);
  expect_no_secret_in(dovecot.log_file());
}

}  // namespace
}  // namespace orvane::agent::oauth
