// Signing in to Microsoft 365 and Google against the stand-in, which plays both providers: the
// browser flow with PKCE and our loopback listener, the device flow, token renewal shared by many
// callers, a revoked sign-in, and the SASL answers that carry the tokens.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

#include "agent/autoseal/seal.hpp"
#include "agent/oauth/sasl.hpp"
#include "agent/oauth/sign_in.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/watch/imap_source.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/http_serve.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_browser.hpp"

namespace orvane::agent::oauth {
namespace {

using namespace std::chrono_literals;

class OAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORVANE_MICROSOFT_LOGIN_URL", standin_.base_url());
    env_.set("ORVANE_GOOGLE_OAUTH_URL", standin_.base_url());
  }

  // A company's own registration, as the settings name it (the stand-in takes any client id).
  Provider provider(ProviderKind kind = ProviderKind::microsoft) {
    return make_provider(ProviderOptions{.kind = kind,
                                         .use = TokenUse::mail,
                                         .tenant = "",
                                         .client_id = "orvane-test-client",
                                         .client_secret = ""});
  }

  // The user's browser: opens the consent page and follows its redirect to our listener.
  static std::function<void(const std::string&)> browser() { return open_in_test_browser; }

  // "stats" is read with GET and changes nothing; other words are commands sent with POST, and
  // `body` matters only for those. A missing answer is recorded as a failure, but the helper goes
  // on and returns a null value, because a fatal assertion cannot be used in a function that
  // returns something.
  util::Json admin(const std::string& what, const std::string& body = "") {
    httplib::Client client("127.0.0.1", standin_.port());
    auto answer = what == "stats" ? client.Get("/oauth/admin/stats")
                                  : client.Post("/oauth/admin/" + what, body,
                                                "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer) << what;
    return answer ? util::Json::parse(answer->body) : util::Json();
  }

  // A Dovecot that takes the stand-in's tokens (checked at its introspection address).
  DovecotOptions token_dovecot() const {
    DovecotOptions options;
    options.oauth2_introspection_url = standin_.base_url() + "/oauth/introspect";
    return options;
  }
  // Tokens renewed from `stored`, which keeps the newest refresh token.
  std::shared_ptr<TokenSource> token_source(std::string& stored) {
    return std::make_shared<TokenSource>(
        provider(), RefreshTokenStore{.load = [&stored] { return stored; },
                                      .save = [&stored](const std::string& t) { stored = t; }});
  }

  // Runs the whole browser flow. `login_hint` decides whose tokens come back, so a test that logs
  // in to a mail server passes the same user here as there.
  TokenSet sign_in(ProviderKind kind, const std::string& user) {
    return sign_in_with_browser(
        provider(kind),
        BrowserSignIn{
            .open_browser = browser(), .login_hint = user, .limit = 20s, .cancel = nullptr});
  }

  bool introspect_active(const std::string& token, const std::string& user) {
    httplib::Client client("127.0.0.1", standin_.port());
    auto answer = client.Post("/oauth/introspect", util::form_encode({{"token", token}}),
                              "application/x-www-form-urlencoded");
    if (!answer) return false;
    const auto json = util::Json::parse(answer->body);
    return json.value("active", false) && json.value("username", "") == user;
  }

  StandinProcess standin_{StandinOptions{.quiet = true}};
  EnvGuard env_;
};

TEST_F(OAuthTest, BrowserSignInWithPkceGivesTokensTheServerAccepts) {
  for (auto kind : {ProviderKind::microsoft, ProviderKind::google}) {
    SCOPED_TRACE(std::string(provider_word(kind)));
    const Provider chosen = provider(kind);
    const TokenSet tokens =
        sign_in_with_browser(chosen, BrowserSignIn{.open_browser = browser(),
                                                   .login_hint = "clerk@example.com",
                                                   .limit = 20s,
                                                   .cancel = nullptr});
    EXPECT_TRUE(introspect_active(tokens.access_token, "clerk@example.com"));
    // Fatal, because the renewal below needs a refresh token to send.
    ASSERT_FALSE(tokens.refresh_token.empty());
    // The refresh token keeps working without the browser.
    EXPECT_TRUE(introspect_active(refresh_tokens(chosen, tokens.refresh_token).access_token,
                                  "clerk@example.com"));
  }
}

TEST_F(OAuthTest, BrowserSignInRefusals) {
  // A redirect that does not carry this sign-in's state is refused, whatever code it brings.
  auto forged = [](const std::string& url) {
    const auto redirect_at = url.find("redirect_uri=") + std::string("redirect_uri=").size();
    std::string listener = url.substr(redirect_at, url.find('&', redirect_at) - redirect_at);
    for (auto pos = listener.find('%'); pos != std::string::npos; pos = listener.find('%')) {
      listener.replace(
          pos, 3,
          std::string(1, static_cast<char>(std::stoi(listener.substr(pos + 1, 2), nullptr, 16))));
    }
    // The request is made on another thread so that the callback returns at once and the sign-in
    // can get to waiting for it. `listener` is captured by value, since the detached thread may
    // outlive this call. The last character, the closing slash, is cut off because
    // `httplib::Client` wants scheme, host and port without a path.
    std::thread([listener] {
      httplib::Client client(listener.substr(0, listener.size() - 1));
      client.Get("/?code=stolen&state=guessed");
    }).detach();
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> open;
    const char* login_hint;
    const char* code;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"forged state", forged, "clerk@example.com", "state_mismatch",
       "did not belong to this sign-in"},
      {"user declines", browser(), "refuse@example.com", "access_denied", "was declined"},
      {"nobody answers", [](const std::string&) {}, "", "timed_out", "not finished in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The limit is short because the "nobody answers" case has to sit it out in full. The other
      // two end as soon as their redirect arrives. A return without an exception is a failure in
      // all the cases, hence the `ADD_FAILURE` right after the call.
      sign_in_with_browser(
          provider(),
          BrowserSignIn{
              .open_browser = c.open, .login_hint = c.login_hint, .limit = 3s, .cancel = nullptr});
      ADD_FAILURE() << "signed in";
    } catch (const OAuthError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(user_message(e, "Microsoft 365").find(c.words), std::string::npos)
          << user_message(e, "Microsoft 365");
    }
  }
}

