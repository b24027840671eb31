// The whole outgoing road through the local submit helper: a mail program (Python's smtplib)
// hands a letter to the helper, the stand-in seal service stamps it, and a real upstream SMTP
// server receives it over STARTTLS after a login.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/watch/notify.hpp"
#include "support/bent_seal_service.hpp"
#include "support/child_process.hpp"
#include "support/env_guard.hpp"
#include "support/fake_graph_send.hpp"
#include "support/free_port.hpp"
#include "support/kill_at_random.hpp"
#include "support/raw_smtp_client.hpp"
#include "support/smtp_upstream.hpp"
#include "support/stamped_delivery.hpp"
#include "support/standin_process.hpp"
#include "support/submit_road.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

namespace util = agent::util;
using namespace std::chrono_literals;

using agent::ScopedEnv;
namespace fs = std::filesystem;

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
  upstream_options.auth = agent::SmtpAuthMode::required;
  upstream_options.user = "alice@vendor.example";
  upstream_options.password = "app-password-1";
  agent::SmtpUpstream upstream(upstream_options);

  SubmitSettings settings;
  settings.enabled = true;
  settings.listen_port = 0;
  settings.smtp_host = "127.0.0.1";
  settings.smtp_port = upstream.port();
  settings.smtp_user = "alice@vendor.example";
  settings.password = "app-password-1";
  settings.base_url = standin.base_url();
  settings.token = "sender-token-1";
  settings.state_dir = dir.path() / "records";
  SubmitListeners listeners = start_submit_server(settings);
  const int port = listeners.servers().front()->port();

  const auto letter_file = dir.path() / "letter.eml";
  util::write_file_atomic(letter_file, kLetter);
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 90s;
  const auto client =
      util::run_process({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                         std::to_string(port), "file", letter_file.string(), "alice@vendor.example",
                         "bob@buyer.example", "alice@vendor.example", "app-password-1"},
                        options);
  // Exactly the stamped letter: the seal service's header in front of the mail program's bytes,
  // nothing else changed on either hop.
  expect_sent_and_stamped(client, upstream, kLetter, "alice@vendor.example", {"bob@buyer.example"},
                          "alice@vendor.example");
  if (HasFatalFailure()) return;
  const auto received = upstream.received();
  const std::string& sealed = received[0].bytes;
  EXPECT_TRUE(received[0].tls);

  // And the stamp still verifies.
  util::HttpRequest verify;
  verify.method = "POST";
  verify.url = standin.base_url() + "/api/v1/email/verify";
  verify.headers = {{"Content-Type", "application/json"}, {"X-Orvane-Ack", std::string(ACK)}};
  verify.body = util::dump_line(util::Json{{"eml", util::base64_encode(sealed)}});
  const util::Json verdict = util::parse_json(util::http_request(verify).body);
  EXPECT_EQ(verdict.value("signature", ""), "VALID") << verdict.dump();

  EXPECT_EQ(agent::load_metrics(settings.state_dir)["seal_ok"], 1);
  // The relay log lives in the state folder the settings name.
  const std::string relay = util::read_file(settings.state_dir / "smtp-relay.log");
  EXPECT_NE(relay.find(" DATA " + std::to_string(kLetter.size()) +
                       " bytes seal=sealed from=alice@vendor.example\n"),
            std::string::npos)
      << relay;
  EXPECT_NE(relay.find(" forward ok\n"), std::string::npos) << relay;

  listeners.shutdown();
  EXPECT_TRUE(listeners.wait_until_served(60s));
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A seal service whose answer is not the letter with its seal in front (the letter changed and
// sealed, left unsealed, the seal elsewhere, a header added): each message is refused with 554
// that names the cause, told to the user, recorded as refused and never as sealed; nothing
// reaches the upstream, by SMTP or by Microsoft Graph. A true answer then goes through.
TEST_F(SubmitRoad, SealAnswerThatIsNotTheLetterSealedIsRefusedAndTold) {
  agent::BentSealService bent(standin_.base_url());
  seal_url_ = bent.base_url();
  start();
  const std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: New account\r\n"
      "Message-ID: <bent-1@vendor.example>\r\n\r\nPlease pay invoice 4471 to IBAN DE89 3704 0044 "
      "0532 0130 00.\r\n";
  const auto bends = agent::every_bend_that_breaks();
  for (const auto& [how, name] : bends) {
    SCOPED_TRACE(name);
    bent.bend(how);
    const std::string answer = send("file", letter, "bob@buyer.example");
    EXPECT_THAT(answer, testing::HasSubstr("554"));
    EXPECT_THAT(answer, testing::HasSubstr("seal service answered with a changed letter"));
  }
  served();
  EXPECT_TRUE(upstream_->received().empty());
  const std::string relay = relay_log();
  EXPECT_EQ(count(relay, " seal=refused-seal-altered "), bends.size()) << relay;
  EXPECT_EQ(count(relay, "seal=sealed"), 0u) << relay;
  EXPECT_FALSE(fs::exists(settings_.state_dir / agent::LAST_SEAL_NAME));
  EXPECT_TRUE(agent::read_activity(settings_.state_dir).empty());
  EXPECT_EQ(agent::load_metrics(settings_.state_dir)["seal_ok"], 0);
  const auto rows = agent::load_warning_history(settings_.state_dir);
  ASSERT_EQ(rows.size(), bends.size());
  for (const auto& row : rows) {
    EXPECT_EQ(row.title,
              "Outgoing message not sent: the seal service answered with a changed letter, not "
              "the one you wrote with its seal (refused-seal-altered)");
    EXPECT_EQ(row.body, "Subject: New account\nTo: bob@buyer.example");
  }

  bent.bend(agent::Bend::none);
  EXPECT_EQ(send("file", letter, "bob@buyer.example"), "DATA 250 queued sealed\n");
  served();
  ASSERT_EQ(upstream_->received().size(), 1u);
  EXPECT_TRUE(is_seal_of(letter, upstream_->received()[0].bytes));
  ASSERT_EQ(agent::read_activity(settings_.state_dir).size(), 1u);
  EXPECT_TRUE(fs::exists(settings_.state_dir / agent::LAST_SEAL_NAME));

  // The same through Microsoft Graph.
  agent::FakeGraphSend graph(cert_);
  ScopedEnv graph_url("ORVANE_GRAPH_URL", graph.base_url());
  graph_token_ = "graph-token-1";
  restart();
  login_password_ = helper_password(settings_.state_dir);  // Graph has no SMTP password
  bent.bend(agent::Bend::altered_letter);
  EXPECT_THAT(send("file", letter, "bob@buyer.example"),
              testing::HasSubstr("seal service answered with a changed letter"));
  bent.bend(agent::Bend::seal_below_from);
  EXPECT_THAT(send("file", letter, "bob@buyer.example"), testing::HasSubstr("554"));
  EXPECT_TRUE(graph.seen().empty());
  bent.bend(agent::Bend::none);
  EXPECT_EQ(send("file", letter, "bob@buyer.example"), "DATA 250 queued sealed\n");
  ASSERT_EQ(graph.seen().size(), 1u);
  EXPECT_TRUE(is_seal_of(letter, util::base64_decode(graph.seen()[0].body)));
  EXPECT_TRUE(upstream_->received().empty());
}

// This process's TCP connections to a port on loopback, by state (/proc/net/tcp's hex codes:
// "01" established, "08" close-wait), found through the sockets /proc/self/fd holds.
std::map<std::string, int> connections_to(int port) {
  std::set<std::string> mine;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) mine.insert(target.substr(8, target.size() - 9));
  }
  std::map<std::string, int> states;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const std::string remote_port = remote.substr(remote.find(':') + 1);
      if (std::stoi(remote_port, nullptr, 16) == port && mine.count(inode)) ++states[state];
    }
  }
  return states;
}

