// The whole outgoing road through the local submit helper: a mail program (Python's smtplib)
// hands a letter to the helper, the stand-in seal service stamps it, and a real upstream SMTP
// server receives it over STARTTLS after a login.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "agent/pilot_metrics.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "desktop/core/seal.hpp"
#include "desktop/core/submit.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::desktop {
namespace {

namespace util = agent::util;
using namespace std::chrono_literals;

using agent::ScopedEnv;

// Lines that start with a full stop, so both hops have to stuff and unstuff dots.
const std::string kLetter =
    "From: Alice <alice@vendor.example>\r\n"
    "To: Bob <bob@buyer.example>\r\n"
    "Subject: Invoice 4471\r\n"
    "Message-ID: <e2e-4471@vendor.example>\r\n"
    "\r\n"
    "Please find invoice 4471 attached.\r\n"
    ".leading dot line\r\n"
    "..two dots\r\n"
    "Thanks\r\n";

// The order of setup matters: the seal service and the upstream start first because the helper's
// settings need their addresses, and the helper must be listening before the mail program runs.
// The client runs to its end before anything is checked.
TEST(SubmitEndToEnd, SealedLetterReachesTheUpstreamExactly) {
  agent::TempDir dir;
  agent::TestCertificateAuthority ca;
  const agent::CertFiles cert = ca.issue_server({"127.0.0.1", "localhost"});
  ScopedEnv trust("ORVANE_CA_BUNDLE", ca.ca_file().string());
  ScopedEnv no_graph("ORVANE_GRAPH_URL", std::nullopt);
  ScopedEnv home("HOME", (dir.path() / "home").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv state("XDG_STATE_HOME", (dir.path() / "xdg-state").string());

  agent::StandinProcess standin;
  agent::SmtpUpstreamOptions upstream_options;
  upstream_options.tls = cert;
  // With login required, a letter that arrives also shows that the helper sent its credentials.
  upstream_options.auth = agent::SmtpAuthMode::required;
  upstream_options.user = "alice@vendor.example";
  upstream_options.password = "app-password-1";
  agent::SmtpUpstream upstream(upstream_options);

  SubmitSettings settings;
  settings.enabled = true;
  // Port 0 lets the system pick a free one, so parallel runs do not collide; the real number is
  // read from the listener below.
  settings.listen_port = 0;
  settings.smtp_host = "127.0.0.1";
  settings.smtp_port = upstream.port();
  settings.smtp_user = "alice@vendor.example";
  settings.password = "app-password-1";
  settings.base_url = standin.base_url();
  settings.token = "sender-token-1";
  // Set apart from the XDG state folder on purpose: the metrics are read from here at the end, the
  // relay log from xdg-state.
  settings.state_dir = dir.path() / "records";
  SubmitListeners listeners = start_submit_server(settings);
  const int port = listeners.servers().front()->port();

  const auto letter_file = dir.path() / "letter.eml";
  // Passed as a file so that the line endings and leading dots reach the client byte for byte.
  util::write_file_atomic(letter_file, kLetter);
  util::ProcessOptions options;
  options.capture_output = true;
  // A limit on the client, so that a stalled SMTP exchange fails the test instead of hanging it.
  options.time_limit = 90s;
  const auto client = util::run_process({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                                         std::to_string(port), "file", letter_file.string(),
                                         "alice@vendor.example", "bob@buyer.example"},
                                        options);
  ASSERT_EQ(client.exit_code, 0) << client.output << client.errors << upstream.error_output();
  EXPECT_EQ(client.output, "DATA 250 queued sealed\n");

  const auto received = upstream.received();
  // ASSERT, because the checks below index the first letter.
  ASSERT_EQ(received.size(), 1u) << upstream.error_output();
  const std::string& sealed = received[0].bytes;
  // Exactly the stamped letter: the seal service's header in front of the mail program's bytes,
  // nothing else changed on either hop.
  ASSERT_EQ(sealed.rfind("Orvane-Seal: v=1;", 0), 0u) << sealed;
  // Guards the subtraction on the next line, which is unsigned and would wrap around if the sealed
  // letter were the shorter one.
  ASSERT_GT(sealed.size(), kLetter.size());
  // Comparing the tail also proves the dot handling: ".leading dot line" travels as "..leading dot
  // line" on each hop and must arrive with its single dot again.
  EXPECT_EQ(sealed.substr(sealed.size() - kLetter.size()), kLetter);
  EXPECT_EQ(received[0].mail_from, "alice@vendor.example");
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  EXPECT_EQ(received[0].auth_user, "alice@vendor.example");
  EXPECT_TRUE(received[0].tls);

  // And the stamp still verifies.
  util::HttpRequest verify;
  verify.method = "POST";
  verify.url = standin.base_url() + "/api/v1/email/verify";
  verify.headers = {{"Content-Type", "application/json"}, {"X-Orvane-Ack", std::string(ACK)}};
  // Base64 carries the stamped bytes through JSON unchanged, line endings included.
  verify.body = util::dump_line(util::Json{{"eml", util::base64_encode(sealed)}});
  const util::Json verdict = util::parse_json(util::http_request(verify).body);
  // The default turns a missing field into a failed comparison that prints the whole answer, not
  // an exception.
  EXPECT_EQ(verdict.value("signature", ""), "VALID") << verdict.dump();

  EXPECT_EQ(agent::load_metrics(settings.state_dir)["seal_ok"], 1);
  const std::string relay = util::read_file(dir.path() / "xdg-state" / "orvane" / "smtp-relay.log");
  // The logged size is that of the letter as the mail program sent it, without the seal header.
  EXPECT_NE(relay.find(" DATA " + std::to_string(kLetter.size()) + " bytes seal=sealed from=alice@vendor.example\n"),
            std::string::npos)
      << relay;
  EXPECT_NE(relay.find(" forward ok\n"), std::string::npos) << relay;

  listeners.shutdown();
  // Connections may outlive the shutdown call, and they use servers and folders that vanish when
  // this test returns. The wait is bounded: 500 rounds of 10 ms, about five seconds at most.
  for (int i = 0; i < 500 && listeners.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
}

// The desktop's start from agent.json: off, listening, and a port taken on both addresses.
TEST(SubmitDesktopStart, StartsFromTheSettingsAndReportsFailures) {
  agent::TempDir dir;
  ScopedEnv home("HOME", (dir.path() / "home").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv state("XDG_STATE_HOME", (dir.path() / "xdg-state").string());
  // Secret lookups go to files under the temp state folder, not to the machine's own store.
  ScopedEnv backend("ORVANE_SECRET_BACKEND", "file");
  const auto settings_file = dir.path() / "agent.json";
  const auto event_log = dir.path() / "xdg-state" / "orvane" / "desktop.log";
  // Only the outbound section is written, so everything else comes from defaults. Each start below
  // reads the file afresh.
  const auto write_settings = [&](const std::string& outbound) {
    util::write_file_atomic(settings_file, "{\"outbound\": " + outbound + "}");
  };

  write_settings(R"({"enabled": false})");
  SubmitStart off = maybe_start_submit(settings_file);
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.listeners);
  EXPECT_EQ(off.status, "");

  write_settings(R"({"enabled": true, "listen_host": "localhost", "listen_port": 0})");
  SubmitStart on = maybe_start_submit(settings_file);
  ASSERT_TRUE(on.listeners) << on.status;
  EXPECT_EQ(on.status, "Watching inbound. Auto-seal listening on 127.0.0.1:2525.");
  const int port = on.listeners->servers().front()->port();
  EXPECT_NE(util::read_file(event_log).find(R"("event": "auto-seal-listen", "host": "127.0.0.1", "port": "2525")"),
            std::string::npos);

  // The first start still holds this port, which is what makes the second one fail.
  write_settings(R"({"enabled": true, "listen_host": "localhost", "listen_port": )" + std::to_string(port) + "}");
  SubmitStart busy = maybe_start_submit(settings_file);
  // Enabled without listeners means a failed start; switched off, both are empty and so is the
  // status.
  EXPECT_TRUE(busy.enabled);
  EXPECT_FALSE(busy.listeners);
  // Only the beginning is compared, as the text after the address is the system's own wording for
  // the error.
  EXPECT_EQ(busy.status.rfind("Watching inbound. Auto-seal helper failed: Outbound helper failed to bind localhost: "
                              "127.0.0.1: ",
                              0),
            0u)
      << busy.status;
  EXPECT_NE(util::read_file(event_log).find(R"("event": "auto-seal-listen-failed", "error": "Outbound helper failed)"),
            std::string::npos);
  // Released last, because the failed start above depended on the port being taken.
  on.listeners->shutdown();
}

}  // namespace
}  // namespace orvane::desktop