TEST_F(OAuthTest, DeviceFlowWaitsForApprovalAndReportsADecline) {
  // The flow still waits its interval between polls through the hook below, which waits for
  // nothing: the stand-in takes each poll as it comes.
  util::Json state = standin_.read_state();
  state["device_poll_spacing_seconds"] = 0;
  standin_.write_state(state);
  for (bool approve : {true, false}) {
    SCOPED_TRACE(approve ? "approved" : "declined");
    std::string shown_code;
    std::optional<DeviceCode> shown;
    auto show = [&](const DeviceCode& device) {
      shown_code = device.user_code;
      shown = device;
    };
    // The user answers on another device once the first poll has been told to wait: the wait
    // before each poll is `interval` steps, so the step after the first poll's is where it goes.
    int steps = 0;
    auto wait = [&](std::chrono::seconds step) {
      if (shown && ++steps == shown->interval.count() + 1) {
        httplib::Client client(
            shown->verification_uri.substr(0, shown->verification_uri.find("/oauth")));
        client.Get("/oauth/device?" + util::form_encode({{"user_code", shown->user_code},
                                                         {"login", "clerk@example.com"},
                                                         {"deny", approve ? "0" : "1"}}));
      }
      (void)step;  // no real wait: the provider is told to take polls as they come
    };
    try {
      const TokenSet tokens = sign_in_with_device(
          provider(), DeviceSignIn{.show = show, .cancel = nullptr, .sleep = wait});
      EXPECT_TRUE(approve);
      EXPECT_TRUE(introspect_active(tokens.access_token, "clerk@example.com"));
    } catch (const OAuthError& e) {
      EXPECT_FALSE(approve) << e.what();
      EXPECT_EQ(e.code(), "access_denied");
    }
    EXPECT_FALSE(shown_code.empty());
  }
}