int total(const std::map<std::string, int>& states) {
  int n = 0;
  for (const auto& [state, count] : states) n += count;
  return n;
}

// Many messages from many connections at once: the helper keeps at most a few connections to
// the seal service open for the next messages, never one per message, and closes each that the
// service has closed (no CLOSE-WAIT left behind) without waiting for more mail.
TEST_F(SubmitRoad, ConnectionsToTheSealServiceAreClosed) {
#if !defined(__linux__)
  GTEST_SKIP() << "reads the sockets from /proc";
#endif
  start();
  constexpr int kClients = 12, kEach = 4;
  const auto file = dir_.path() / "many.eml";
  util::write_file_atomic(file, kLetter);
  std::vector<std::thread> clients;
  std::vector<std::string> outputs(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<std::string> argv{
          "/usr/bin/python3",     ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
          std::to_string(port_),  "many",
          "alice@vendor.example", "app-password-1",
          "alice@vendor.example"};
      for (int m = 0; m < kEach; ++m) argv.insert(argv.end(), {file.string(), "bob@buyer.example"});
      util::ProcessOptions options;
      options.capture_output = true;
      options.time_limit = 120s;
      outputs[c] = util::run_process(argv, options).output;
    });
  }
  for (auto& client : clients) client.join();
  served();
  for (const std::string& output : outputs)
    EXPECT_EQ(count(output, "DATA 250 queued sealed"), static_cast<std::size_t>(kEach)) << output;
  ASSERT_EQ(upstream_->received().size(), static_cast<std::size_t>(kClients * kEach));
  const auto after_mail = connections_to(standin_.port());
  std::printf("connections to the seal service after %d messages: %d\n", kClients * kEach,
              total(after_mail));
  EXPECT_LE(total(after_mail), 8) << "one kept per message";

  // The service goes away: every connection it closed is closed here too, with no mail to
  // make the helper look.
  standin_.stop();
  EXPECT_TRUE(util::wait_until_no_kept_connections(60s));
  std::map<std::string, int> left = connections_to(standin_.port());
  EXPECT_EQ(total(left), 0) << "still open, close-wait: " << left["08"];
}

// A message the upstream refuses leaves no row that says it was sealed and sent, and no
// LAST-SEAL.txt. The real server refuses the recipient at RCPT, and the helper passes its answer
// on as it comes, so the mail program tells its user at once and nothing is sealed. The next
// one, accepted, has both.
TEST_F(SubmitRoad, RefusedForwardLeavesNoSealedRecord) {
  start("sender-token-1", {"gone@buyer.example"});
  const std::string letter =
      "From: alice@vendor.example\r\nTo: gone@buyer.example\r\nSubject: Lunch\r\n"
      "Message-ID: <refused-1@vendor.example>\r\n\r\nnoon?\r\n";
  EXPECT_THAT(send("file", letter, "gone@buyer.example"), testing::HasSubstr("554"));
  served();
  EXPECT_TRUE(upstream_->received().empty());
  EXPECT_TRUE(agent::read_activity(settings_.state_dir).empty());
  EXPECT_FALSE(fs::exists(settings_.state_dir / agent::LAST_SEAL_NAME));
  EXPECT_EQ(agent::load_metrics(settings_.state_dir)["seal_ok"], 0);

  EXPECT_EQ(send("file", letter, "bob@buyer.example"), "DATA 250 queued sealed\n");
  served();
  const auto rows = agent::read_activity(settings_.state_dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["event"], "sealed");
  EXPECT_EQ(rows[0]["message_id"], "<refused-1@vendor.example>");
  EXPECT_EQ(util::read_file(settings_.state_dir / agent::LAST_SEAL_NAME),
            agent::sender_note("<refused-1@vendor.example>") + "\n");
}

// A state folder that takes nothing (a file stands where it should be: as a full disk or a
// read-only folder would, every write fails) refuses the message with its real cause, and the
// user still gets the notice, though its history row cannot be written.
TEST_F(SubmitRoad, UnwritableStateFolderRefusesWithItsCauseAndStillTells) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path popups = dir_.path() / "popups.log";
  // Title and body are the last two arguments, after the options.
  util::write_file_atomic(bin / "notify-send",
                          "#!/bin/sh\nshift $(($# - 2))\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" +
                              popups.string() + "'\n");
  fs::permissions(bin / "notify-send", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  util::write_file_atomic(dir_.path() / "full", "");
  state_dir_ = dir_.path() / "full" / "records";
  start();
  const std::string letter =
      "From: alice@vendor.example\r\nTo: bob@buyer.example\r\nSubject: Pay run 12\r\n\r\nhi\r\n";
  const std::string answer = send("file", letter, "bob@buyer.example");
  EXPECT_THAT(answer, testing::HasSubstr("554"));
  EXPECT_THAT(answer, testing::HasSubstr("cannot write its send records"));
  EXPECT_THAT(answer, testing::Not(testing::HasSubstr("Seal failed")));
  served();
  EXPECT_TRUE(upstream_->received().empty());
  EXPECT_EQ(util::read_file_if_exists(popups).value_or(""),
            "Outgoing message not sent: Orvane cannot write its send records in its state "
            "folder; is the disk full or the folder read-only? (refused-records-failed)|Subject: "
            "Pay run 12\nTo: bob@buyer.example\n");
}

