// The first-send check against the real local submit helper (scripted sealing, and the real
// sealing step without a sender token), a real HTTP(S) verify page, the mail-app recipe and the
// counterpart invitation.
#include "agent/autoseal/first_send.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/hosted/connect_with.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"
#include "agent/util/socket.hpp"
#include "desktop/core/recipes.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::desktop {
namespace {

namespace util = agent::util;
using agent::Probe;
using agent::WizardResult;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using agent::ScopedEnv;

// A verify page that answers every GET with the status it is told; "/moved" redirects to "/ok".
class VerifyPage {
 public:
  // The certificate decides both the server type and scheme_, so base_url() matches what the port
  // speaks. The constructor returns only once the server is running, so a probe can connect
  // straight away.
  explicit VerifyPage(const agent::CertFiles* cert = nullptr)
      : server_(cert ? std::make_unique<httplib::SSLServer>(cert->cert_file.c_str(),
                                                            cert->key_file.c_str())
                     : std::make_unique<httplib::Server>()),
        scheme_(cert ? "https" : "http") {
    // Runs on the server's threads while the test thread calls answer() and paths(), hence the
    // mutex. The path is recorded before the answer is chosen, so a followed redirect leaves two
    // entries, "/moved" and then "/ok".
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      paths_.push_back(req.path);
      if (req.path == "/moved") {
        res.status = 302;
        res.set_header("Location", "/ok");
      } else {
        // "/ok" stays 200 whatever answer() was told, so a redirect can be tested while all other
        // paths report an error.
        res.status = req.path == "/ok" ? 200 : status_;
        // A 204 has no body (RFC 9110): one sent anyway would be read as the start of the next
        // answer on a kept connection.
        if (res.status != 204) res.set_content("check page", "text/html");
      }
    });
    // Binding here, ahead of the thread, makes the free port known before anything can ask for it.
    // port_ never changes afterwards and so is read without the lock.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The wait after this line keeps the destructor's stop() from being called before the listen
    // loop has begun.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~VerifyPage() {
    // The listen loop ends only when told to stop, so joining first would block for good, and
    // destroying a thread that was not joined would terminate the process.
    server_->stop();
    thread_.join();
  }
  std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Returns a copy made under the lock, so the caller can compare it while the server may still be
  // adding paths.
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // Starts at 200 so the verify probe is green unless a test calls answer().
  int status_ = 200;
  std::vector<std::string> paths_;
};

// What the scripted helper saw.
struct Seen {
  // Guards the three fields below: the helper's callbacks write them while the test reads them
  // from its own thread.
  std::mutex mutex;
  // The raw messages handed to the sealing step, stored before it decides, so refused messages are
  // in here too.
  std::vector<std::string> sealed;
  // Filled only when forwarding succeeds; a forward that throws leaves the sender and recipients
  // empty.
  std::string forwarded_from;
  std::vector<std::string> forwarded_to;
};

// A loopback port on which nothing listens (bound, then released).
int closed_port() {
  // Port 0 lets the system choose. The number is read while the server still exists, and its
  // destruction on return frees the port.
  agent::LocalSubmitServer probe_only(std::make_shared<agent::SubmitContext>(), "127.0.0.1", 0);
  return probe_only.port();
}

// Member order matters. dir_ comes first because config_ and state_ are built from its path, and
// page_ comes before verify_env_, which needs its port. helper_ is last and so destroyed first,
// while the page, the folders and the environment its callbacks may depend on are still there.
class FirstSend : public ::testing::Test {
 protected:
  // All variables are set before a test body runs, so a helper started later and a
  // probe_verify_hint() without arguments see the temp folders and page_.
  FirstSend()
      : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
        state_("XDG_STATE_HOME", (dir_.path() / "xdg-state").string()),
        backend_("ORVANE_SECRET_BACKEND", "file"),
        verify_env_("ORVANE_VERIFY_URL", page_.base_url()) {}