TEST_F(OAuthTest, OneRenewalServesEveryCallerAndARevokedSignInGivesOneNotice) {
  const Provider chosen = provider();
  std::string stored =
      refresh_tokens(chosen,
                     sign_in_with_browser(chosen, BrowserSignIn{.open_browser = browser(),
                                                                .login_hint = "clerk@example.com",
                                                                .limit = 20s,
                                                                .cancel = nullptr})
                         .refresh_token)
          .refresh_token;
  // Taken after the sign-in and the extra refresh above, so the differences checked below count
  // just the renewals that `source` makes.
  const int grants_before = admin("stats")["refresh_grants"].get<int>();
  // The token source reads the time through the lambda it is given, so the test can move hours
  // ahead without sleeping. Renewals are asked for from several threads, which is why both the
  // lambda and the changes to `now` take `clock_mutex`.
  auto now = std::chrono::system_clock::now();
  std::mutex clock_mutex;
  TokenSource source(chosen,
                     RefreshTokenStore{.load = [&] { return stored; },
                                       .save = [&](const std::string& t) { stored = t; }},
                     [&] {
                       std::lock_guard lock(clock_mutex);
                       return now;
                     });

  // Eight callers at once (the watch and seven auto-seal connections): one renewal.
  auto ask_together = [&](auto ask) {
    // Starts eight threads that each call `ask`, and returns the token they all got. `seen` has
    // its full size before the first thread starts and each thread writes its own element, so no
    // lock is needed; the joins come before the reading. `i` is captured by value because the loop
    // goes on changing it.
    std::vector<std::thread> callers;
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { seen[i] = ask(); });
    for (auto& caller : callers) caller.join();
    for (const auto& token : seen) EXPECT_EQ(token, seen.front());
    return seen.front();
  };
  const std::string first = ask_together([&] { return source.access_token(); });
  EXPECT_EQ(admin("stats")["refresh_grants"].get<int>(), grants_before + 1);

  // Near its end the token is renewed before anyone meets the expiry; a server's refusal of the
  // old token by several callers is one renewal too.
  {
    std::lock_guard lock(clock_mutex);
    // Takes 3600 s as the token's life and steps one second into the renewal margin. With a margin
    // of 300 s, for example, the clock would move 3301 s and leave 299 s: still valid, but near
    // enough to its end to be renewed.
    now += 3600s - TokenSource::kRenewalMargin + 1s;
  }
  const std::string second = source.access_token();
  EXPECT_NE(second, first);
  // All eight callers name the same refused token, and one renewal has to answer them all with a
  // token other than `second`. That makes three grants since the baseline: the first token, the
  // one near expiry and this one.
  EXPECT_EQ(ask_together([&] { return source.renew_after_rejection(second); }) != second, true);
  EXPECT_EQ(admin("stats")["refresh_grants"].get<int>(), grants_before + 3);

  // The provider revokes the sign-in: one notice, and no more refresh requests every minute.
  {
    httplib::Client client("127.0.0.1", standin_.port());
    ASSERT_TRUE(client.Post("/revoke", util::form_encode({{"token", stored}}),
                            "application/x-www-form-urlencoded"));
  }
  admin("expire");
  // Unlike `refresh_grants`, this number also moves when the provider refuses the renewal, so it
  // shows whether the source keeps asking after the sign-in is gone.
  const int requests_before = admin("stats")["refresh_requests"].get<int>();
  for (int minute = 0; minute < 3; ++minute) {
    {
      std::lock_guard lock(clock_mutex);
      // Two hours are more than the token's life, so in each round the cached token is too old to
      // hand out and `access_token()` has to renew or fail.
      now += 2h;
    }
    try {
      source.access_token();
      ADD_FAILURE() << "a revoked sign-in gave a token";
    } catch (const SignInNeeded& e) {
      EXPECT_NE(std::string(e.what()).find("Sign in to Microsoft 365 again"), std::string::npos);
    }
    // Taking the notice clears it, and the later failures do not raise it again: true in round 0,
    // false in rounds 1 and 2.
    EXPECT_EQ(source.take_sign_in_notice(), minute == 0);
  }
  // Three failed calls, one request: after the first refusal the source fails without asking the
  // provider about the same refresh token again.
  EXPECT_EQ(admin("stats")["refresh_requests"].get<int>(), requests_before + 1);

  // Signing in again (another process stores a new refresh token) brings it back.
  stored = sign_in_with_browser(chosen, BrowserSignIn{.open_browser = browser(),
                                                      .login_hint = "clerk@example.com",
                                                      .limit = 20s,
                                                      .cancel = nullptr})
               .refresh_token;
  // `stored` was changed behind the source's back, so this passes only if `load` is called again
  // after the failure and the new refresh token lifts the refusal.
  EXPECT_TRUE(introspect_active(source.access_token(), "clerk@example.com"));
}