// Several messages on one mail-program connection: each reaches the upstream once, intact and
// to exactly its own recipients, whether the upstream keeps its session open between them (they
// then share it) or ends it with "421" before each next message (each then goes on a new
// session, never lost, never twice).
TEST_F(SubmitRoad, MessagesOfOneConnectionArriveOnceWhetherTheSessionIsKeptOrDropped) {
  struct Case {
    int drop_after;
    int sessions;
  };
  for (const Case c : {Case{0, 1}, Case{1, 3}}) {
    SCOPED_TRACE("upstream drops its session after " + std::to_string(c.drop_after));
    start("sender-token-1", {}, "app-password-1", c.drop_after);
    const std::vector<std::pair<std::string, std::vector<std::string>>> letters = {
        {"bob@buyer.example", {"bob@buyer.example"}},
        {"carol@buyer.example", {"carol@buyer.example", "dave@buyer.example"}},
        {"erin@buyer.example", {"erin@buyer.example"}}};
    std::vector<std::string> argv{
        "/usr/bin/python3",     ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
        std::to_string(port_),  "many",
        "alice@vendor.example", "app-password-1",
        "alice@vendor.example"};
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      bodies.push_back("From: Alice <alice@vendor.example>\r\nTo: " + letters[i].first +
                       "\r\nSubject: Pallets " + std::to_string(i) + "\r\nMessage-ID: <keep-" +
                       std::to_string(i) + "@vendor.example>\r\n\r\n.Lorry " + std::to_string(i) +
                       " leaves at seven.\r\n");
      const auto file = dir_.path() / ("many-" + std::to_string(i) + ".eml");
      util::write_file_atomic(file, bodies.back());
      std::string to;
      for (const std::string& r : letters[i].second) to += (to.empty() ? "" : ",") + r;
      argv.insert(argv.end(), {file.string(), to});
    }
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 90s;
    const auto client = util::run_process(argv, options);
    ASSERT_EQ(client.exit_code, 0) << client.output << client.errors;
    EXPECT_EQ(client.output,
              "DATA 250 queued sealed\nDATA 250 queued sealed\nDATA 250 queued sealed\n");

    const auto received = upstream_->received();
    ASSERT_EQ(received.size(), letters.size()) << upstream_->error_output();
    std::set<int> sessions;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const std::string& bytes = received[i].bytes;
      EXPECT_EQ(bytes.rfind("Orvane-Seal: ", 0), 0u) << bytes;
      ASSERT_GE(bytes.size(), bodies[i].size());
      EXPECT_EQ(bytes.substr(bytes.size() - bodies[i].size()), bodies[i]);
      EXPECT_EQ(received[i].recipients, letters[i].second);
      EXPECT_TRUE(received[i].tls);
      EXPECT_EQ(received[i].auth_user, "alice@vendor.example");
      sessions.insert(received[i].session);
    }
    EXPECT_EQ(sessions.size(), static_cast<std::size_t>(c.sessions));
    TearDown();
    listeners_.reset();
    upstream_.reset();
  }
}

// Quoted text holds lines with a full stop after white space, which mail programs do not
// dot-stuff: they are message text, and the upstream receives exactly one message with them
// intact. A bare-LF body from a sloppy client arrives with CR LF and still verifies (with the
// empty last line its CR LF . CR LF end adds after a bare LF, as curl's does).
TEST_F(SubmitRoad, FullStopLinesAndBareLfArriveIntactAndVerify) {
  start();
  const std::string quoted =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: Quoted\r\n"
      "Message-ID: <quoted-1@vendor.example>\r\n\r\n"
      "> earlier mail\r\n .\r\n\t.\r\n. \r\nMAIL FROM:<x@evil.example>\r\nRCPT "
      "TO:<victim@bank.example>\r\n"
      "DATA\r\nSmuggled\r\n.\r\nend of the real letter\r\n";
  EXPECT_EQ(send("file", quoted, "bob@buyer.example"), "DATA 250 queued sealed\n");
  auto received = upstream_->received();
  ASSERT_EQ(received.size(), 1u) << upstream_->error_output();
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  const std::string& first = received[0].bytes;
  ASSERT_GT(first.size(), quoted.size());
  EXPECT_EQ(first.substr(first.size() - quoted.size()), quoted);
  EXPECT_EQ(verify(first).value("signature", ""), "VALID");

  const std::string bare_lf =
      "From: Alice <alice@vendor.example>\nTo: bob@buyer.example\nSubject: Bare LF\n"
      "Message-ID: <bare-1@vendor.example>\n\nline one\n line two\nend\n";
  EXPECT_EQ(send("raw", bare_lf, "bob@buyer.example"), "DATA 250 queued sealed\n");
  received = upstream_->received();
  ASSERT_EQ(received.size(), 2u);
  const std::string& second = received[1].bytes;
  const std::string crlf =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: Bare LF\r\n"
      "Message-ID: <bare-1@vendor.example>\r\n\r\nline one\r\n line two\r\nend\r\n\r\n";
  ASSERT_GT(second.size(), crlf.size());
  EXPECT_EQ(second.substr(second.size() - crlf.size()), crlf);
  EXPECT_EQ(second.find_first_of('\n'), second.find("\r\n") + 1) << "no bare LF anywhere";
  for (std::size_t at = second.find('\n'); at != std::string::npos; at = second.find('\n', at + 1))
    ASSERT_EQ(second[at - 1], '\r') << at;
  const util::Json verdict = verify(second);
  EXPECT_EQ(verdict.value("signature", ""), "VALID") << verdict.dump();
  EXPECT_EQ(verdict.value("integrity_ok", false), true) << verdict.dump();
}