  // The helper with a sealing step that does what `seal` says and a forward that may fail.
  void start_helper(std::function<agent::SealDecision(const std::string&)> seal,
                    bool forward_fails = false) {
    // Both callbacks hold their own share of the record and capture no pointer to the fixture, so
    // it lives as long as the handler does.
    auto seen = seen_;
    agent::SubmitHandler handler;
    handler.seal = [seen, seal](const std::string& raw) {
      {
        // The lock ends before seal(raw) is called. A sealing step may block, as in the
        // slow-helper test, and must not keep a test from reading the record meanwhile.
        std::lock_guard lock(seen->mutex);
        seen->sealed.push_back(raw);
      }
      return seal(raw);
    };
    handler.forward = [seen, forward_fails](const std::string&, const std::string& from,
                                            const std::vector<std::string>& to) {
      // Thrown before anything is recorded; the sending client sees this failure as a 451 reply.
      if (forward_fails) throw std::runtime_error("upstream said no");
      std::lock_guard lock(seen->mutex);
      seen->forwarded_from = from;
      seen->forwarded_to = to;
    };
    // With an empty user name here, kLogin's "probe@localhost" is still accepted, so the password
    // is what decides. It must stay equal to the one in kLogin.
    handler.credentials = {"", "probe-helper-pw"};
    agent::SubmitServerOptions options;
    // The system picks the port, so tests never collide with a helper on the usual 2525;
    // helper_port() reads back the real number.
    options.listen_port = 0;
    helper_.emplace(agent::start_submit_server(options, handler));
  }
  static inline const agent::ProbeLogin kLogin{"probe@localhost", "probe-helper-pw"};
  // Needs a started helper: helper_ is dereferenced without a check.
  int helper_port() const { return helper_->servers().front()->port(); }

  // Passes the probes in their fixed order: listen, mail, provider, verify. The provider probe is
  // left empty, which gives a skipped but green entry. Call start_helper() first, or fill helper_
  // directly as the real sealing test does.
  WizardResult run_like_the_window(const agent::ProbeLogin& login = kLogin) {
    const int port = helper_port();
    return agent::run_first_send(
        [port] { return agent::probe_listen("127.0.0.1", port); },
        [port, login] { return agent::probe_mail_data("127.0.0.1", port, 8s, login); }, {},
        [] { return agent::probe_verify_hint(); });
  }

  agent::TempDir dir_;
  ScopedEnv config_, state_, backend_;
  VerifyPage page_;
  ScopedEnv verify_env_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::optional<agent::SubmitListeners> helper_;
};

// Puts one header line in front of the raw message, which is enough for the helper to treat it as
// sealed and forward it.
agent::SealDecision sealed(const std::string& raw) { return {"X-Seal: test\r\n" + raw, "sealed"}; }
// Without a message there is nothing to forward, and the helper answers DATA with 554.
agent::SealDecision refused(const std::string&) { return {std::nullopt, "refused-no-token"}; }