TEST(OAuthProvider, AddressesAndTenantsAreChecked) {
  EnvGuard env;
  // Takes the variable out of the environment, so that the provider's real address is used and can
  // be compared below.
  env.set("ORVANE_MICROSOFT_LOGIN_URL", std::nullopt);
  const Provider microsoft = make_provider(ProviderOptions{.kind = ProviderKind::microsoft,
                                                           .use = TokenUse::graph,
                                                           .tenant = "contoso.onmicrosoft.com",
                                                           .client_id = "",
                                                           .client_secret = ""});
  EXPECT_EQ(microsoft.token_url,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_NE(microsoft.scope_text().find("Mail.Send"), std::string::npos);
  // The tenant becomes a path segment of the login address, so text that could climb out of the
  // segment, add another one or start a query has to be refused before any URL is built.
  for (const char* tenant : {"../common", "a/b", "x?y", "a..b"}) {
    SCOPED_TRACE(tenant);
    EXPECT_THROW(make_provider(ProviderOptions{.kind = ProviderKind::microsoft,
                                               .use = TokenUse::mail,
                                               .tenant = tenant,
                                               .client_id = "",
                                               .client_secret = ""}),
                 std::invalid_argument);
  }
  for (const char* bad : {"http://login.example.com", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(bad);
    env.set("ORVANE_MICROSOFT_LOGIN_URL", std::string(bad));
    EXPECT_THROW(make_provider(ProviderOptions{}), services::ServiceUrlError);
  }
}

// `\x01` ends each field, and a second one closes the answer. The expected text is split right
// after `\x01` on purpose: a hex escape takes in every hex digit that follows, so `\x01auth` would
// swallow the "a". In the user name "," is written as `=2C` and "=" as `=3D`, which turns
// `a,b=c@x` into `a=2Cb=3Dc@x`.
TEST(OAuthSasl, InitialResponsesCarryTheBearerToken) {
  // The examples of Google's XOAUTH2 description and RFC 7628 section 4.1.
  EXPECT_EQ(util::base64_decode(xoauth2_response("someuser@example.com",
                                                 "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
            std::string("user=someuser@example.com\x01"
                        "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"));
  EXPECT_EQ(oauthbearer_response("user@example.com", "server.example.com", 143,
                                 "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
            "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcm"
            "VyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
  // "," and "=" in a user name would otherwise end the GS2 header.
  EXPECT_NE(
      util::base64_decode(oauthbearer_response("a,b=c@x", "h", 993, "t")).find("a=a=2Cb=3Dc@x,"),
      std::string::npos);

  // The server's order does not matter, nor does upper or lower case: OAUTHBEARER is taken when it
  // is offered, else XOAUTH2. A server with password mechanisms alone is an error, because a token
  // must not be sent as a password.
  EXPECT_EQ(choose_mechanism({"PLAIN", "XOAUTH2", "OAUTHBEARER"}), SaslMechanism::oauthbearer);
  EXPECT_EQ(choose_mechanism({"plain", "xoauth2"}), SaslMechanism::xoauth2);
  EXPECT_THROW(choose_mechanism({"PLAIN", "LOGIN"}), std::runtime_error);
}

// A real Dovecot that checks bearer tokens with the stand-in (its oauth2 passdb): the watch's IMAP
// source signs in with a token, renews it once when the server refuses an expired one, and stops
// at a revoked sign-in with one notice.
TEST_F(OAuthTest, ImapSourceSignsInToDovecotWithRenewedTokens) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  DovecotServer dovecot(token_dovecot());
  TempDir dir;
  std::string stored = sign_in(ProviderKind::microsoft, dovecot.user()).refresh_token;
  auto tokens = token_source(stored);
  ImapSource source(dovecot.host(), dovecot.user(), "", dovecot.imap_port(), "INBOX", false);
  source.use_token_source(tokens);
  SeenStore seen(dir.path() / "seen.json");

  dovecot.deliver("From: a@vendor.example\r\nSubject: old\r\nMessage-ID: <0@v>\r\n\r\nbody\r\n");
  EXPECT_TRUE(source.poll(seen).empty());  // the first pass marks where to start
  dovecot.deliver("From: a@vendor.example\r\nSubject: first\r\nMessage-ID: <1@v>\r\n\r\nbody\r\n");
  ASSERT_EQ(source.poll(seen).size(), 1u);

  // The provider ends the access token early (the token source still thinks it valid): Dovecot
  // refuses it, and the source renews once and reads on.
  const int grants = admin("stats")["refresh_grants"].get<int>();
  admin("expire");
  auto mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail.front().subject, "first");
  EXPECT_EQ(admin("stats")["refresh_grants"].get<int>(), grants + 1);

  // Revoked: the pass fails with the user's words, and the notice is taken once.
  {
    httplib::Client client("127.0.0.1", standin_.port());
    ASSERT_TRUE(client.Post("/revoke", util::form_encode({{"token", stored}}),
                            "application/x-www-form-urlencoded"));
  }
  admin("expire");
  for (int pass = 0; pass < 2; ++pass) {
    try {
      source.poll(seen);
      ADD_FAILURE() << "a revoked sign-in read mail";
    } catch (const SignInNeeded& e) {
      EXPECT_NE(std::string(e.what()).find("Sign in to Microsoft 365 again"), std::string::npos);
    }
    EXPECT_EQ(tokens->take_sign_in_notice(), pass == 0);
  }
}

// A session signed in by token serves the inbox and the Sent folder of one pass, never a later
// pass: each pass proves its token again.
TEST_F(OAuthTest, ATokenSessionServesOnePassAndEachPassSignsInAgain) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  DovecotServer dovecot(token_dovecot());
  TempDir dir;
  std::string stored = sign_in(ProviderKind::microsoft, dovecot.user()).refresh_token;
  auto tokens = token_source(stored);
  int connections = 0;
  const util::StreamFactory counting = [&](const util::StreamOptions& stream) {
    ++connections;
    return util::real_stream_factory()(stream);
  };
  const auto source = [&](bool sent) {
    ImapSource made(dovecot.host(), dovecot.user(), "", dovecot.imap_port(), "INBOX", false,
                    nullptr, counting);
    if (sent) made.use_special_use("\\Sent");
    made.use_token_source(tokens);
    made.keep_connection();
    return made;
  };
  SeenStore seen(dir.path() / "seen.json");
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    ImapSource::begin_pass();
    EXPECT_TRUE(source(false).poll(seen).empty());
    EXPECT_TRUE(source(true).poll(seen).empty());
    EXPECT_EQ(connections, pass) << "one sign-in per pass";
  }
  EXPECT_FALSE(seen.cursor("imap:" + dovecot.host() + ":" + dovecot.user() + ":\\Sent").empty());

  // Revoked between passes: the next pass meets it, though a session of the last one is open.
  {
    httplib::Client client("127.0.0.1", standin_.port());
    ASSERT_TRUE(client.Post("/revoke", util::form_encode({{"token", stored}}),
                            "application/x-www-form-urlencoded"));
  }
  admin("expire");
  ImapSource::begin_pass();
  EXPECT_THROW(source(false).poll(seen), SignInNeeded);
}

// Auto-seal's SMTP forward signs in with the token (XOAUTH2 at an aiosmtpd upstream that checks
// it with the stand-in), and renews once when the server refuses an ended one.
TEST_F(OAuthTest, SmtpForwardSignsInWithTheTokenAndRenewsOnce) {
  SmtpUpstreamOptions upstream_options;
  upstream_options.auth = SmtpAuthMode::required;
  upstream_options.oauth_introspection_url = standin_.base_url() + "/oauth/introspect";
  SmtpUpstream upstream(upstream_options);
  std::string stored = sign_in(ProviderKind::microsoft, "clerk@example.com").refresh_token;
  agent::SubmitSettings settings;
  settings.smtp_host = "127.0.0.1";
  settings.smtp_port = upstream.port();
  settings.smtp_user = "clerk@example.com";
  settings.starttls = false;
  // The settings hold the token source and no password. It starts without an access token, so the
  // first forward already costs one renewal; the baseline `grants` is therefore read after that
  // forward.
  settings.sign_in = std::make_shared<TokenSource>(
      provider(), RefreshTokenStore{.load = [&] { return stored; },
                                    .save = [&](const std::string& t) { stored = t; }});
  agent::SmtpForwarder forwarder(settings);
  const std::string letter =
      "From: clerk@example.com\r\nTo: vendor@example.net\r\nSubject: t\r\n\r\nhi\r\n";

  forwarder.forward(letter, "clerk@example.com", {"vendor@example.net"});
  const int grants = admin("stats")["refresh_grants"].get<int>();
  admin("expire");
  forwarder.forward(letter, "clerk@example.com", {"vendor@example.net"});
  EXPECT_EQ(admin("stats")["refresh_grants"].get<int>(), grants + 1);

  const auto received = upstream.received();
  // Two letters for two calls: the attempt with the ended token was refused at login, before any
  // message was handed over, so the retry does not deliver twice. The upstream's error output is
  // printed on failure, as it runs outside this test's own log.
  ASSERT_EQ(received.size(), 2u) << upstream.error_output();
  for (const auto& message : received) {
    EXPECT_EQ(message.auth_user.value_or(""), "clerk@example.com");
    EXPECT_EQ(message.bytes, letter);
  }
}

// The browser or device sign-in waits minutes for the user; settings saved meanwhile (the window's
// setup) are kept, and only the sign-in is set on them.
TEST(StoredSignIn, SettingsSavedWhileTheSignInWaitedAreKept) {
  TempDir dir;
  // Keeps secrets in files, so that the test does not touch the machine's own secret store.
  ScopedEnv backend("ORVANE_SECRET_BACKEND", "file");
  const std::filesystem::path path = dir.path() / "agent.json";
  util::write_file_atomic(path, util::Json{{"state_dir", (dir.path() / "state").string()},
                                           {"desktop_notifications", false},
                                           {"folder",
                                            {{"inbox", (dir.path() / "inbox").string()},
                                             {"reports", (dir.path() / "reports").string()}}}}
                                    .dump());
  // This copy is taken before the other save and so still says `desktop_notifications` is false.
  // It plays the state held by a sign-in that is waiting for its user.
  AgentConfig waiting = load_config(path);
  waiting.sign_in = SignInSettings{};
  waiting.sign_in->provider = "microsoft";

  AgentConfig saved_meanwhile = load_config(path);
  saved_meanwhile.desktop_notifications = true;
  save_config(saved_meanwhile, path);

  // Gets the outdated copy on purpose. If it wrote `waiting` out whole, `desktop_notifications`
  // would fall back from true to false; it has to load the file again and set just the sign-in on
  // it.
  save_sign_in(waiting, path, "refresh-1", "ap@company.test");
  const AgentConfig after = load_config(path);
  EXPECT_TRUE(after.desktop_notifications) << "the setup saved meanwhile was overwritten";
  ASSERT_TRUE(after.sign_in.has_value());
  EXPECT_EQ(after.sign_in->provider, "microsoft");
  EXPECT_EQ(after.sign_in->account, "ap@company.test");
  // The refresh token is looked up by name in the secret store that belongs to the state
  // directory; the settings carry the provider and the account.
  EXPECT_EQ(get_secret(OAUTH_REFRESH_SECRET, after.state_dir).value_or(""), "refresh-1");
}

}  // namespace
}  // namespace orvane::agent::oauth