// The end-of-data variants of the 2023 SMTP smuggling reports, each inside a letter that goes
// on to hold a second message "for" another recipient, sent by a raw client through the helper
// to a real upstream. Only <CR><LF>.<CR><LF> ends DATA: each variant is either text of the one
// letter (which arrives, sealed, with exactly the bytes listed) or, holding a bare CR, refused
// with 554. The upstream never receives the smuggled message nor anything for its recipient.
TEST_F(SubmitRoad, SmugglingVariantsNeverEndTheMessage) {
  start();
  struct Variant {
    std::string name, sent;
    std::optional<std::string> arrives;  // nothing: refused (bare CR)
  };
  const std::vector<Variant> variants = {
      {"LF . LF", "\n.\n", "\r\n.\r\n"},
      {"LF . CRLF", "\n.\r\n", "\r\n.\r\n"},
      {"CRLF . LF", "\r\n.\n", "\r\n\r\n"},  // starts after CR LF: the full stop is stuffing
      {"CR . CR", "\r.\r", std::nullopt},
      {"CR . LF", "\r.\n", std::nullopt},
      {"CR . CRLF", "\r.\r\n", std::nullopt},
      {"CRLF . CR", "\r\n.\r", std::nullopt},
      {"LF . CR", "\n.\r", std::nullopt},
      {"CRLF . CR CRLF", "\r\n.\r\r\n", std::nullopt},
      {"CRLF . SP CRLF", "\r\n. \r\n", "\r\n \r\n"},
      {"CRLF . TAB CRLF", "\r\n.\t\r\n", "\r\n\t\r\n"},
      {"CRLF NUL . CRLF", std::string("\r\n\0.\r\n", 6), std::string("\r\n\0.\r\n", 6)},
      {"CRLF . NUL CRLF", std::string("\r\n.\0\r\n", 6), std::string("\r\n\0\r\n", 5)},
      {"LF LF . LF LF", "\n\n.\n\n", "\r\n\r\n.\r\n\r\n"},
      {"CRLF .. CRLF", "\r\n..\r\n", "\r\n.\r\n"},
  };
  const std::string smuggled =
      "MAIL FROM:<attacker@evil.example>\r\nRCPT TO:<victim@bank.example>\r\nDATA\r\n"
      "From: attacker@evil.example\r\nSubject: smuggled\r\n\r\nPay to the new account\r\n";
  agent::RawSmtpClient client(port_);
  client.greet_and_login("alice@vendor.example", "app-password-1");
  std::size_t expected_count = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string head =
        "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\n"
        "Subject: " +
        v.name + "\r\n\r\nbefore";
    client.send("MAIL FROM:<alice@vendor.example>\r\nRCPT TO:<bob@buyer.example>\r\nDATA\r\n" +
                head + v.sent + smuggled + ".\r\n");
    EXPECT_EQ(client.reply(60s), "250 ok\r\n");
    EXPECT_EQ(client.reply(60s), "250 ok\r\n");
    EXPECT_EQ(client.reply(60s), "354 go\r\n");
    const std::string reply = client.reply(60s);
    const auto received = upstream_->received();
    if (!v.arrives) {
      EXPECT_EQ(reply.substr(0, 10), "554 5.6.0 ") << reply;
      EXPECT_EQ(received.size(), expected_count) << "a message with a bare CR left";
      continue;
    }
    EXPECT_EQ(reply, "250 queued sealed\r\n");
    ASSERT_EQ(received.size(), ++expected_count) << upstream_->error_output();
    const ReceivedMessage& got = received.back();
    EXPECT_EQ(got.recipients, std::vector<std::string>{"bob@buyer.example"});
    const std::string letter = head + *v.arrives + smuggled;
    ASSERT_GT(got.bytes.size(), letter.size());
    EXPECT_EQ(got.bytes.substr(got.bytes.size() - letter.size()), letter);
    EXPECT_EQ(got.bytes.rfind("Orvane-Seal: ", 0), 0u);
    EXPECT_EQ(verify(got.bytes).value("signature", ""), "VALID");
  }
  client.send("QUIT\r\n");
  EXPECT_EQ(client.reply(), "221 bye\r\n");
  const auto received = upstream_->received();
  std::cout << received.size() << " of " << variants.size()
            << " variants arrived as text of their letter, the rest were refused\n";
  EXPECT_EQ(received.size(), static_cast<std::size_t>(std::count_if(
                                 variants.begin(), variants.end(),
                                 [](const Variant& v) { return v.arrives.has_value(); })));
  for (const ReceivedMessage& m : received) {
    EXPECT_EQ(m.recipients, std::vector<std::string>{"bob@buyer.example"});
    EXPECT_NE(m.bytes.find("\r\nFrom: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\n"),
              std::string::npos)
        << "a message other than the user's letters arrived: " << m.bytes;
  }
}

// The helper passes each RCPT TO on to the upstream as it comes (a before-queue proxy): the mail
// program gets the server's own refusal for the recipient it refused, and the others get the
// letter.
TEST_F(SubmitRoad, EachRecipientGetsTheUpstreamsOwnAnswer) {
  start("sender-token-1", {"gone@buyer.example"});
  agent::RawSmtpClient client(port_);
  client.greet_and_login("alice@vendor.example", "app-password-1");
  const std::pair<std::string, std::string> exchange[] = {
      {"MAIL FROM:<alice@vendor.example>\r\n", "250 ok\r\n"},
      {"RCPT TO:<bob@buyer.example>\r\n", "250 ok\r\n"},
      {"RCPT TO:<gone@buyer.example>\r\n",
       "550 5.1.1 <gone@buyer.example>: Recipient address rejected: User unknown\r\n"},
      {"RCPT TO:<carol@buyer.example>\r\n", "250 ok\r\n"},
      {"DATA\r\n", "354 go\r\n"},
      {"From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example, gone@buyer.example\r\n"
       "Subject: Three\r\n\r\nhi\r\n.\r\n",
       "250 queued sealed\r\n"},
      // Refused for its only recipient, the message is not taken: nothing to send it to.
      {"MAIL FROM:<alice@vendor.example>\r\nRCPT TO:<gone@buyer.example>\r\n", "250 ok\r\n"},
      {"", "550 5.1.1 <gone@buyer.example>: Recipient address rejected: User unknown\r\n"},
      {"DATA\r\n", "554 5.5.1 No valid recipients\r\n"},
      {"RSET\r\n", "250 ok\r\n"},
      {"QUIT\r\n", "221 bye\r\n"},
  };
  for (const auto& [command, reply] : exchange) {
    if (!command.empty()) client.send(command);
    EXPECT_EQ(client.reply(60s), reply) << command;
  }
  const auto received = upstream_->received();
  ASSERT_EQ(received.size(), 1u) << upstream_->error_output();
  EXPECT_EQ(received[0].recipients,
            (std::vector<std::string>{"bob@buyer.example", "carol@buyer.example"}));
  EXPECT_EQ(received[0].bytes.rfind("Orvane-Seal: ", 0), 0u);
  EXPECT_EQ(verify(received[0].bytes).value("signature", ""), "VALID");
}