TEST_F(FirstSend, ProbeMessageReachesTheHelperAndTheWholeCheckPasses) {
  start_helper(sealed);
  const WizardResult result = run_like_the_window();

  // Fatal on mismatch, because the lines below index the probes directly.
  ASSERT_EQ(result.probes.size(), 4u);
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.first_red());
  const Probe& listen = result.probes[0];
  EXPECT_EQ(listen.id, "listen");
  EXPECT_TRUE(listen.ok);
  EXPECT_EQ(listen.detail, "127.0.0.1:" + std::to_string(helper_port()) + " is listening");
  EXPECT_EQ(result.probes[1].detail, "MAIL/DATA accepted");
  EXPECT_TRUE(result.probes[1].ok);
  EXPECT_FALSE(result.probes[1].skipped);
  EXPECT_EQ(result.probes[2].id, "provider_accept");
  // Skipped with ok set means "not asked for" and does not turn the check red. A probe skipped
  // after a red light has ok unset.
  EXPECT_TRUE(result.probes[2].ok && result.probes[2].skipped);
  EXPECT_EQ(result.probes[2].detail, "not run in this session");
  EXPECT_EQ(result.probes[3].detail,
            "live check is up; drop the original yourself. Hint is Message-ID, not a link in the "
            "letter.");
  // Exactly one request, with "/email/verify" appended to the base address from ORVANE_VERIFY_URL.
  EXPECT_EQ(page_.paths(), std::vector<std::string>{"/email/verify"});

  // The helper got the probe message as written, envelope from its own From and To.
  std::lock_guard lock(seen_->mutex);
  ASSERT_EQ(seen_->sealed.size(), 1u);
  EXPECT_EQ(seen_->sealed[0], agent::probe_message());
  // The line breaks on both sides pin a complete header line, not just a piece of text somewhere
  // in the message.
  EXPECT_THAT(seen_->sealed[0], HasSubstr("\r\nSubject: Orvane first-send probe\r\n"));
  EXPECT_THAT(seen_->sealed[0], HasSubstr("\r\nMessage-ID: <first-send-probe@localhost>\r\n"));
  EXPECT_THAT(seen_->sealed[0], HasSubstr("\r\n\r\nProbe only. Not a customer letter.\r\n"));
  EXPECT_EQ(seen_->forwarded_from, "probe@localhost");
  EXPECT_EQ(seen_->forwarded_to, std::vector<std::string>{"probe@localhost"});

  // The report drops the copy's final line break and adds two, leaving one blank line before the
  // results. provider_accept is both ok and skipped, and prints as "skip".
  EXPECT_EQ(
      agent::first_send_report(result),
      "First-send probes passed.\n" +
          agent::wizard_copy().substr(0, agent::wizard_copy().size() - 1) +
          "\n\nok listen: 127.0.0.1:" + std::to_string(helper_port()) +
          " is listening\nok mail_data: MAIL/DATA accepted\nskip provider_accept: not run in this "
          "session\nok verify_hint: live check is up; drop the original yourself. Hint is "
          "Message-ID, not "
          "a link in the letter.");
}

// A refusal from the helper still proves the mail arrived there.
TEST_F(FirstSend, HelperRefusalsCountAsReached) {
  start_helper(refused);
  EXPECT_EQ(agent::probe_mail_data("127.0.0.1", helper_port(), 8s, kLogin).detail,
            "helper received DATA (554)");
  // Ends the first helper before the next one starts. emplace() alone would evaluate its argument
  // first, so both would run for a moment.
  helper_.reset();

  start_helper(sealed, /*forward_fails=*/true);
  // Sealing succeeds here and the forward throws, so the reply is 451 where the refused seal gave
  // 554; both leave the probe green.
  const Probe forward_failed = agent::probe_mail_data("127.0.0.1", helper_port(), 8s, kLogin);
  EXPECT_TRUE(forward_failed.ok);
  EXPECT_EQ(forward_failed.detail, "helper received DATA (451)");
}

// The helper asks for a login before it takes mail: without one the probe still shows it
// listens; with the wrong one it stops at a red light that says which password to use.
TEST_F(FirstSend, HelperLoginIsAskedForAndChecked) {
  start_helper(sealed);
  const Probe anonymous = agent::probe_mail_data("127.0.0.1", helper_port());
  EXPECT_TRUE(anonymous.ok);
  EXPECT_EQ(anonymous.detail, "helper is listening and asks for a login (530)");
  const WizardResult wrong = run_like_the_window({"probe@localhost", "not-it"});
  ASSERT_TRUE(wrong.first_red());
  EXPECT_EQ(wrong.first_red()->detail,
            "the helper refused the login (535 5.7.8 Authentication credentials invalid); use the "
            "user name and "
            "password the Mail app window names");
  // Neither the anonymous nor the wrong login got as far as the sealing step, so the login is
  // settled before a message is taken.
  std::lock_guard lock(seen_->mutex);
  EXPECT_TRUE(seen_->sealed.empty());
}