namespace orvane::agent::oauth {
namespace {

using namespace std::chrono_literals;

// A token endpoint that answers what each case scripts, as a broken, busy or hostile provider
// (or a proxy in front of one) would.
class ScriptedProvider {
 public:
  ScriptedProvider() {
    const auto answer = [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests_;
      const Script& script = scripts_.empty() ? last_ : scripts_.front();
      response.status = script.status;
      response.set_content(script.body, script.type);
      last_ = script;
      if (!scripts_.empty()) scripts_.erase(scripts_.begin());
    };
    server_.Post("/organizations/oauth2/v2.0/token", answer);
    server_.Post("/organizations/oauth2/v2.0/devicecode", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    serve_on_loopback(server_, port_, thread_);
  }
  ~ScriptedProvider() {
    server_.stop();
    thread_.join();
  }
  struct Script {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  void script(std::vector<Script> scripts) {
    std::lock_guard lock(mutex_);
    scripts_ = std::move(scripts);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Script> scripts_;
  Script last_;
  int requests_ = 0;
};

Provider scripted_microsoft(const ScriptedProvider& peer, EnvGuard& env) {
  env.set("ORVANE_MICROSOFT_LOGIN_URL", peer.base_url());
  return make_provider(ProviderOptions{.kind = ProviderKind::microsoft,
                                       .use = TokenUse::mail,
                                       .tenant = "",
                                       .client_id = "orvane-test-client",
                                       .client_secret = ""});
}

// Every way a renewal can fail reaches the user as what happened and what to do, never as the
// provider's raw word or a wrong cause.
TEST(OAuthWords, EveryRenewalFailureIsToldInTheUsersWords) {
  ScriptedProvider peer;
  EnvGuard env;
  const Provider provider = scripted_microsoft(peer, env);
  struct Case {
    const char* name;
    ScriptedProvider::Script answer;
    const char* code;
    const char* words;
  };
  const std::string huge =
      "{\"access_token\":\"a\",\"pad\":\"" + std::string(10 << 20, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"a proxy's error page",
       {502, "<html><body>502 Bad Gateway</body></html>", "text/html"},
       "temporarily_unavailable",
       "not working just now. Try again in a few minutes."},
      {"over the answer limit",
       {200, std::string(300 * 1024, ' ') + "{}"},
       "too_large",
       "sent an answer Orvane cannot use"},
      {"ten megabytes", {200, huge}, "too_large", "sent an answer Orvane cannot use"},
      {"the registration is refused",
       {401, R"({"error":"invalid_client","error_description":"AADSTS7000218"})"},
       "invalid_client",
       "does not accept the app registration"},
      {"the provider is busy",
       {503, R"({"error":"temporarily_unavailable"})"},
       "temporarily_unavailable",
       "not working just now"},
      {"declined",
       {400, R"({"error":"authorization_declined"})"},
       "authorization_declined",
       "was declined"},
      {"a word we do not know",
       {400, R"({"error":"interaction_required"})"},
       "interaction_required",
       "refused the sign-in (interaction_required). Start it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.script({c.answer});
    try {
      refresh_tokens(provider, "refresh-1");
      ADD_FAILURE() << "renewed";
    } catch (const OAuthError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      const std::string words = user_message(e, "Microsoft 365");
      EXPECT_NE(words.find(c.words), std::string::npos) << words;
      EXPECT_EQ(words.find("0 MB"), std::string::npos) << words;
      EXPECT_EQ(words.find("internet connection"), std::string::npos) << words;
    }
  }
}

// Microsoft's device flow answers bad_verification_code while a new code is not yet known
// everywhere: the flow keeps polling, and its decline word ends it as a decline.
TEST(OAuthWords, DeviceFlowReadsMicrosoftsWords) {
  ScriptedProvider peer;
  EnvGuard env;
  const Provider provider = scripted_microsoft(peer, env);
  const ScriptedProvider::Script code{
      200,
      R"({"device_code":"d","user_code":"U","verification_uri":"https://microsoft.com/devicelogin","interval":1,"expires_in":900})"};
  for (bool approve : {true, false}) {
    SCOPED_TRACE(approve ? "approved" : "declined");
    peer.script({code,
                 {400, R"({"error":"bad_verification_code"})"},
                 {400, R"({"error":"authorization_pending"})"},
                 approve
                     ? ScriptedProvider::Script{200, R"({"access_token":"a","expires_in":3600})"}
                     : ScriptedProvider::Script{400, R"({"error":"authorization_declined"})"}});
    const int before = peer.requests();
    try {
      const TokenSet tokens =
          sign_in_with_device(provider, DeviceSignIn{.show = [](const DeviceCode&) {},
                                                     .cancel = nullptr,
                                                     .sleep = [](std::chrono::seconds) {}});
      EXPECT_TRUE(approve);
      EXPECT_EQ(tokens.access_token, "a");
    } catch (const OAuthError& e) {
      EXPECT_FALSE(approve) << e.what();
      EXPECT_EQ(user_message(e, "Microsoft 365"),
                "The sign-in to Microsoft 365 was declined. Sign in again and accept Orvane's "
                "access.");
    }
    EXPECT_EQ(peer.requests() - before, 4);
  }
}

// Without a registration built in or set, nothing is asked of the provider, and the user learns
// what to do and where the guide is.
TEST(OAuthWords, NoRegistrationIsSaidBeforeAnyRequest) {
  ScriptedProvider peer;
  EnvGuard env;
  env.set("ORVANE_MICROSOFT_LOGIN_URL", peer.base_url());
  env.set("ORVANE_GOOGLE_OAUTH_URL", peer.base_url());
  for (auto kind : {ProviderKind::microsoft, ProviderKind::google}) {
    SCOPED_TRACE(std::string(provider_word(kind)));
    if (!built_in_client_id(kind).empty()) GTEST_SKIP() << "this build carries a registration";
    const Provider provider = make_provider(ProviderOptions{
        .kind = kind, .use = TokenUse::mail, .tenant = "", .client_id = "", .client_secret = ""});
    EXPECT_TRUE(provider.client_id.empty());
    bool opened = false;
    const std::vector<std::function<void()>> flows = {
        [&] { refresh_tokens(provider, "refresh-1"); }, [&] { request_device_code(provider); },
        [&] {
          sign_in_with_browser(
              provider, BrowserSignIn{.open_browser = [&](const std::string&) { opened = true; },
                                      .login_hint = "",
                                      .limit = 1s,
                                      .cancel = nullptr});
        }};
    for (const auto& flow : flows) {
      try {
        flow();
        ADD_FAILURE() << "went on without a registration";
      } catch (const OAuthError& e) {
        EXPECT_EQ(e.code(), "no_registration");
        const std::string words = user_message(e, provider.display_name);
        EXPECT_NE(words.find("no app registration for " + provider.display_name), std::string::npos)
            << words;
        EXPECT_NE(words.find("docs/sign-in.md"), std::string::npos) << words;
      }
    }
    EXPECT_FALSE(opened);
    EXPECT_FALSE(revoke_token(provider, "refresh-1"));
  }
  EXPECT_EQ(peer.requests(), 0);
}

// A sign-in cancelled at once stops its loopback listener before or after that listener's loop
// has begun; one whose stop came first used to keep its thread (and the window) for good.
TEST(OAuthLoopback, ASignInCancelledAtOnceLetsGoOfItsListener) {
  const Provider provider = make_provider(ProviderOptions{.kind = ProviderKind::microsoft,
                                                          .use = TokenUse::mail,
                                                          .tenant = "",
                                                          .client_id = "orvane-test-client",
                                                          .client_secret = ""});
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> cancelled = ended->get_future();
  std::thread([provider, ended] {
    std::atomic<bool> cancel{true};
    int count = 0;
    for (int i = 0; i < 100; ++i) {
      try {
        sign_in_with_browser(provider, BrowserSignIn{.open_browser = [](const std::string&) {},
                                                     .login_hint = "",
                                                     .limit = 60s,
                                                     .cancel = &cancel});
      } catch (const OAuthError& e) {
        count += e.code() == "cancelled";
      }
    }
    ended->set_value(count);
  }).detach();
  // A guard against the hang, not a measure: a hundred sign-ins end long before it.
  ASSERT_EQ(cancelled.wait_for(120s), std::future_status::ready) << "a listener kept its thread";
  EXPECT_EQ(cancelled.get(), 100);
}

}  // namespace
}  // namespace orvane::agent::oauth