// The upstream's own SIZE is the limit: a message announced larger is refused at MAIL FROM,
// before it is uploaded; one that turns out larger is refused at its end without being sealed;
// a wrong upstream password is a permanent refusal (554) at MAIL FROM, never "try again".
TEST_F(SubmitRoad, UpstreamSizeAndLoginRefuseAtMailFrom) {
  start("sender-token-1", {}, "app-password-1", 0, 100000);
  const std::string limit = std::to_string(100000 - 16 * 1024);
  agent::RawSmtpClient client(port_);
  client.greet_and_login("alice@vendor.example", "app-password-1");
  // The server hears the size with the seal's room added, and its own refusal is the answer.
  client.send("MAIL FROM:<alice@vendor.example> SIZE=90000\r\n");
  EXPECT_EQ(client.reply(60s), "552 Error: message size exceeds fixed maximum message size\r\n");
  client.send(
      "MAIL FROM:<alice@vendor.example>\r\nRCPT TO:<bob@buyer.example>\r\nDATA\r\n"
      "Subject: big\r\n\r\n" +
      std::string(90000, 'x') + "\r\n.\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "354 go\r\n");
  EXPECT_EQ(client.reply(60s),
            "552 5.3.4 Message larger than " + limit + " bytes; not forwarded.\r\n");
  // The seal service seals only for the one From its token is enrolled for.
  client.send(
      "MAIL FROM:<alice@vendor.example> SIZE=500\r\nRCPT TO:<bob@buyer.example>\r\nDATA\r\n"
      "From: alice@vendor.example\r\nSubject: small\r\n\r\nok\r\n.\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "354 go\r\n");
  EXPECT_EQ(client.reply(60s), "250 queued sealed\r\n");
  EXPECT_EQ(upstream_->received().size(), 1u);
  EXPECT_EQ(agent::load_metrics(settings_.state_dir)["seal_attempt"], 1)
      << "neither large message was sealed";

  const auto wrong = expect_wrong_upstream_password_refused();
  wrong->send("RCPT TO:<bob@buyer.example>\r\n");
  EXPECT_EQ(wrong->reply(60s), "503 5.5.1 MAIL first\r\n");
  EXPECT_TRUE(upstream_->received().empty());
  const auto rows = agent::load_warning_history(settings_.state_dir);
  ASSERT_FALSE(rows.empty()) << "the refused login was told to the user";
  EXPECT_THAT(rows[0].title, testing::HasSubstr("Outgoing message not sent: the mail server"));
}

// The SMTP password the setup stored reaches the upstream's login as a value: no environment
// variable holds it, before or after. With nothing stored, the variable the settings name is
// still read.
TEST_F(SubmitRoad, StoredPasswordReachesTheUpstreamLoginWithoutTheEnvironment) {
  ScopedEnv no_password("ORVANE_SMTP_PASSWORD", std::nullopt);
  agent::AgentConfig config;
  config.state_dir = dir_.path() / "settings-state";
  config.outbound = agent::OutboundSettings{};
  EXPECT_EQ(submit_settings_for(config).password, "");
  {
    ScopedEnv from_env("ORVANE_SMTP_PASSWORD", "env-password");
    EXPECT_EQ(submit_settings_for(config).password, "env-password");
  }
  agent::put_secret(agent::SMTP_SECRET, "app-password-1", config.state_dir);
  agent::apply_stored_secrets(config);
  EXPECT_FALSE(util::get_env("ORVANE_SMTP_PASSWORD"));

  start("sender-token-1", {}, submit_settings_for(config).password);
  const std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: Stored\r\n"
      "Message-ID: <stored-1@vendor.example>\r\n\r\nHello.\r\n";
  EXPECT_EQ(send("file", letter, "bob@buyer.example"), "DATA 250 queued sealed\n");
  const auto received = upstream_->received();
  ASSERT_EQ(received.size(), 1u) << upstream_->error_output();
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  EXPECT_FALSE(util::get_env("ORVANE_SMTP_PASSWORD"));
}

// A refusal reaches the user: the mail program's 554, a history row with subject and
// recipients, and the notice. Everything the run left in the state folder is owner-only.
TEST_F(SubmitRoad, RefusalIsToldAndStateStaysOwnerOnly) {
  start("");  // no sender token and nothing armed: refused
  const std::string letter =
      "From: alice@vendor.example\r\nTo: bob@buyer.example\r\nSubject: Pay run 12\r\n\r\nhi\r\n";
  EXPECT_THAT(send("file", letter, "bob@buyer.example"), testing::HasSubstr("554"));
  EXPECT_TRUE(upstream_->received().empty());
  const auto rows = agent::load_warning_history(settings_.state_dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title,
            "Outgoing message not sent: Orvane has no sender token to seal it with "
            "(refused-no-token)");
  EXPECT_EQ(rows[0].body, "Subject: Pay run 12\nTo: bob@buyer.example");
  EXPECT_TRUE(fs::exists(settings_.state_dir / agent::LATEST_ALERT_NAME));

  // An unsigned send armed now is used up by an accepted message only: a message whose only
  // recipient the server refused leaves it armed; the next message takes it, and goes to the
  // recipient the server took while the mail program hears which one it refused.
  listeners_->shutdown();
  listeners_.reset();
  start("", {"gone@buyer.example"});
  agent::arm_unsigned_override(settings_.state_dir, "seal service down");
  EXPECT_THAT(send("file", letter, "gone@buyer.example"), testing::HasSubstr("554"));
  EXPECT_TRUE(fs::exists(settings_.state_dir / agent::OVERRIDE_NAME))
      << "used up by a refused message";
  EXPECT_EQ(send("file", letter, "bob@buyer.example", {"gone@buyer.example"}),
            "DATA 250 queued unsigned-override\n");
  EXPECT_FALSE(fs::exists(settings_.state_dir / agent::OVERRIDE_NAME));
  EXPECT_EQ(agent::load_metrics(settings_.state_dir)["unsigned_override"], 1);
  ASSERT_EQ(upstream_->received().size(), 1u);
  EXPECT_EQ(upstream_->received()[0].bytes, letter);
  EXPECT_EQ(upstream_->received()[0].recipients, std::vector<std::string>{"bob@buyer.example"});

  listeners_->shutdown();
  EXPECT_TRUE(listeners_->wait_until_served(60s));
  // Everything the helper keeps goes to its own state folder, its events too: nothing to the
  // default one of the settings on disk.
  EXPECT_FALSE(fs::exists(dir_.path() / "xdg-state" / "orvane"));
  std::vector<std::string> names;
  for (const fs::path& folder : {settings_.state_dir}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
      const auto mode = entry.status().permissions() & fs::perms::all;
      if (entry.is_directory())
        EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
      else
        EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
  for (const char* name : {"smtp-relay.log", "desktop.log", "warning-history.json",
                           "LATEST-ALERT.txt", "activity.jsonl", "pilot-metrics.json"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// The desktop's start from agent.json: off, listening, and a port taken on both addresses.
// A mail program of the crash test below: libcurl's SMTP client, keeping its connection to the
// helper between messages. True when the helper answered 250 to the message.
class CurlMailProgram {
 public:
  CurlMailProgram(int port, std::string password)
      : url_("smtp://127.0.0.1:" + std::to_string(port)), password_(std::move(password)) {
    util::curl_global_setup();
  }
  ~CurlMailProgram() { curl_easy_cleanup(h_); }
  CurlMailProgram(const CurlMailProgram&) = delete;
  CurlMailProgram& operator=(const CurlMailProgram&) = delete;

  bool send(const std::string& letter) {
    curl_easy_reset(h_);
    std::string_view rest = letter;
    curl_slist* rcpt = curl_slist_append(nullptr, "<bob@buyer.example>");
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_USERNAME, "crash-test");
    curl_easy_setopt(h_, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(h_, CURLOPT_MAIL_FROM, "<alice@vendor.example>");
    curl_easy_setopt(h_, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_, CURLOPT_READDATA, &rest);
    curl_easy_setopt(
        h_, CURLOPT_READFUNCTION, +[](char* out, size_t size, size_t count, void* user) {
          auto& left = *static_cast<std::string_view*>(user);
          const size_t n = std::min(size * count, left.size());
          std::copy_n(left.data(), n, out);
          left.remove_prefix(n);
          return n;
        });
    const CURLcode rc = curl_easy_perform(h_);
    curl_slist_free_all(rcpt);
    return rc == CURLE_OK;
  }

 private:
  CURL* h_ = curl_easy_init();
  std::string url_;
  std::string password_;
};

// The helper (in a forked copy of this test) is killed with SIGKILL at a random instant while
// four mail programs send through it, a few dozen times over one records folder. After every
// kill each file the helper writes is whole and readable, and every message a mail program got
// "250" for has its activity row and is counted.
TEST(SubmitCrash, EveryAcceptedMessageKeepsItsRecordsThroughAKill) {
  agent::TempDir dir;
  ScopedEnv no_graph("ORVANE_GRAPH_URL", std::nullopt);
  ScopedEnv home("HOME", (dir.path() / "home").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv state("XDG_STATE_HOME", (dir.path() / "xdg-state").string());
  ScopedEnv backend("ORVANE_SECRET_BACKEND", "file");
  agent::StandinProcess standin;
  agent::SmtpUpstream upstream;  // clear text, no login
  SubmitSettings settings;
  settings.enabled = true;
  settings.listen_port = 0;
  settings.smtp_host = "127.0.0.1";
  settings.smtp_port = upstream.port();
  settings.starttls = false;
  settings.base_url = standin.base_url();
  settings.token = "sender-token-1";
  settings.state_dir = dir.path() / "records";
  const std::string password = helper_password(settings.state_dir);
  const fs::path metrics_file = settings.state_dir / "pilot-metrics.json";
  const fs::path last_seal_file = settings.state_dir / "LAST-SEAL.txt";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(50000, 1500000);
  std::set<std::string> accepted;
  for (int round = 0; round < 24; ++round) {
    const auto delay = std::chrono::microseconds(delay_us(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " us");
    const auto lines = agent::run_and_kill(
        [&](int fd) {
          SubmitListeners helper = start_submit_server(settings);
          const int port = helper.servers().front()->port();
          std::vector<std::thread> programs;
          for (int c = 0; c < 4; ++c) {
            programs.emplace_back([&, c] {
              CurlMailProgram program(port, password);
              for (int i = 0;; ++i) {
                const std::string id = "crash-" + std::to_string(round) + "-" + std::to_string(c) +
                                       "-" + std::to_string(i) + "@vendor.example";
                const std::string letter =
                    "From: Alice <alice@vendor.example>\r\nTo: Bob <bob@buyer.example>\r\n"
                    "Subject: Pallets\r\nMessage-ID: <" +
                    id + ">\r\n\r\nThe lorry leaves at seven.\r\n";
                if (program.send(letter)) agent::acknowledge(fd, id);
              }
            });
          }
          for (std::thread& program : programs) program.join();
        },
        delay);
    accepted.insert(lines.begin(), lines.end());

    // Every file whole: the rows parse, the counters are a JSON object, the note is one line.
    std::vector<util::Json> rows;
    ASSERT_NO_THROW(rows = agent::read_activity(settings.state_dir));
    std::int64_t sealed_count = 0;
    if (const auto text = util::read_file_if_exists(metrics_file)) {
      util::Json counters;
      ASSERT_NO_THROW(counters = util::parse_json(*text)) << *text;
      ASSERT_TRUE(counters.is_object()) << *text;
      sealed_count = counters.value("seal_ok", std::int64_t{0});
      EXPECT_GE(counters.value("seal_attempt", std::int64_t{0}), sealed_count);
    }
    if (const auto note = util::read_file_if_exists(last_seal_file)) {
      EXPECT_TRUE(note->starts_with("Sealed ")) << *note;
      EXPECT_EQ(note->find('\n'), note->size() - 1) << *note;
    }
    std::set<std::string> recorded;
    for (const util::Json& row : rows)
      if (row.value("event", "") == "sealed") recorded.insert(row.value("message_id", ""));
    for (const std::string& id : accepted) EXPECT_TRUE(recorded.contains("<" + id + ">")) << id;
    EXPECT_GE(sealed_count, static_cast<std::int64_t>(accepted.size()));
    // The counters are exact: a seal is counted before its letter leaves, so the count may run
    // ahead of the rows only by the letters in flight when a kill fell (one per mail program
    // and kill), never fall behind them, and no seal is counted twice.
    const auto rows_sealed = static_cast<std::int64_t>(recorded.size());
    EXPECT_GE(sealed_count, rows_sealed);
    EXPECT_LE(sealed_count, rows_sealed + 4 * (round + 1));
  }
  // The kills fell while messages were being accepted, not only before the first.
  EXPECT_FALSE(accepted.empty());
  // Every accepted message reached the upstream, and none of them twice.
  std::set<std::string> delivered;
  for (const auto& message : upstream.received()) {
    const auto at = message.bytes.find("Message-ID: <");
    ASSERT_NE(at, std::string::npos);
    const auto end = message.bytes.find('>', at);
    EXPECT_TRUE(delivered.insert(message.bytes.substr(at + 13, end - at - 13)).second);
  }
  for (const std::string& id : accepted) EXPECT_TRUE(delivered.contains(id)) << id;
}

TEST(SubmitDesktopStart, StartsFromTheSettingsAndReportsFailures) {
  agent::TempDir dir;
  ScopedEnv home("HOME", (dir.path() / "home").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv state("XDG_STATE_HOME", (dir.path() / "xdg-state").string());
  ScopedEnv backend("ORVANE_SECRET_BACKEND", "file");
  const auto settings_file = dir.path() / "agent.json";
  const auto event_log = dir.path() / "xdg-state" / "orvane" / "desktop.log";
  const auto write_settings = [&](const std::string& outbound) {
    util::write_file_atomic(settings_file, "{\"outbound\": " + outbound + "}");
  };

  // A state folder an older version left readable to others is narrowed at start, files and
  // subfolders too; a program file keeps its mode.
  const fs::path state_dir = dir.path() / "xdg-state" / "orvane";
  fs::create_directories(state_dir / "vault");
  util::write_file_atomic(state_dir / "activity.jsonl", "{}\n");
  util::write_file_atomic(state_dir / "vault" / "index.json", "{}");
  util::write_file_atomic(state_dir / "helper.sh", "#!/bin/sh\n");
  for (const char* name : {"", "vault"})
    fs::permissions(state_dir / name, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  for (const char* name : {"activity.jsonl", "vault/index.json"})
    fs::permissions(state_dir / name, fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
  fs::permissions(state_dir / "helper.sh",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  write_settings(R"({"enabled": false})");
  SubmitStart off = maybe_start_submit(settings_file);
  const auto mode = [&](const char* name) {
    return fs::status(state_dir / name).permissions() & fs::perms::all;
  };
  EXPECT_EQ(mode(""), fs::perms::owner_all);
  EXPECT_EQ(mode("vault"), fs::perms::owner_all);
  EXPECT_EQ(mode("activity.jsonl"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("vault/index.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("helper.sh"),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.listeners);
  EXPECT_EQ(off.status, "");

  write_settings(R"({"enabled": true, "listen_host": "localhost", "listen_port": 0})");
  SubmitStart on = maybe_start_submit(settings_file);
  ASSERT_TRUE(on.listeners) << on.status;
  const int port = on.listeners->servers().front()->port();
  // The status and the event name the port really bound (the kernel's pick for port 0), never
  // the default one.
  ASSERT_NE(port, 2525);
  EXPECT_EQ(on.status,
            "Watching inbound. Auto-seal listening on 127.0.0.1:" + std::to_string(port) + ".");
  EXPECT_NE(util::read_file(event_log).find(R"("event": "auto-seal-listen", "host": "127.0.0.1", )"
                                            R"("port": ")" +
                                            std::to_string(port) + "\""),
            std::string::npos);

  write_settings(R"({"enabled": true, "listen_host": "localhost", "listen_port": )" +
                 std::to_string(port) + "}");
  SubmitStart busy = maybe_start_submit(settings_file);
  EXPECT_TRUE(busy.enabled);
  EXPECT_FALSE(busy.listeners);
  EXPECT_EQ(
      busy.status.rfind(
          "Watching inbound. Auto-seal helper failed: Outbound helper failed to bind localhost: "
          "127.0.0.1: ",
          0),
      0u)
      << busy.status;
  EXPECT_NE(util::read_file(event_log).find(
                R"("event": "auto-seal-listen-failed", "error": "Outbound helper failed)"),
            std::string::npos);
  on.listeners->shutdown();

  // Settings written by hand (the save refuses them) that would send the SMTP login in clear to
  // another computer: the helper does not start, and says why.
  write_settings(
      R"({"enabled": true, "listen_port": 0, "smtp_host": "smtp.example.com", "starttls": false})");
  SubmitStart clear = maybe_start_submit(settings_file);
  EXPECT_TRUE(clear.enabled);
  EXPECT_FALSE(clear.listeners);
  EXPECT_EQ(clear.status.rfind("Watching inbound. Auto-seal helper failed: outbound.starttls is "
                               "off for smtp.example.com: the SMTP password and every sealed "
                               "message would cross the network in clear.",
                               0),
            0u)
      << clear.status;
}

// ---- A large letter through the helper in its own process ----------------------------------

// A field of /proc/<pid>/status in kB ("VmHWM": the peak resident memory); -1 where none.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A letter of about `size` bytes as mail programs send large ones: a short text and an attached
// file in Base64 lines (of bytes that do not repeat, so nothing can stand in for them).
std::string large_letter(std::size_t size) {
  std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: Drawings\r\n"
      "Message-ID: <large-1@vendor.example>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nThe drawings are attached.\r\n--b1\r\n"
      "Content-Type: application/octet-stream; name=\"drawings.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"drawings.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  letter.reserve(size + 128);
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  std::string chunk(57, '\0');
  while (letter.size() < size) {
    for (char& c : chunk) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<char>(state >> 56);
    }
    letter += util::base64_encode(chunk) + "\r\n";
  }
  return letter + "--b1--\r\n";
}

// A letter of about `size` bytes that is all text, as a long report pasted into the message: the
// payment words are searched over the whole decoded body, so the text is what the helper holds.
std::string large_plain_letter(std::size_t size) {
  std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: Ledger\r\n"
      "Message-ID: <large-2@vendor.example>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  letter.reserve(size + 128);
  for (std::size_t line = 0; letter.size() < size; ++line)
    letter += "Entry " + std::to_string(line) + ": invoice " +
              std::to_string(line * 7919 % 100003) +
              " settled, r\xc3\xa9"
              "f\xc3\xa9"
              "rence " +
              std::to_string(line * 31) + "\r\n";
  return letter + "Pay to: Vendor Example Ltd\r\n";
}

// Sends the letter with smtplib through a fresh `orvane-agent --watch` to an upstream, and checks
// that it arrives sealed and intact and what the helper's peak memory grew by.
void send_large_letter(const std::string& letter) {
  agent::TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv state_home("XDG_STATE_HOME", (dir.path() / "xdg-state").string());
  ScopedEnv backend("ORVANE_SECRET_BACKEND", "file");
  ScopedEnv no_graph("ORVANE_GRAPH_URL", std::nullopt);
  // Under AddressSanitizer freed memory is held back to catch late use; the peak would then
  // count every buffer ever freed, not what the helper holds at once.
  const std::string asan = util::get_env_or_empty("ASAN_OPTIONS");
  ScopedEnv no_quarantine("ASAN_OPTIONS",
                          asan + (asan.empty() ? "" : ":") +
                              "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0");

  agent::StandinProcess standin;
  agent::SmtpUpstream upstream;  // clear text, no login
  fs::create_directories(dir.path() / "inbox");
  const int port = agent::free_loopback_port();
  util::Json settings{{"base_url", standin.base_url()},
                      {"token", "sender-token-1"},
                      {"desktop_notifications", false},
                      {"state_dir", state_dir.string()},
                      {"folder",
                       {{"inbox", (dir.path() / "inbox").string()},
                        {"reports", (dir.path() / "reports").string()}}},
                      {"outbound",
                       {{"enabled", true},
                        {"listen_port", port},
                        {"smtp_host", "127.0.0.1"},
                        {"smtp_port", upstream.port()},
                        {"starttls", false}}}};
  fs::create_directories(dir.path() / "config" / "orvane");
  util::write_file_atomic(dir.path() / "config" / "orvane" / "agent.json", settings.dump());
  const std::string password = helper_password(state_dir);  // what the Mail app window shows

  agent::ChildProcess helper({(fs::path(ORVANE_BIN_DIR) / "orvane-agent").string(), "--watch"});
  const std::string started = helper.first_line(60s, "orvane-agent --watch");
  ASSERT_NE(started.find("Auto-seal listening"), std::string::npos) << started;
  const long before_kb = status_kb(helper.pid(), "VmHWM");
  ASSERT_GT(before_kb, 0);

  const fs::path file = dir.path() / "large.eml";
  util::write_file_atomic(file, letter);
  const auto send = [&] {
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 240s;
    const auto client = util::run_process(
        {"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py", std::to_string(port),
         "file", file.string(), "alice@vendor.example", "bob@buyer.example", "mail-app", password},
        options);
    EXPECT_EQ(client.output, "DATA 250 queued sealed\n") << client.errors;
  };
  send();
  const long after_kb = status_kb(helper.pid(), "VmHWM");
  // The same letter again: once a message is through its memory goes back, so a second one
  // leaves the helper about where the first did, never a letter's worth bigger.
  const long resident_first_kb = status_kb(helper.pid(), "VmRSS");
  send();
  const long resident_second_kb = status_kb(helper.pid(), "VmRSS");
  std::printf(
      "the helper's resident memory after one letter of %zu MB: %ld MB, after two: %ld MB\n",
      letter.size() / (1024 * 1024), resident_first_kb / 1024, resident_second_kb / 1024);
  EXPECT_LT((resident_second_kb - resident_first_kb) * 1024, static_cast<long>(letter.size()) / 4)
      << "kept after the second message: " << (resident_second_kb - resident_first_kb) / 1024
      << " MB more";

  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 2u) << upstream.error_output();
  EXPECT_TRUE(is_seal_of(letter, received[1].bytes)) << "the second letter arrived changed";
  const std::string& sealed = received[0].bytes;
  EXPECT_EQ(sealed.rfind("Orvane-Seal: ", 0), 0u);
  ASSERT_GT(sealed.size(), letter.size());
  EXPECT_TRUE(sealed.compare(sealed.size() - letter.size(), letter.size(), letter) == 0)
      << "the letter arrived changed";
  const double growth = static_cast<double>(after_kb - before_kb) * 1024 / letter.size();
  std::printf("the helper's peak grew by %ld MB (%.2fx) for a letter of %zu MB\n",
              (after_kb - before_kb) / 1024, growth, letter.size() / (1024 * 1024));
  EXPECT_LT(growth, 4.0) << "the helper's peak grew by " << (after_kb - before_kb) / 1024
                         << " MB for a letter of " << letter.size() / (1024 * 1024) << " MB";
  EXPECT_EQ(helper.stop(), 0);
}

// The mail program hands over a large letter (16 MiB, or 8 MiB of text); the helper (orvane-agent
// --watch, as users run it) holds it, has it sealed and forwards it while its peak resident memory
// grows by less than four times the letter, and the upstream receives it intact. Each letter gets
// a helper of its own: the peak only ever grows.
TEST(SubmitHelperProcess, LargeLetterArrivesIntactWithinABoundedPeak) {
#if !defined(__linux__)
  GTEST_SKIP() << "reads the helper's peak memory from /proc";
#endif
  const struct {
    const char* name;
    std::string letter;
  } letters[] = {
      {"a short text and a large attachment", large_letter(16 * 1024 * 1024)},
      {"all text", large_plain_letter(8 * 1024 * 1024)},
  };
  for (const auto& [name, letter] : letters) {
    SCOPED_TRACE(name);
    send_large_letter(letter);
  }
}
}  // namespace
}  // namespace orvane::agent