// Uses the start_submit_server() overload that takes settings, so sealing, credentials and
// counting are the real ones and seen_ stays empty.
TEST_F(FirstSend, RealSealingWithoutTokenRefusesAndCountsTheAttempt) {
  agent::SubmitSettings settings;
  settings.listen_port = 0;
  settings.smtp_host = "127.0.0.1";
  // A forward attempted by mistake would meet a closed port on this machine, never a real mail
  // server.
  settings.smtp_port = closed_port();
  settings.token = "";
  settings.state_dir = dir_.path() / "state";
  helper_.emplace(agent::start_submit_server(settings));

  // No SMTP login of its own: the helper password of this install, generated once and kept.
  const std::string password = agent::helper_password(settings.state_dir);
  // The first call creates the password and the next two lines must find the same one, since the
  // running helper and the person typing it in both depend on it.
  EXPECT_EQ(password.size(), 24u);
  EXPECT_EQ(agent::helper_password(settings.state_dir), password);
  EXPECT_EQ(agent::submit_credentials(settings).password, password);
  const WizardResult result = run_like_the_window({"anyone", password});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.probes[1].detail, "helper received DATA (554)");
  // The attempt counts even though it was refused, and one run of the check adds exactly one.
  EXPECT_EQ(agent::load_metrics(settings.state_dir)["seal_attempt"], 1);
}

TEST_F(FirstSend, NothingListeningStopsAtTheFirstProbe) {
  const int port = closed_port();
  const WizardResult result =
      agent::run_first_send([port] { return agent::probe_listen("127.0.0.1", port); },
                            [port] { return agent::probe_mail_data("127.0.0.1", port); }, {},
                            [] { return agent::probe_verify_hint(); });
  // A stopped run still lists all four probes, which the loop below relies on for its indexes.
  ASSERT_EQ(result.probes.size(), 4u);
  EXPECT_FALSE(result.ok());
  ASSERT_TRUE(result.first_red());
  EXPECT_EQ(result.first_red()->id, "listen");
  EXPECT_THAT(result.probes[0].detail,
              StartsWith("127.0.0.1:" + std::to_string(port) + " is not listening ("));
  EXPECT_THAT(result.probes[0].detail, HasSubstr("refused"));
  for (std::size_t i = 1; i < 4; ++i) {
    // Probes that never ran cannot name themselves, so their ids come from the PROBES table by
    // position.
    EXPECT_EQ(result.probes[i].id, agent::PROBES[i]);
    EXPECT_TRUE(result.probes[i].skipped);
    EXPECT_FALSE(result.probes[i].ok);
    EXPECT_EQ(result.probes[i].detail, "skipped; earlier probe failed");
  }
  EXPECT_TRUE(page_.paths().empty()) << "nothing after a red light may run";
  const std::string report = agent::first_send_report(result);
  EXPECT_THAT(report, StartsWith("Stopped at the first red light.\nFirst consequential send"));
  EXPECT_THAT(report, HasSubstr("\nSTOP listen: 127.0.0.1:"));
  EXPECT_THAT(report, HasSubstr("\nskip verify_hint: skipped; earlier probe failed"));

  // Without the mail probe ahead of it, a probe that cannot connect is red with the reason.
  const Probe mail = agent::probe_mail_data("127.0.0.1", port);
  EXPECT_FALSE(mail.ok);
  EXPECT_THAT(mail.detail, HasSubstr("refused"));
}

TEST_F(FirstSend, SlowHelperTimesTheMailProbeOut) {
  // The helper seals only once the probe has given up: the probe can end only by its limit.
  auto gate = std::make_shared<std::promise<void>>();
  // A std::function needs a copyable callable. A shared_future can be copied into the lambda, a
  // plain future cannot.
  std::shared_future<void> let_go = gate->get_future().share();
  start_helper([let_go](const std::string& raw) {
    let_go.wait();
    return sealed(raw);
  });
  const Probe probe = agent::probe_mail_data("127.0.0.1", helper_port(), 400ms, kLogin);
  // Opens the gate before any expectation, so the helper's thread is released whatever the checks
  // say; left closed, that thread would wait forever.
  gate->set_value();
  EXPECT_FALSE(probe.ok);
  EXPECT_THAT(probe.detail, HasSubstr("within"));
  // The helper's thread finishes its script with the probe gone.
  EXPECT_TRUE(helper_->wait_until_served(60s));
}

TEST_F(FirstSend, VerifyPageAnswers) {
  struct Case {
    int status;
    bool ok;
    std::string detail;
  };
  // 204 is a success status and still red: the page must answer 200. It also gets its own wording,
  // "check HTTP 204", because it is not an HTTP error.
  const std::vector<Case> cases{
      {200, true,
       "live check is up; drop the original yourself. Hint is Message-ID, not a link in the "
       "letter."},
      {500, false, "HTTP Error 500"},
      {404, false, "HTTP Error 404"},
      {204, false, "check HTTP 204"},
  };
  for (const Case& c : cases) {
    page_.answer(c.status);
    const Probe probe = agent::probe_verify_hint();
    EXPECT_EQ(probe.id, "verify_hint");
    EXPECT_EQ(probe.ok, c.ok) << c.status;
    EXPECT_EQ(probe.detail, c.detail) << c.status;
  }

  // A verify page that is down makes the check red at its last probe.
  page_.answer(500);
  // The page answers 500 from here on, so the first three probes pass and only the last can be the
  // red one.
  start_helper(sealed);
  const WizardResult result = run_like_the_window();
  EXPECT_FALSE(result.ok());
  ASSERT_TRUE(result.first_red());
  EXPECT_EQ(result.first_red()->id, "verify_hint");
  EXPECT_EQ(result.first_red()->detail, "HTTP Error 500");

  // The page still answers 500 elsewhere, so green proves that the probe went on from "/moved" to
  // "/ok".
  EXPECT_TRUE(agent::probe_verify_hint(page_.base_url() + "/moved").ok) << "redirects are followed";
  // Only a non-empty reason is required, not its wording.
  const Probe down = agent::probe_verify_hint("http://127.0.0.1:" + std::to_string(closed_port()) +
                                              "/email/verify");
  EXPECT_FALSE(down.ok);
  EXPECT_FALSE(down.detail.empty());
  // Plain HTTP to another machine is refused before anything is sent.
  EXPECT_FALSE(agent::probe_verify_hint("http://verify.orvane.example/email/verify").ok);
}

TEST_F(FirstSend, VerifyPageOverHttpsWithTheShippedTrust) {
  agent::TestCertificateAuthority ca;
  const agent::CertFiles cert = ca.issue_server({"127.0.0.1"});
  VerifyPage secure(&cert);
  ScopedEnv url("ORVANE_VERIFY_URL", secure.base_url());
  {
    // The bundle is swapped between two probes in one process, so the probe must read
    // ORVANE_CA_BUNDLE on each call and not keep the first value.
    ScopedEnv trust("ORVANE_CA_BUNDLE", ca.ca_file().string());
    EXPECT_EQ(agent::VERIFY(), secure.base_url() + "/email/verify");
    EXPECT_TRUE(agent::probe_verify_hint().ok);
  }
  // Same server and same certificate, but another authority is trusted: trust is the only thing
  // that differs from the green case.
  agent::TestCertificateAuthority stranger;
  ScopedEnv trust("ORVANE_CA_BUNDLE", stranger.ca_file().string());
  const Probe untrusted = agent::probe_verify_hint();
  EXPECT_FALSE(untrusted.ok);
  EXPECT_FALSE(untrusted.detail.empty());
}

TEST_F(FirstSend, ProbeOperationsRecordedInOrder) {
  int ran = 0;
  auto red = [&] {
    ++ran;
    return Probe{"mail_data", false, "scripted red"};
  };
  auto green = [&] {
    ++ran;
    return Probe{"listen", true, "scripted green"};
  };
  // Green then red makes two calls; the third and fourth probes are passed in but must not run, so
  // the counter stays at 2.
  const WizardResult stopped = agent::run_first_send(green, red, green, green);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(stopped.first_red()->detail, "scripted red");
  EXPECT_TRUE(stopped.probes[2].skipped && stopped.probes[3].skipped);

  // The exception becomes a red probe carrying its message. The thrower returned no id, so
  // "mail_data" comes from its place as second probe.
  const WizardResult thrown =
      agent::run_first_send(green, []() -> Probe { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thrown.first_red());
  EXPECT_EQ(thrown.first_red()->id, "mail_data");
  EXPECT_EQ(thrown.first_red()->detail, "boom");

  // No probes means no red light, so an empty result counts as ok.
  EXPECT_TRUE(WizardResult{}.ok());
}

TEST(FirstSendTexts, WizardCopyRecipeAndHelperSettings) {
  // The trailing slash is deliberate: the "Check:" line must still have a single slash before
  // "email/verify".
  ScopedEnv verify("ORVANE_VERIFY_URL", "https://check.example.test/");
  EXPECT_EQ(agent::wizard_copy(),
            "First consequential send (only recommended first-run).\n"
            "1. Is 127.0.0.1:2525 listening? Orvane desktop must be running.\n"
            "2. Did a test MAIL/DATA reach the helper?\n"
            "3. Did your provider accept the sealed send?\n"
            "4. Open the live check and drop that original. Hint is Message-ID, not a link in the "
            "letter.\n"
            "Stop at the first red light. Recipients install nothing. Do not put a verify URL in "
            "the letter you "
            "send.\n"
            "Check: https://check.example.test/email/verify\n");

  const std::string recipe = recipe_text();
  ASSERT_THAT(
      recipe,
      StartsWith(
          "Same on Windows, Mac, and Linux.\n\nOutgoing server: 127.0.0.1\nPort: 2525\n"
          "Authentication: normal password, required. User name and password: the ones "
          "Orvane uses for your outgoing mail. When that account has none of its own "
          "(Microsoft Graph sign-in, or no SMTP user), any user name and the helper password "
          "shown below.\n"
          "Encryption on this hop: none (it never leaves this computer).\n\nOutlook: "));
  EXPECT_THAT(
      recipe,
      HasSubstr("\n\nFirst run: orvane-agent --first-send\nThat is the only recommended first "
                "consequential send. It stops at the first red light.\n\nThunderbird: "));
  EXPECT_THAT(recipe, HasSubstr("msmtp: \"tls off\" and \"auth plain\""));
  EXPECT_THAT(
      recipe,
      HasSubstr("incoming imap.gmail.com port 993 SSL, password = Gmail app password. Outgoing "
                "host 127.0.0.1 port 2525, TLS/SSL off"));
  EXPECT_THAT(
      recipe,
      HasSubstr("Name the vendors who must seal (billing@vendor.example or @vendor.example). Watch "
                "stays quiet unless those arrive unsealed, or a seal is broken.\n"
                "Sealing needs a sender token. Checking stays free.\n"));
  // Sections are separated by exactly one blank line, even where text blocks are joined.
  EXPECT_EQ(recipe.find("\n\n\n"), std::string::npos);
  EXPECT_EQ(recipe.substr(recipe.size() - 2), ".\n");

  const agent::HelperSettings helper = agent::helper_settings();
  EXPECT_EQ(helper.host, "127.0.0.1");
  EXPECT_EQ(helper.port, 2525);
  EXPECT_EQ(
      helper.encryption,
      "None on this hop (localhost only). Real TLS is to your provider after Orvane forwards.");
}

TEST(Invitation, LetterLinkAndMailto) {
  ScopedEnv verify("ORVANE_VERIFY_URL", "https://verify.example.test");
  // Addresses are trimmed and lowercased. In the note, each run of tabs, line breaks and spaces
  // becomes one space and the ends are trimmed.
  const agent::InvitationCard card = agent::explain(
      "  AP@Demo-Company.example ", "Ana+Billing@Northwind.example", "New\tvendor\n\n portal  ");
  EXPECT_EQ(card.from, "ap@demo-company.example");
  EXPECT_EQ(card.to, "ana+billing@northwind.example");
  EXPECT_EQ(card.note, "New vendor portal");
  // The plus sign must be written as %2B, since a bare "+" in a query is commonly read as a space.
  EXPECT_EQ(card.link,
            "https://verify.example.test/invite?mailbox=ana%2Bbilling%40northwind.example");
  EXPECT_EQ(card.subject,
            "Important mail \u2014 a connection request from ap@demo-company.example");
  EXPECT_EQ(
      card.body,
      "ap@demo-company.example wants a standing connection with ana+billing@northwind.example for "
      "important "
      "mail.\n\nWhy they sent this: New vendor portal\n\nIf you also run Orvane, listing and the "
      "stamp happen "
      "when you send. You do not need the website each time.\n\nIf you do not run Orvane, save the "
      "message "
      "you received and drop it on the free Orvane check page. No account.\n\nThis is not "
      "permission to "
      "pay.\n\nhttps://verify.example.test/invite?mailbox=ana%2Bbilling%40northwind.example\n");
  // The dash in the subject is U+2014, whose three UTF-8 bytes are escaped one by one as
  // %E2%80%94.
  EXPECT_THAT(
      card.mailto,
      StartsWith("mailto:ana%2Bbilling%40northwind.example?subject=Important%20mail%20%E2%80%94"
                 "%20a%20connection%20request%20from%20ap%40demo-company.example&body=ap%40demo"));
  EXPECT_THAT(card.mailto, HasSubstr("important%20mail.%0A%0AWhy%20they"));
  // The link sits inside the body parameter and is escaped a second time, so its %2B becomes
  // %252B. A mail program undoes one level and shows the working link.
  EXPECT_THAT(card.mailto,
              HasSubstr("https%3A//verify.example.test/invite%3Fmailbox%3Dana%252Bbilling"));

  // No reason, no reason paragraph; a long one is cut at 400 characters (not bytes).
  const agent::InvitationCard bare = agent::explain("a@b.co", "c@d.co");
  EXPECT_EQ(bare.note, "");
  EXPECT_THAT(
      bare.body,
      StartsWith("a@b.co wants a standing connection with c@d.co for important mail.\n\nIf you"));
  std::string long_note;
  // 500 pairs of letter and space make 999 characters once the last space is trimmed. The first
  // 400 are 200 letters and 200 spaces, or 200 * 2 + 200 = 600 bytes.
  for (int i = 0; i < 500; ++i) long_note += "\u00e9 ";
  const agent::InvitationCard cut = agent::explain("a@b.co", "c@d.co", long_note);
  EXPECT_EQ(cut.note.size(), 200u * 3) << "200 letters of two bytes and 200 spaces";
  // The cut comes after the trimming and is not followed by another, so the 400th character, a
  // space, stays.
  EXPECT_EQ(cut.note.back(), ' ');
  const agent::InvitationCard thousand = agent::explain("a@b.co", "c@d.co", std::string(1000, 'x'));
  EXPECT_EQ(thousand.note, std::string(400, 'x'));
}

TEST(Invitation, RefusedInput) {
  struct Case {
    std::string from, to, error;
  };
  // The first pair differs only in case and a trailing space, so the two addresses are compared
  // after clean-up. The others each break one rule of address shape, and all give the same
  // message.
  const std::vector<Case> cases{
      {"ap@demo.example", "AP@Demo.Example ", "A connection is two different people"},
      {"", "c@d.co", "Enter two work email addresses"},
      {"ap@demo.example", "vendor", "Enter two work email addresses"},
      {"ap@demo.example", "vendor@localhost", "Enter two work email addresses"},
      {"ap@demo.example", "ven dor@x.example", "Enter two work email addresses"},
      {"ap@demo.example", "a@@x.example", "Enter two work email addresses"},
      {"ap@demo.example", "@x.example", "Enter two work email addresses"},
      {"ap@demo.example", "a@.example", "Enter two work email addresses"},
      {"ap@demo.example", "a@example.", "Enter two work email addresses"},
      {"ap@demo.example", "a@x\u00a0y.example", "Enter two work email addresses"},
      // A space right after a broken byte is still a space.
      {"ap@demo.example", "a\xC2 b@x.example", "Enter two work email addresses"},
      {"ap@demo.example", "a@x\xE2\x80 y.example", "Enter two work email addresses"},
  };
  for (const Case& c : cases) {
    // Caught by hand so the message can be compared. An exception of another type is not caught
    // here and fails the test.
    try {
      agent::explain(c.from, c.to);
      ADD_FAILURE() << c.to << " was accepted";
    } catch (const agent::ConnectError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.to;
    }
  }
  // Only a dot at the start or end of the domain is refused; two in a row in the middle pass.
  EXPECT_NO_THROW(agent::explain("ap@demo.example", "a@x..example"));
}

}  // namespace
}  // namespace orvane::desktop
