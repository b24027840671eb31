// orvane-agent as a user runs it: a real process against the real orvane-standin, reading a
// folder of .eml copies or a real Dovecot mailbox, with its own XDG folders. The five sample
// kinds are the ones the demo shows: sealed, sealed then altered, an unsealed bank change, an
// unsealed message from a vendor that must seal, and a quiet newsletter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/runtime/stats.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls_stream.hpp"
#include "agent/vault/records_vault.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/seen.hpp"
#include "support/child_process.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/file_events.hpp"
#include "support/free_port.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

const std::string kAgent = (fs::path(ORVANE_BIN_DIR) / "orvane-agent").string();
const std::string kVendor = "billing@acme-supplies.example";
const std::string kVendorFrom = "Acme Supplies <" + kVendor + ">";

std::string message(const std::string& from, const std::string& subject, const std::string& body) {
  return "From: " + from + "\r\nTo: ap@demo-company.example\r\nSubject: " + subject +
         "\r\nDate: Mon, 06 May 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         body + "\r\n";
}

// Stamped by the stand-in's sign call, exactly as a sealing sender would get it back.
std::string sealed(const StandinProcess& standin, const std::string& raw) {
  util::HttpRequest request;
  request.method = "POST";
  request.url = standin.base_url() + "/api/v1/email/sign";
  request.headers = {{"Authorization", "Bearer e2e-sender-token"},
                     {"X-Orvane-Ack", ACK_VERSION},
                     {"Content-Type", "application/json"}};
  request.body = Json{{"eml_base64", util::base64_encode(raw)}}.dump();
  const util::HttpResponse answer = util::http_request(request);
  if (answer.status != 200) throw std::runtime_error("sign call failed: " + answer.body);
  return util::base64_decode(util::parse_json(answer.body).at("eml_base64").get<std::string>());
}

// The five kinds, in the order a folder source reads them (by file name).
std::vector<std::pair<std::string, std::string>> five_kinds(const StandinProcess& standin) {
  std::string altered =
      sealed(standin, message("Northwind Parts <ar@northwind-parts.example>", "Invoice 1183",
                              "Invoice 1183 is due on Friday. Account number 4410 2291."));
  altered.replace(altered.find("4410 2291"), 9, "9987 0013");
  return {
      {"1-sealed.eml",
       sealed(standin, message("Northwind Parts <ar@northwind-parts.example>", "Remittance 1182",
                               "Please pay invoice 1182 to the bank account on file."))},
      {"2-altered.eml", altered},
      {"3-bank-change.eml",
       message("Accounts <accounts@northwind-parts.example>", "Updated bank details",
               "Please send the next wire transfer to our new account.")},
      {"4-vendor-unsealed.eml",
       message(kVendorFrom, "Your monthly statement", "Your statement is ready.")},
      {"5-newsletter.eml", message("Office Weekly <news@office-weekly.example>", "Desk plants",
                                   "Ten desk plants that survive the winter.")},
  };
}

const std::vector<std::string> kAlertTitlesNewestFirst{
    "Orvane: expected sender has no seal",
    "Orvane: payment or account change, no seal",
    "Orvane: protected parts do not match",
};

// The first line an SMTP server on that loopback port says; throws when nothing answers.
std::string smtp_greeting(int port) {
  util::StreamOptions options;
  options.host = "127.0.0.1";
  options.port = static_cast<std::uint16_t>(port);
  options.security = util::StreamSecurity::plain;
  options.connect_timeout = 2s;
  options.read_timeout = 5s;
  auto stream = util::connect_stream(options);
  std::string line = stream->read_line();
  stream->write_all("QUIT\r\n");
  stream->close();
  return line;
}

bool answers(int port) {
  try {
    smtp_greeting(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A Dovecot over implicit TLS whose certificate comes from a private CA; `env` is what the
// agent needs to reach it (its password variable and that CA).
struct TlsDovecot {
  TestCertificateAuthority ca;
  CertFiles cert = ca.issue_server({"127.0.0.1"});
  DovecotServer server{{.cert_file = cert.cert_file, .key_file = cert.key_file}};
  std::vector<std::string> env{"ORVANE_IMAP_PASSWORD=" + server.password(),
                               "ORVANE_CA_BUNDLE=" + ca.ca_file().string()};
};

class AgentCli : public ::testing::Test {
 protected:
  AgentCli() {
    fs::create_directories(config_dir());
    fs::create_directories(state_dir());
  }

  fs::path config_dir() const { return dir_.path() / "xdg-config" / "orvane"; }
  fs::path config_path() const { return config_dir() / "agent.json"; }
  fs::path state_dir() const { return dir_.path() / "state"; }
  fs::path default_state() const { return dir_.path() / "xdg-state" / "orvane"; }

  void write_settings(Json extra) {
    Json settings{{"base_url", standin_.base_url()},
                  {"expected_senders", Json::array({kVendor})},
                  {"desktop_notifications", false},
                  {"state_dir", state_dir().string()}};
    for (auto& [key, value] : extra.items()) settings[key] = value;
    util::write_file_atomic(config_path(), settings.dump(2));
  }

  // Settings that watch the test's Dovecot over implicit TLS; the password is named by
  // ORVANE_IMAP_PASSWORD.
  void write_imap_settings(const DovecotServer& dovecot) {
    write_settings({{"imap",
                     {{"host", dovecot.host()},
                      {"user", dovecot.user()},
                      {"password_env", "ORVANE_IMAP_PASSWORD"},
                      {"port", dovecot.imaps_port()},
                      {"ssl", true}}}});
  }

  // A TLS Dovecot the settings watch (write_imap_settings).
  std::unique_ptr<TlsDovecot> watched_dovecot() {
    auto peer = std::make_unique<TlsDovecot>();
    write_imap_settings(peer->server);
    return peer;
  }

  // The child's environment: our own, with its folders, secrets and service addresses pinned.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env;
    const auto overridden = [&extra](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(extra.begin(), extra.end(),
                         [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    for (const std::string& entry : util::child_environment()) {
      if (entry.rfind("ORVANE_", 0) == 0 || entry.rfind("XDG_", 0) == 0 || overridden(entry))
        continue;
      env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "xdg-config").string());
    env.push_back("XDG_STATE_HOME=" + (dir_.path() / "xdg-state").string());
    env.push_back("ORVANE_SECRET_BACKEND=file");
    env.push_back("ORVANE_API_TOKEN=e2e-sender-token");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  util::ProcessResult agent(const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{kAgent};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 120s;
    options.environment = environment(extra_env);
    return util::run_process(argv, options);
  }

  // What one pass over the five kinds must leave behind.
  void expect_five_kinds_checked(const util::ProcessResult& run, const std::string& key_prefix) {
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output,
              "Checked 5. Alerts 3. Last break: Orvane: expected sender has no seal. This pass: 5 "
              "new, 3 alerts.\n");

    const Json history = util::parse_json(util::read_file(state_dir() / "warning-history.json"));
    ASSERT_EQ(history.size(), 3u) << history.dump(2);
    for (std::size_t i = 0; i < kAlertTitlesNewestFirst.size(); ++i) {
      EXPECT_EQ(history[i]["title"], kAlertTitlesNewestFirst[i]);
    }
    const std::string latest = util::read_file(state_dir() / "LATEST-ALERT.txt");
    EXPECT_EQ(latest.rfind("Orvane: expected sender has no seal\n\n", 0), 0u) << latest;
    EXPECT_EQ(util::read_file(state_dir() / "last_alert_sender.txt"), kVendorFrom + "\n");

    const Json seen = util::parse_json(util::read_file(state_dir() / "seen.json"));
    std::size_t ours = 0;
    for (const auto& id : seen["ids"]) ours += id.get<std::string>().rfind(key_prefix, 0) == 0;
    EXPECT_EQ(ours, 5u) << seen.dump(2);

    const Json stats = util::parse_json(util::read_file(state_dir() / "watch-stats.json"));
    EXPECT_EQ(stats["checked_total"], 5);
    EXPECT_EQ(stats["alerts_total"], 3);
  }

  // What a spawned agent has printed to `out` once it holds `text` (or after a minute).
  std::string printed_once(const fs::path& out, const std::string& text) const {
    std::string printed;
    wait_for_files(
        out.parent_path(),
        [&] {
          printed = util::read_file_if_exists(out).value_or("");
          return printed.find(text) != std::string::npos;
        },
        60s);
    return printed;
  }

  // Starts orvane-agent without waiting: standard output into `out` (else nowhere), standard
  // error into the test's own when `out` is given.
  pid_t spawn_agent(const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env = {},
                    const std::optional<fs::path>& out = std::nullopt) {
    std::vector<std::string> all{kAgent};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = environment(extra_env);
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kAgent.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start orvane-agent");
    return pid;
  }

  TempDir dir_;
  StandinProcess standin_;
};

TEST_F(AgentCli, OncePassOverAFolderOfTheFiveKinds) {
  const fs::path inbox = dir_.path() / "inbox";
  for (const auto& [name, raw] : five_kinds(standin_)) util::write_file_atomic(inbox / name, raw);
  write_settings(
      {{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}}});

  expect_five_kinds_checked(agent({"--once", "--config", config_path().string()}), "folder:");

  // Nothing new: a quiet pass that keeps the history and adds to the totals.
  const util::ProcessResult again = agent({"--once"});
  ASSERT_EQ(again.exit_code, 0) << again.errors;
  EXPECT_EQ(again.output,
            "Checked 5. Alerts 3. Last break: Orvane: expected sender has no seal. This pass: 0 "
            "new, 0 alerts.\n");
  EXPECT_EQ(util::parse_json(util::read_file(state_dir() / "warning-history.json")).size(), 3u);
}

TEST_F(AgentCli, OncePassOverTheFiveKindsDeliveredIntoDovecot) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  const auto peer = watched_dovecot();
  DovecotServer& dovecot = peer->server;
  const std::vector<std::string>& env = peer->env;

  // Mail already there when watching starts is left alone; the first pass only marks the spot.
  dovecot.deliver(message("Old <old@example.test>", "Before watching", "Old news."));
  const util::ProcessResult first = agent({"--once"}, env);
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_EQ(first.output, "Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.\n");

  for (const auto& [name, raw] : five_kinds(standin_)) dovecot.deliver(raw);
  expect_five_kinds_checked(agent({"--once"}, env), "imap:");
  for (const auto& [uid, flags] : dovecot.flags()) {
    EXPECT_EQ(flags.find("\\Seen"), std::string::npos)
        << "the watch must not mark mail read (UID " << uid << ")";
  }
}

// A pass reads the inbox and the Sent folder on one session: one login per --once, whether
// there is new mail in either or not (Dovecot's own log counts them).
TEST_F(AgentCli, OncePassLogsInOnceForTheInboxAndTheSentFolder) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  const auto peer = watched_dovecot();
  DovecotServer& dovecot = peer->server;
  const std::vector<std::string>& env = peer->env;
  dovecot.deliver(message("Old <old@example.test>", "Before watching", "Old news."));
  dovecot.deliver(message(kVendorFrom, "Sent before watching", "Old news."), "Sent");

  struct Pass {
    const char* what;
    std::vector<std::pair<std::string, std::string>> deliveries;  // mailbox, message
    const char* output;
  };
  const Pass passes[] = {
      {"first pass: only the starting points", {}, "This pass: 0 new, 0 alerts."},
      {"nothing new anywhere", {}, "This pass: 0 new, 0 alerts."},
      {"new mail in both",
       {{"INBOX", message(kVendorFrom, "Statement", "Your statement is ready.")},
        {"Sent", message(kVendorFrom, "Re: Statement", "Thank you.")}},
       "This pass: 2 new"},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.what);
    for (const auto& [mailbox, raw] : pass.deliveries) dovecot.deliver(raw, mailbox);
    const DovecotServer::LogCount before = dovecot.log_count();
    const util::ProcessResult run = agent({"--once"}, env);
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(run.output.find(pass.output), std::string::npos) << run.output;
    EXPECT_EQ(dovecot.tls_logins_since(before), 1) << util::read_file(dovecot.log_file());
  }
  // Both folders were read: each has its own cursor in the store.
  const std::string seen = util::read_file(state_dir() / "seen.json");
  EXPECT_NE(seen.find(":INBOX\""), std::string::npos) << seen;
  EXPECT_NE(seen.find(":\\\\Sent\""), std::string::npos) << seen;
}

// The mailbox password the setup stored reaches Dovecot's login with no variable set: the agent
// passes it as a value and never needs the environment for it.
TEST_F(AgentCli, AStoredMailboxPasswordLogsInWithoutTheEnvironment) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  TestCertificateAuthority ca;
  const CertFiles cert = ca.issue_server({"127.0.0.1"});
  DovecotServer dovecot({.cert_file = cert.cert_file, .key_file = cert.key_file});
  write_imap_settings(dovecot);
  {
    EnvGuard file_backend;
    file_backend.set("ORVANE_SECRET_BACKEND", "file");  // the store the child uses
    put_secret(IMAP_SECRET, dovecot.password(), state_dir());
  }
  const std::vector<std::string> env{"ORVANE_CA_BUNDLE=" + ca.ca_file().string()};
  for (const std::string& entry : environment(env))
    ASSERT_NE(entry.rfind("ORVANE_IMAP_PASSWORD=", 0), 0u) << "the test must not set it";

  // Logged in (a missing password ends with exit 1): the first pass marks the spot, the second
  // checks what came after it.
  dovecot.deliver(message("Old <old@example.test>", "Before watching", "Old news."));
  const util::ProcessResult first = agent({"--once"}, env);
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_EQ(first.output, "Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.\n");
  dovecot.deliver(message(kVendorFrom, "Statement", "Your statement is ready."));
  const util::ProcessResult second = agent({"--once"}, env);
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  EXPECT_NE(second.output.find("This pass: 1 new, 1 alerts."), std::string::npos) << second.output;
}

// A seal vouches for its sender only when its key is the one listed for the From. A fraudster's
// own token (enrolled for fraud.example; here once enrolled for the victims' addresses too, as a
// careless service or a withdrawn enrolment would leave it) seals a spoofed bank change, mail
// from a must-seal vendor, a wire request from the user's own CEO, and a genuine sealed invoice
// edited and sealed again: each warns and says the seal is someone else's. The vendor's own seal
// stays quiet, until a Reply-To to another domain (not covered by the seal) is added to it.
TEST_F(AgentCli, SealsOfAnotherSenderAndRepliesElsewhereWarn) {
  const std::string fraud = "tok-fraud";
  const std::string must_seal = "billing@initech.example";
  // The service refuses the fraudster's token for addresses it is not enrolled for.
  standin_.enrol(fraud, {"@fraud.example"});
  EXPECT_THROW(
      standin_.seal_as(fraud, message("Globex <ap@globex.example>", "Hello", "Hello there.")),
      std::runtime_error);
  const std::vector<std::string> victims = {"ap@globex.example", must_seal, "ceo@company.example",
                                            "@northwind-parts.example"};
  standin_.enrol(fraud, victims);

  const std::string northwind = "Northwind Parts <ar@northwind-parts.example>";
  std::string resealed =
      sealed(standin_,
             message(northwind, "Invoice 1184", "Please pay invoice 1184 to the account on file."));
  resealed.replace(resealed.find("the account on file"), 19, "IBAN DE02 1203 0000 0000 2020 51");
  resealed = standin_.seal_as(fraud, resealed);
  const std::map<std::string, std::string> files = {
      {"a-spoofed-bank-change.eml",
       standin_.seal_as(fraud,
                        message("Globex Accounts <ap@globex.example>", "Updated bank details",
                                "Please send the next wire transfer to our new account."))},
      {"b-must-seal-vendor.eml",
       standin_.seal_as(fraud, message("Initech Billing <" + must_seal + ">", "Your statement",
                                       "Your statement is ready."))},
      {"c-ceo-wire.eml",
       standin_.seal_as(fraud, message("Dana Reyes <ceo@company.example>", "Quick favour",
                                       "Please wire $18,950 today. Keep this between us."))},
      {"d-edited-and-resealed.eml", resealed},
  };
  standin_.enrol(fraud, {}, false);
  standin_.enrol(fraud, {"@fraud.example"});

  std::string genuine = sealed(standin_, message(northwind, "Remittance 1185",
                                                 "Please pay invoice 1185 to the bank account on "
                                                 "file."));
  std::string replies_elsewhere = genuine;
  replies_elsewhere.replace(replies_elsewhere.find("Subject:"), 8,
                            "Reply-To: Northwind AR <ar@northwind-partz.example>\r\nSubject:");
  const fs::path inbox = dir_.path() / "inbox";
  for (const auto& [name, raw] : files) util::write_file_atomic(inbox / name, raw);
  util::write_file_atomic(inbox / "e-genuine.eml", genuine);
  util::write_file_atomic(inbox / "f-genuine-reply-to-elsewhere.eml", replies_elsewhere);
  write_settings(
      {{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}},
       {"expected_senders", Json::array({kVendor, must_seal})}});

  const util::ProcessResult run = agent({"--once", "--config", config_path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.output.find("This pass: 6 new, 5 alerts."), std::string::npos) << run.output;

  const std::string someone_elses = "seal is someone else\u2019s";
  struct Expected {
    std::string sender;
    std::string title;
    std::string in_body;
  };
  const std::vector<Expected> expected = {
      {"ap@globex.example", "Orvane: payment or account change, someone else\u2019s seal",
       someone_elses},
      {must_seal, "Orvane: expected sender, someone else\u2019s seal", someone_elses},
      {"ceo@company.example", "Orvane: payment or account change, someone else\u2019s seal",
       someone_elses},
      {"ar@northwind-parts.example", "Orvane: listing doesn\u2019t match this address",
       someone_elses},
      {"ar@northwind-parts.example", "Orvane: payment or account change, replies go elsewhere",
       "Replies would go to ar@northwind-partz.example, outside the sender\u2019s domain "
       "northwind-parts.example."},
  };
  const Json rows = util::parse_json(util::read_file(state_dir() / "warning-history.json"));
  ASSERT_EQ(rows.size(), expected.size()) << rows.dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& row = rows[expected.size() - 1 - i];  // newest first
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(row.value("sender", ""), expected[i].sender);
    EXPECT_EQ(row.value("title", ""), expected[i].title);
    EXPECT_NE(row.value("body", "").find(expected[i].in_body), std::string::npos) << row.dump(2);
  }
}

// One pass of the built agent over a folder: a request written without its accents warns, and a
// request past the 512 KiB the check reads of a part is not passed over in silence: the message
// is named as not checked, in the pass line and the history.
TEST_F(AgentCli, OncePassNamesAMessageReadOnlyInPartAndReadsWordsWithoutAccents) {
  const fs::path inbox = dir_.path() / "inbox";
  util::write_file_atomic(
      inbox / "a-long.eml",
      message("Reports <reports@partner.example>", "Quarterly data",
              std::string(600 * 1024, 'x') + "\r\nOur bank details have changed: please pay "
                                             "to the new account below."));
  util::write_file_atomic(
      inbox / "b-no-accents.eml",
      message("Compras <compras@partner.example>", "Favor",
              "Necesito que adquieras tarjetas de regalo de Google Play y me mandes los codigos."));
  util::write_file_atomic(inbox / "c-reassurance.eml",
                          message("Accounts <ar@partner.example>", "Fraud warning",
                                  "Our bank details have NOT changed. Please do not send money "
                                  "to any other account."));
  write_settings(
      {{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}}});

  const util::ProcessResult run = agent({"--once", "--config", config_path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(
      run.output.find("This pass: 3 new, 1 alerts. 1 message was not checked (see the history)."),
      std::string::npos)
      << run.output;
  const Json rows = util::parse_json(util::read_file(state_dir() / "warning-history.json"));
  ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
  std::map<std::string, Json> by_file;  // the message file each row is about
  for (const Json& row : rows) {
    const std::string key = row.value("key", "");
    for (const char* file : {"a-long.eml", "b-no-accents.eml", "c-reassurance.eml"})
      if (key.find(std::string("/") + file + "|") != std::string::npos) by_file[file] = row;
  }
  ASSERT_TRUE(by_file.contains("a-long.eml")) << rows.dump(2);
  EXPECT_EQ(by_file["a-long.eml"].value("title", ""), "Orvane: message not checked");
  const std::string told = by_file["a-long.eml"].value("body", "");
  EXPECT_NE(told.find("only its beginning was checked"), std::string::npos) << told;
  EXPECT_NE(told.find("Subject: Quarterly data."), std::string::npos) << told;
  ASSERT_TRUE(by_file.contains("b-no-accents.eml")) << rows.dump(2);
  EXPECT_EQ(by_file["b-no-accents.eml"].value("title", ""),
            "Orvane: payment or account change, no seal");
  EXPECT_FALSE(by_file.contains("c-reassurance.eml")) << "a reassurance alone stays quiet";
}

TEST_F(AgentCli, ExitCodesAndUserTexts) {
  const util::ProcessResult unknown = agent({"--once", "--frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.errors.find("unknown option: --frobnicate"), std::string::npos)
      << unknown.errors;
  EXPECT_NE(unknown.errors.find("Usage: orvane-agent --once"), std::string::npos);
  EXPECT_EQ(agent({}).exit_code, 2);

  const util::ProcessResult help = agent({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--watch"), std::string::npos);
  const util::ProcessResult version = agent({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, std::string("orvane-agent ") + ORVANE_VERSION + "\n");

  const util::ProcessResult nothing = agent({"--once"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.errors, "No mailbox configured.\n");

  write_settings({{"imap",
                   {{"host", "127.0.0.1"},
                    {"user", "ap@demo-company.example"},
                    {"password_env", "ORVANE_E2E_NO_SUCH_PASSWORD"},
                    {"port", 1}}}});
  const util::ProcessResult no_password = agent({"--once"});
  EXPECT_EQ(no_password.exit_code, 1);
  EXPECT_EQ(no_password.errors,
            "IMAP password missing. Set environment variable ORVANE_E2E_NO_SUCH_PASSWORD. Do not "
            "put the password "
            "on the command line.\n");
  EXPECT_EQ(no_password.output, "");
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"check-failed\""),
            std::string::npos);
}

TEST_F(AgentCli, DiagnosticsUpdateCheckAndVaultCommands) {
  write_settings({});

  const util::ProcessResult report = agent({"--diagnostics"});
  ASSERT_EQ(report.exit_code, 0) << report.output << report.errors;
  const auto at = report.output.find("Path: ");
  ASSERT_NE(at, std::string::npos) << report.output;
  const fs::path report_path = report.output.substr(at + 6, report.output.find('\n', at) - at - 6);
  EXPECT_EQ(report_path.parent_path(), state_dir());
  EXPECT_TRUE(fs::is_regular_file(report_path));

  const util::ProcessResult update =
      agent({"--check-update"}, {"ORVANE_DOWNLOAD_URL=" + standin_.base_url()});
  EXPECT_EQ(update.exit_code, 0) << update.output << update.errors;

  const util::ProcessResult created = agent({"--create-vault"});
  ASSERT_EQ(created.exit_code, 0) << created.output;
  EXPECT_NE(created.output.find("Write this recovery key down. We cannot reset it."),
            std::string::npos);
  EXPECT_EQ(agent({"--create-vault"}).exit_code, 1) << "a second vault must not replace the first";

  // This computer opens its own vault, so no recovery key is asked for.
  const fs::path zip = dir_.path() / "records.zip";
  const util::ProcessResult exported = agent({"--export-vault", zip.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.output;
  util::ProcessOptions capture;
  capture.capture_output = true;
  const util::ProcessResult tested = util::run_process({"unzip", "-t", zip.string()}, capture);
  EXPECT_EQ(tested.exit_code, 0) << tested.output;

  EXPECT_EQ(agent({"--export-vault"}).exit_code, 2);
  EXPECT_EQ(agent({"--help", "--config", config_path().string()}).exit_code, 2);
}

TEST_F(AgentCli, WatchRunsOneCopyAndStopsPromptly) {
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  write_settings(
      {{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}}});

  const fs::path out = dir_.path() / "watch.out";
  const pid_t pid = spawn_agent({"--watch"}, {}, out);

  // The first pass runs at once and prints its status line.
  const std::string printed = printed_once(out, "\n");
  EXPECT_EQ(printed, "Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.\n");

  const util::ProcessResult second = agent({"--watch"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"desktop-duplicate-exit\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(default_state() / "desktop.lock"));

  // SIGTERM ends the minute's wait at once. A stop seen only when the wait runs out would come
  // a whole minute after the first pass: waiting for less than that tells the two apart on any
  // machine.
  ::kill(pid, SIGTERM);
  int status = 0;
  const std::optional<int> done = wait_for_exit(pid, 45s);
  if (done) status = *done;
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "--watch did not stop on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(AgentCli, FirstSendStopsAtTheRedLightWhenNothingListens) {
  const int port = free_loopback_port();
  write_settings({{"outbound", {{"enabled", false}, {"listen_port", port}}}});
  const util::ProcessResult run =
      agent({"--first-send"}, {"ORVANE_VERIFY_URL=" + standin_.base_url()});
  EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
  EXPECT_EQ(run.output.rfind(
                "Stopped at the first red light.\nFirst consequential send (only recommended "
                "first-run).\n",
                0),
            0u)
      << run.output;
  const std::string at = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(run.output.find("\n\nSTOP listen: " + at + " is not listening ("), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(
                "\nskip mail_data: skipped; earlier probe failed\nskip provider_accept: skipped; "
                "earlier probe failed\nskip verify_hint: skipped; earlier probe failed\n"),
            std::string::npos)
      << run.output;
}

TEST_F(AgentCli, FirstSendOnTheDefaultPortWhenNothingListensThere) {
  if (answers(2525)) GTEST_SKIP() << "something on this machine already listens on 127.0.0.1:2525";
  write_settings({});
  const util::ProcessResult run = agent({"--first-send"});
  // Tests run side by side, and a window test's helper may take the default port meanwhile: a
  // probe that found a listener there was right, and says nothing about this case.
  if (run.output.find("127.0.0.1:2525 is listening") != std::string::npos) {
    GTEST_SKIP() << "another program took 127.0.0.1:2525 while the probe ran";
  }
  EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
  EXPECT_NE(run.output.find("\nSTOP listen: 127.0.0.1:2525 is not listening ("), std::string::npos)
      << run.output;
}

TEST_F(AgentCli, WatchRunsTheSubmitHelperUntilStopped) {
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  const int port = free_loopback_port();
  write_settings(
      {{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}},
       {"outbound",
        {{"enabled", true},
         {"listen_port", port},
         {"smtp_host", "127.0.0.1"},
         {"smtp_port", free_loopback_port()},
         {"starttls", false}}}});

  const fs::path out = dir_.path() / "watch.out";
  const pid_t pid = spawn_agent({"--watch"}, {"ORVANE_VERIFY_URL=" + standin_.base_url()}, out);
  auto stop_watch = [&]() -> int {
    ::kill(pid, SIGTERM);
    if (const std::optional<int> status = wait_for_exit(pid, 20s)) return *status;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
  };

  // The helper's status line, then the first pass.
  const std::string printed = printed_once(out, "Checked ");
  // The port the helper listens on, as configured; never the default one.
  EXPECT_EQ(
      printed.rfind(
          "Watching inbound. Auto-seal listening on 127.0.0.1:" + std::to_string(port) + ".\n", 0),
      0u)
      << printed;
  const bool greeted = answers(port);
  if (!greeted) {
    stop_watch();
    FAIL() << "nothing answers on the helper's port while --watch runs";
  }
  EXPECT_EQ(smtp_greeting(port).rfind("220 ", 0), 0u);

  // The first-send check finds it, and the stand-in's verify page: a pass, with the message
  // reaching the helper (its forward to a closed upstream fails, which still proves the path).
  const util::ProcessResult check =
      agent({"--first-send"}, {"ORVANE_VERIFY_URL=" + standin_.base_url()});
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  EXPECT_EQ(check.output.rfind("First-send probes passed.\n", 0), 0u) << check.output;
  EXPECT_NE(check.output.find("\nok listen: 127.0.0.1:" + std::to_string(port) +
                              " is listening\nok mail_data: "
                              "helper received DATA ("),
            std::string::npos)
      << check.output;
  EXPECT_NE(
      check.output.find(
          "\nskip provider_accept: not run in this session\nok verify_hint: live check is up"),
      std::string::npos)
      << check.output;

  const int status = stop_watch();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(answers(port)) << "the helper must stop listening with the watch";
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"auto-seal-listen\""),
            std::string::npos);
}

// ---- Nothing received goes unchecked without a word ----------------------------------------

// A numbered message; `pay` gives it payment language (an unsealed one warns).
std::string numbered(int n, bool pay) {
  const std::string id = std::to_string(n);
  return "From: Vendor " + id + " <ar" + id +
         "@vendor.example>\r\nTo: ap@demo-company.example\r\nSubject: " +
         (pay ? "Updated bank account " : "Hello ") + id + "\r\nMessage-ID: <m" + id +
         "@vendor.example>\r\nDate: Mon, 06 May 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         (pay ? "Please send the next wire transfer to our new bank account.\r\n"
              : "See you soon.\r\n");
}

class AgentCliMailbox : public AgentCli {
 protected:
  AgentCliMailbox() : cert_(ca_.issue_server({"127.0.0.1"})) {}

  void SetUp() override {
    if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
    dovecot_ = std::make_unique<DovecotServer>(
        DovecotOptions{.cert_file = cert_.cert_file, .key_file = cert_.key_file});
    write_settings({{"imap",
                     {{"host", dovecot_->host()},
                      {"user", dovecot_->user()},
                      {"password_env", "ORVANE_IMAP_PASSWORD"},
                      {"port", dovecot_->imaps_port()},
                      {"ssl", true}}}});
    // The starting point: one old message, then a first pass that only marks the spot.
    dovecot_->deliver(numbered(0, true));
    ASSERT_EQ(once().exit_code, 0);
  }

  util::ProcessResult once() {
    return agent({"--once"}, {"ORVANE_IMAP_PASSWORD=" + dovecot_->password(),
                              "ORVANE_CA_BUNDLE=" + ca_.ca_file().string()});
  }

  Json history() const {
    const auto text = util::read_file_if_exists(state_dir() / "warning-history.json");
    return text ? util::parse_json(*text) : Json::array();
  }
  std::vector<std::string> history_titles() const {
    std::vector<std::string> titles;
    for (const Json& row : history()) titles.push_back(row["title"].get<std::string>());
    return titles;
  }
  std::size_t seen_imap_keys() const {
    const Json seen = util::parse_json(util::read_file(state_dir() / "seen.json"));
    std::size_t n = 0;
    for (const auto& id : seen["ids"]) n += id.get<std::string>().rfind("imap:", 0) == 0;
    return n;
  }

  TestCertificateAuthority ca_;
  CertFiles cert_;
  std::unique_ptr<DovecotServer> dovecot_;
};

TEST_F(AgentCliMailbox, AnOutageInTheMiddleOfABatchLeavesTheRestForTheNextPass) {
  for (int n = 1; n <= 10; ++n) dovecot_->deliver(numbered(n, true));
  Json state = standin_.read_state();
  state["test_verify_fail_calls"] = Json::array({3});
  standin_.write_state(state);

  const util::ProcessResult failed = once();
  EXPECT_EQ(failed.exit_code, 1) << failed.output;
  EXPECT_NE(failed.errors.find("503"), std::string::npos) << failed.errors;
  // The third call to reach the service failed. A few messages are checked at a time, so which
  // message that was varies; the ones before it are handled (warned about and marked), it and
  // the rest are not.
  const std::size_t handled = seen_imap_keys();
  EXPECT_LT(handled, 10u);
  EXPECT_EQ(history().size(), handled) << "every message marked handled was warned about";

  const util::ProcessResult recovered = once();
  ASSERT_EQ(recovered.exit_code, 0) << recovered.errors;
  const std::string rest = std::to_string(10 - handled);
  EXPECT_NE(recovered.output.find("This pass: " + rest + " new, " + rest + " alerts."),
            std::string::npos)
      << recovered.output;
  // Every one of the ten warned about exactly once, none of them twice.
  std::set<std::string> keys;
  for (const Json& row : history()) keys.insert(row.value("key", ""));
  EXPECT_EQ(history().size(), 10u);
  EXPECT_EQ(keys.size(), 10u);
  EXPECT_EQ(seen_imap_keys(), 10u);
  EXPECT_NE(once().output.find("This pass: 0 new, 0 alerts."), std::string::npos);
}

TEST_F(AgentCliMailbox, ABacklogIsCaughtUpOverPassesAndTheWaitingCountIsShown) {
  for (int n = 1; n <= 120; ++n) dovecot_->deliver(numbered(n, false));
  const util::ProcessResult first = once();
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_NE(first.output.find(
                "This pass: 50 new, 0 alerts. 70 more new messages wait for the next pass."),
            std::string::npos)
      << first.output;
  const util::ProcessResult second = once();
  EXPECT_NE(second.output.find(
                "This pass: 50 new, 0 alerts. 20 more new messages wait for the next pass."),
            std::string::npos)
      << second.output;
  const util::ProcessResult third = once();
  EXPECT_NE(third.output.find("This pass: 20 new, 0 alerts.\n"), std::string::npos) << third.output;
  EXPECT_EQ(seen_imap_keys(), 120u);
}

TEST_F(AgentCliMailbox, AMessageTooLargeToCheckIsNamedAndTheOthersAreChecked) {
  dovecot_->deliver(numbered(1, true));
  std::string huge = numbered(2, false);
  huge.replace(huge.find("Hello 2"), 7, "Scanned contract");
  huge += std::string(60u * 1024 * 1024, 'x');
  dovecot_->deliver(huge);
  huge.clear();
  dovecot_->deliver(numbered(3, true));

  const util::ProcessResult run = once();
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(
      run.output.find("This pass: 2 new, 2 alerts. 1 message was not checked (see the history)."),
      std::string::npos)
      << run.output;
  const Json rows = history();
  ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
  EXPECT_EQ(rows[1]["title"], "Orvane: message not checked");
  const std::string body = rows[1]["body"];
  for (const char* part :
       {"too large to check (60.0 MB", "Vendor 2 <ar2@vendor.example>", "Scanned contract"}) {
    EXPECT_NE(body.find(part), std::string::npos) << body;
  }

  // The source goes on: the next message is checked, the large one is not reported again.
  dovecot_->deliver(numbered(4, true));
  const util::ProcessResult next = once();
  EXPECT_NE(next.output.find("This pass: 1 new, 1 alerts.\n"), std::string::npos) << next.output;
  EXPECT_EQ(history().size(), 4u);
}

TEST_F(AgentCliMailbox, AMessageTheServiceRefusesIsNamedAndTheFolderGoesOn) {
  // The service refuses one message (413, as for a huge attachment); the fraud mail beside it
  // must still be checked, in this pass and not only after the refused one is given up.
  std::string refused = numbered(1, false);
  refused.replace(refused.find("Hello 1"), 7, "Scanned archive");
  refused += "REFUSE-THIS-ONE\r\n";
  dovecot_->deliver(refused);
  dovecot_->deliver(numbered(2, true));
  Json state = standin_.read_state();
  state["test_verify_refuse_containing"] = {{"text", "REFUSE-THIS-ONE"}, {"status", 413}};
  standin_.write_state(state);

  const util::ProcessResult run = once();
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(
      run.output.find("This pass: 1 new, 1 alerts. 1 message was not checked (see the history)."),
      std::string::npos)
      << run.output;
  const Json rows = history();
  ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
  EXPECT_EQ(rows[1]["title"], "Orvane: message not checked");
  const std::string body = rows[1]["body"];
  for (const char* part :
       {"the seal service refused it", "413", "Vendor 1 <ar1@vendor.example>", "Scanned archive"}) {
    EXPECT_NE(body.find(part), std::string::npos) << body;
  }
  // Given up for good: the next pass neither retries nor reports it again.
  EXPECT_NE(once().output.find("This pass: 0 new, 0 alerts.\n"), std::string::npos);
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(AgentCliMailbox, ARebuiltMailboxTakesANewStartingPointWithoutReAlerting) {
  for (int n = 1; n <= 3; ++n) dovecot_->deliver(numbered(n, true));
  ASSERT_NE(once().output.find("This pass: 3 new, 3 alerts."), std::string::npos);

  dovecot_->rebuild_uids();
  const util::ProcessResult rebuilt = once();
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.errors;
  EXPECT_NE(rebuilt.output.find("This pass: 0 new, 0 alerts."), std::string::npos)
      << rebuilt.output;
  EXPECT_EQ(history_titles().front(), "Orvane: mailbox was rebuilt");
  EXPECT_EQ(history().size(), 4u);

  const util::ProcessResult quiet = once();
  EXPECT_NE(quiet.output.find("This pass: 0 new, 0 alerts."), std::string::npos) << quiet.output;
  EXPECT_EQ(history().size(), 4u) << "said once";
  dovecot_->deliver(numbered(4, true));
  EXPECT_NE(once().output.find("This pass: 1 new, 1 alerts."), std::string::npos);
}

TEST_F(AgentCliMailbox, HtmlOnlyInvoicesWithEncodedSubjectsAreReadAsTheyShow) {
  const std::string head =
      "From: Accounts <accounts@vendor.example>\r\nTo: ap@demo-company.example\r\n"
      "MIME-Version: 1.0\r\n";
  const std::string html_and_pdf =
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/html; "
      "charset=utf-8\r\n\r\n";
  const std::string pdf =
      "\r\n--b1\r\nContent-Type: application/pdf; name=invoice.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  // Only the decoded Subject says it.
  dovecot_->deliver(head + "Subject: =?utf-8?Q?Updated_bank_account?=\r\n" + html_and_pdf +
                    "<html><body><p>Please see the attached document.</p></body></html>" + pdf);
  // Only the text of the HTML says it; its markup splits the words.
  dovecot_->deliver(
      head + "Subject: Invoice 1183\r\n" + html_and_pdf +
      "<html><style>p{}</style><p>Our bank<span> </span>account has changed.</p></html>" + pdf);
  const util::ProcessResult run = once();
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.output.find("This pass: 2 new, 2 alerts."), std::string::npos) << run.output;
  EXPECT_EQ(history_titles(),
            (std::vector<std::string>{"Orvane: payment or account change, no seal",
                                      "Orvane: payment or account change, no seal"}));
}

// ---- Why an alert, and a narrow "not fraud" ----------------------------------------------

// One unsealed payment message from `from` with its own Message-ID.
std::string payment_from(const std::string& from, const std::string& id) {
  return "From: " + from +
         "\r\nTo: ap@demo-company.example\r\nSubject: Updated bank account\r\n"
         "Message-ID: <" +
         id +
         "@vendor.example>\r\nDate: Mon, 06 May 2024 09:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Hello team,\r\nfrom Monday please send every wire transfer to the account below.\r\n"
         "Kind regards\r\n";
}

// The id of the newest history row raised by `rule`.
long long newest_row(const Json& history, const std::string& rule) {
  for (const Json& row : history)
    if (row.value("rule", "") == rule) return row.value("id", 0LL);
  return 0;
}

TEST_F(AgentCliMailbox, EveryAlertSaysWhyInTheHistoryAndOnTheCommandLine) {
  std::string altered = sealed(standin_, message("Northwind Parts <ar@northwind-parts.example>",
                                                 "Invoice 1183", "Invoice 1183 is due on Friday."));
  altered.replace(altered.find("Subject: Invoice 1183"), 21, "Subject: Invoice 9999");
  dovecot_->deliver(altered);
  dovecot_->deliver(payment_from("ar1@vendor.example", "p1"));
  ASSERT_EQ(once().exit_code, 0);

  const util::ProcessResult shown = agent({"--history"});
  ASSERT_EQ(shown.exit_code, 0) << shown.errors;
  // The broken seal names the part that changed, and that the signature itself verified.
  EXPECT_NE(shown.output.find("Orvane: protected parts do not match\n"
                              "    From: ar@northwind-parts.example\n"),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("    Why: Changed since it was sealed: the Subject header.\n"
                              "    Why: The seal\u2019s signature verified"),
            std::string::npos)
      << shown.output;
  // The payment warning quotes the words that matched, with a few words around them.
  EXPECT_NE(shown.output.find("    Why: In the subject: \u201cbank account\u201d in \u201cUpdated "
                              "bank account\u201d\n"),
            std::string::npos)
      << shown.output;
  EXPECT_NE(
      shown.output.find("    Why: In the body: \u201cwire transfer\u201d in \u201c...Monday please "
                        "send every wire transfer to the account below....\u201d\n"),
      std::string::npos)
      << shown.output;

  // The evidence lives with the rows, owner-only, and holds excerpts, not the message.
  const fs::path file = state_dir() / "warning-history.json";
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  EXPECT_EQ(util::read_file(file).find("Kind regards"), std::string::npos);
  EXPECT_EQ(history()[0].value("rule", ""), "payment_language");
  EXPECT_EQ(history()[1].value("rule", ""), "broken_seal");
}

TEST_F(AgentCliMailbox, NotFraudQuietsOnlyThatSendersPaymentLanguageAndCanBeUndone) {
  // Consent given: the judgement also goes to the feedback service, as rule and domain only.
  Json settings = util::parse_json(util::read_file(config_path()));
  settings["share_false_alarms"] = true;
  util::write_file_atomic(config_path(), settings.dump(2));
  const std::string feedback = "ORVANE_FEEDBACK_URL=" + standin_.base_url();

  // The unsealed mail is read while no key is listed for its sender (with one listed it would be
  // a listing mismatch, not payment language); the sender's own two seals are read while its
  // token is enrolled, and the enrolment is withdrawn again before the next unsealed mail.
  const std::string sender = "Vendor One <ar1@vendor.example>";
  const std::string vendor_token = "vendor-one-token";
  dovecot_->deliver(payment_from(sender, "p1"));
  ASSERT_EQ(once().exit_code, 0);
  standin_.enrol(vendor_token, {"ar1@vendor.example"});
  const std::string sealed_once = standin_.seal_as(vendor_token, payment_from(sender, "s1"));
  std::string altered = standin_.seal_as(vendor_token, payment_from(sender, "s2"));
  altered.replace(altered.find("wire transfer"), 13, "cheque");
  dovecot_->deliver(sealed_once);
  dovecot_->deliver(altered);
  ASSERT_EQ(once().exit_code, 0);
  standin_.enrol(vendor_token, {}, false);
  const long long payment_row = newest_row(history(), "payment_language");
  const long long broken_row = newest_row(history(), "broken_seal");
  ASSERT_GT(payment_row, 0) << history().dump(2);
  ASSERT_GT(broken_row, 0) << history().dump(2);

  // Bad rows are refused with one clear sentence; only a payment-language row can be marked.
  struct Refusal {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const Refusal refusals[] = {
      {{"--false-alarm", "abc"}, 2, "--false-alarm needs the number of a history row"},
      {{"--false-alarm", "0"}, 2, "--false-alarm needs the number of a history row"},
      {{"--false-alarm"}, 2, "--false-alarm needs the number of a history row"},
      {{"--false-alarm", "999"}, 1, "There is no history row 999."},
      {{"--false-alarm", std::to_string(broken_row)}, 1, "is not a payment-language warning"},
      {{"--undo-false-alarm", std::to_string(payment_row)}, 1, "is not marked as not fraud"},
  };
  for (const auto& refusal : refusals) {
    const util::ProcessResult run = agent(refusal.args, {feedback});
    EXPECT_EQ(run.exit_code, refusal.exit_code) << refusal.args[0];
    EXPECT_NE(run.errors.find(refusal.says), std::string::npos) << run.errors;
  }
  EXPECT_FALSE(fs::exists(standin_.data_dir() / "feedback.jsonl")) << "nothing sent for a refusal";

  const util::ProcessResult marked =
      agent({"--false-alarm", std::to_string(payment_row)}, {feedback});
  ASSERT_EQ(marked.exit_code, 0) << marked.errors;
  EXPECT_NE(marked.output.find("Sent to Orvane (rule payment_language, sender domain "
                               "vendor.example)"),
            std::string::npos)
      << marked.output;
  const std::string sent = util::read_file(standin_.data_dir() / "feedback.jsonl");
  const Json note = util::parse_json(sent.substr(0, sent.find('\n')));
  EXPECT_EQ(note["type"], "false_alarm");
  EXPECT_EQ(util::parse_json(note["content"].get<std::string>()),
            (Json{{"rule", "payment_language"}, {"sender_domain", "vendor.example"}}));
  EXPECT_EQ(sent.find("ar1@"), std::string::npos) << "never the address";
  EXPECT_EQ(sent.find("Updated bank account"), std::string::npos) << "never the subject";

  // Next: the same sender's payment language is a quiet row; its seal reaching another recipient
  // still alerts (the To it was sealed for no longer matches, and the first one is named), and
  // so do the same words from another address of that domain.
  std::string replayed = sealed_once;
  replayed.replace(replayed.find("To: ap@demo-company.example"), 27,
                   "To: cfo@demo-company.example");
  dovecot_->deliver(payment_from(sender, "p2"));
  dovecot_->deliver(replayed);
  dovecot_->deliver(payment_from("ar2@vendor.example", "p3"));
  const util::ProcessResult next = once();
  ASSERT_EQ(next.exit_code, 0) << next.errors;
  EXPECT_NE(next.output.find("This pass: 3 new, 2 alerts."), std::string::npos) << next.output;
  const Json rows = history();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].value("sender", ""), "ar2@vendor.example");
  EXPECT_FALSE(rows[0].value("quiet", false));
  EXPECT_EQ(rows[1].value("rule", ""), "broken_seal");
  EXPECT_FALSE(rows[1].value("quiet", false));
  for (const char* why : {"Changed since it was sealed: the To header.",
                          "first seen on a message to ap@demo-company.example"}) {
    EXPECT_NE(rows[1].dump().find(why), std::string::npos) << rows[1].dump();
  }
  EXPECT_EQ(rows[2].value("rule", ""), "payment_language");
  EXPECT_EQ(rows[2].value("sender", ""), "ar1@vendor.example");
  EXPECT_TRUE(rows[2].value("quiet", false)) << rows[2].dump();
  EXPECT_EQ(util::read_file(state_dir() / "LATEST-ALERT.txt")
                .rfind("Orvane: payment or account change, no seal", 0),
            0u);
  EXPECT_NE(agent({"--history"}).output.find("[quiet]"), std::string::npos);
  // That sender's mail now carries seals: the judgement no longer holds.
  EXPECT_TRUE(quiet_senders(state_dir()).empty());

  // Marked again and undone: that sender's payment language alerts again; rows stay visible.
  const std::string quiet_row = std::to_string(rows[2].value("id", 0LL));
  ASSERT_EQ(agent({"--false-alarm", quiet_row}).exit_code, 0);
  EXPECT_EQ(quiet_senders(state_dir()), std::vector<std::string>{"ar1@vendor.example"});
  const util::ProcessResult undone = agent({"--undo-false-alarm", quiet_row});
  ASSERT_EQ(undone.exit_code, 0) << undone.errors;
  EXPECT_TRUE(quiet_senders(state_dir()).empty());
  dovecot_->deliver(payment_from(sender, "p4"));
  EXPECT_NE(once().output.find("This pass: 1 new, 1 alerts."), std::string::npos);
  EXPECT_FALSE(history()[0].value("quiet", false));
  EXPECT_TRUE(history()[3].value("quiet", false)) << "the quiet row stays in the history";
  EXPECT_FALSE(history()[3].value("not_fraud", false));
}

// ---- What really left: the Sent folder ---------------------------------------------------

// A message the mailbox sent, with its own Message-ID.
std::string sent_message(const std::string& id, const std::string& subject,
                         const std::string& body) {
  return "From: AP <ap@demo-company.example>\r\nTo: ar@northwind-parts.example\r\nSubject: " +
         subject + "\r\nMessage-ID: <" + id +
         "@demo-company.example>\r\nDate: Mon, 06 May 2024 09:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body + "\r\n";
}

class AgentCliSent : public AgentCliMailbox {
 protected:
  void SetUp() override {
    AgentCliMailbox::SetUp();
    if (IsSkipped()) return;
    // The helper seals this mailbox's own mail: its token is enrolled for the mailbox's address.
    standin_.enrol(kSenderToken, {"ap@demo-company.example"});
    // The Sent folder's starting point: what was sent before watching is not checked.
    dovecot_->deliver(sent_message("old", "Old news", "Sent before the watch began."), "Sent");
    ASSERT_EQ(once().exit_code, 0);
    rows_before_ = history().size();
  }

  static constexpr const char* kSenderToken = "e2e-sender-token";

  // Sealed by the helper's own sealing call, so its send record is in the state folder.
  std::string sealed_by_helper(const std::string& raw) const {
    SubmitSettings settings;
    settings.base_url = standin_.base_url();
    settings.token = kSenderToken;
    settings.state_dir = state_dir();
    SealResult result = seal_or_original(raw, settings);
    if (result.status != SealStatus::sealed || !result.bytes)
      throw std::runtime_error("the helper did not seal the message");
    record_sealed_send(state_dir(), result);  // as the helper does once the message has gone
    return *result.bytes;
  }

  // The rows the test's passes added, newest first.
  Json new_rows() const {
    Json rows = history();
    rows.erase(rows.end() - static_cast<std::ptrdiff_t>(rows_before_), rows.end());
    return rows;
  }

  std::size_t rows_before_ = 0;
};

TEST_F(AgentCliSent, OnlyTheMessageSentAroundTheHelperWithPaymentWordsIsANotice) {
  dovecot_->deliver(
      sealed_by_helper(sent_message("s1", "Lunch on Friday", "See you at the usual place.")),
      "Sent");
  dovecot_->deliver(sent_message("p1", "Updated bank account",
                                 "From Monday please send every wire transfer to our new bank."),
                    "Sent");
  // A mail program that files its own copy from before sealing: the records say what left was
  // sealed, so its payment words are no warning.
  const std::string own_copy =
      sent_message("s2", "Friday", "The wire transfer for invoice 12 went out today.");
  sealed_by_helper(own_copy);
  dovecot_->deliver(own_copy, "Sent");
  const util::ProcessResult run = once();
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.output.find("This pass: 3 new, 1 alerts."), std::string::npos) << run.output;

  const Json rows = new_rows();
  ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
  EXPECT_EQ(rows[0]["title"], "This message left without a seal");
  EXPECT_EQ(rows[0]["rule"], "sent_unsealed_payment");
  EXPECT_FALSE(rows[0].value("quiet", false));
  EXPECT_NE(rows[0]["body"].get<std::string>().find("Updated bank account"), std::string::npos);
  EXPECT_EQ(util::read_file(state_dir() / "LATEST-ALERT.txt")
                .rfind("This message left without a seal", 0),
            0u);
  // The command line shows the row with the words that matched.
  const util::ProcessResult shown = agent({"--history"});
  EXPECT_NE(shown.output.find("    Why: In the subject: \u201cbank account\u201d"),
            std::string::npos)
      << shown.output;

  // Handled once: a later pass says nothing more, and the inbox is read as before.
  dovecot_->deliver(numbered(1, true));
  const util::ProcessResult next = once();
  EXPECT_NE(next.output.find("This pass: 1 new, 1 alerts."), std::string::npos) << next.output;
  EXPECT_EQ(new_rows().size(), 2u);
}

TEST_F(AgentCliSent, ABrokenSealIsToldOncePerChangedPart) {
  // The mail program rewrote the Subject of two sealed messages after sealing, then the body
  // of a third.
  const auto altered = [&](const std::string& id, const std::string& from, const std::string& to) {
    std::string raw = sealed_by_helper(sent_message(id, "Order " + id, "Order " + id + " ships."));
    const std::size_t at = raw.find(from);
    if (at == std::string::npos) throw std::runtime_error("nothing to alter in " + id);
    return raw.replace(at, from.size(), to);
  };
  dovecot_->deliver(altered("a1", "Subject: Order a1", "Subject: [Ext] Order a1"), "Sent");
  dovecot_->deliver(altered("a2", "Subject: Order a2", "Subject: [Ext] Order a2"), "Sent");
  ASSERT_EQ(once().exit_code, 0);
  Json rows = new_rows();
  ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
  EXPECT_EQ(rows[0]["title"], "Orvane: your sent mail's seal is broken");
  EXPECT_EQ(rows[0]["rule"], "sent_broken_seal");
  EXPECT_EQ(rows[0]["reasons"][0], "Changed since it was sealed: the Subject header.");

  dovecot_->deliver(altered("a3", "Order a3 ships.", "Order a3 ships.\r\n-- \r\nSent by Mail"),
                    "Sent");
  ASSERT_EQ(once().exit_code, 0);
  rows = new_rows();
  ASSERT_EQ(rows.size(), 2u) << "another cause is told" << rows.dump(2);
  EXPECT_EQ(rows[0]["reasons"][0], "Changed since it was sealed: the body.");
}

// Every file of a folder that the agent reads as payment mail, with the vault on.
class AgentCliFolder : public AgentCli {
 protected:
  void fill_inbox(int count) {
    for (int n = 1; n <= count; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.eml", n);
      util::write_file_atomic(inbox() / name, numbered(n, true));
    }
    write_settings(
        {{"folder",
          {{"inbox", inbox().string()}, {"reports", (dir_.path() / "reports").string()}}}});
  }
  fs::path inbox() const { return dir_.path() / "inbox"; }

  // A fake notify-send on the search path that records every popup, one line each. The warning
  // text names no message, so it records the message key of the history's newest row, the one
  // written just before the popup; a summary of a busy pass is recorded as "summary".
  // The lines go to the file `log` names (POPUP_LOG in the environment the tool inherits).
  std::vector<std::string> popup_env(const fs::path& log) {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    const fs::path tool = bin / "notify-send";
    util::write_file_atomic(
        tool,
        "#!/bin/sh\nshift $(($# - 2))\ncase \"$1\" in *\"more than\"*) echo summary >> "
        "\"$POPUP_LOG\"; exit 0;; esac\ngrep -m1 '\"key\"' '" +
            (state_dir() / "warning-history.json").string() + "' >> \"$POPUP_LOG\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    return {"PATH=" + bin.string() + ":/usr/bin:/bin", "POPUP_LOG=" + log.string()};
  }
  // Every popup line of the logs named "popups*.log", in no particular order of the logs.
  std::vector<std::string> all_popup_lines() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("popups") || !name.ends_with(".log")) continue;
      std::istringstream lines(util::read_file(entry.path()));
      for (std::string line; std::getline(lines, line);) out.push_back(line);
    }
    return out;
  }
};

TEST_F(AgentCliFolder, KilledAtRandomPointsEveryMessageIsAlertedAndFiledOnce) {
  constexpr int kMessages = 150;
  constexpr int kKills = 24;
  fill_inbox(kMessages);
  // The killed passes write their popups to one log, each pass after them to a log of its own:
  // a popup a killed pass left running cannot land among a later pass's.
  const std::vector<std::string> env = popup_env(dir_.path() / "popups-killed.log");
  ASSERT_EQ(agent({"--create-vault"}, env).exit_code, 0);
  // Popups on: each one the fake tool records is one warning shown.
  Json settings = util::parse_json(util::read_file(config_path()));
  settings["desktop_notifications"] = true;
  util::write_file_atomic(config_path(), settings.dump(2));

  // Each pass is killed at its k-th call to the seal service: the stand-in counts verify calls
  // while a (here empty) list of calls to fail is set, in its state file.
  Json faults = standin_.read_state();
  faults["test_verify_fail_calls"] = Json::array();
  standin_.write_state(faults);
  const auto verify_calls = [&] {
    try {
      return standin_.read_state().value("test_verify_calls", 0LL);
    } catch (const std::exception&) {
      return 0LL;  // caught between the stand-in's writes
    }
  };
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> after(1, 12);
  int cut_short = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const long long start = verify_calls();
    const long long k = after(random);
    const pid_t pid = spawn_agent({"--once"}, env);
    bool ended = false;
    int status = 0;
    wait_for_files(
        {standin_.data_dir()},
        [&] {
          ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
          return ended || verify_calls() - start >= k;
        },
        60s, pid);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ++cut_short;
    }
  }
  // The first kills land inside work that was still to do, whatever the machine's speed.
  std::cout << "passes killed at work: " << cut_short << " of " << kKills << "\n";
  EXPECT_GE(cut_short, 6);
  // Then passes that run to their end until nothing is left. Each of them tells every warning
  // it raised: its first ones pop up, and past POPUPS_PER_PASS one summary stands for the rest.
  const auto row_count = [&] {
    const auto text = util::read_file_if_exists(state_dir() / HISTORY_LAST_ID_NAME);
    return text ? std::stoll(*text) : 0LL;
  };
  for (int pass = 0; pass < kMessages / 50 + 3; ++pass) {
    const long long rows_before = row_count();
    const fs::path log = dir_.path() / ("popups-pass-" + std::to_string(pass) + ".log");
    const util::ProcessResult run = agent({"--once"}, popup_env(log));
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    const long long raised = row_count() - rows_before;
    std::vector<std::string> told;
    std::istringstream lines(util::read_file_if_exists(log).value_or(""));
    for (std::string line; std::getline(lines, line);) told.push_back(line);
    ASSERT_EQ(told.size(),
              static_cast<std::size_t>(std::min<long long>(raised, POPUPS_PER_PASS + 1)))
        << "pass " << pass << " raised " << raised;
    if (raised > POPUPS_PER_PASS) {
      EXPECT_EQ(told.back(), "summary") << "pass " << pass;
    }
    if (run.output.find("This pass: 0 new") != std::string::npos) break;
  }

  // Filed once each, with no orphan blob and no staging file left.
  const Json index = RecordsVault(state_dir()).load_index();
  std::set<std::string> filed;
  for (const Json& row : index) filed.insert(row["message_id"].get<std::string>());
  EXPECT_EQ(index.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(filed.size(), static_cast<std::size_t>(kMessages));
  std::size_t blobs = 0;
  for (const auto& entry : fs::directory_iterator(state_dir() / "records-vault" / "blobs")) {
    EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
    ++blobs;
  }
  EXPECT_EQ(blobs, static_cast<std::size_t>(kMessages));

  // Warned about once each: no popup twice (a pass cut short does not warn again about what it
  // had recorded).
  std::map<std::string, int> shown;
  for (const std::string& line : all_popup_lines())
    if (line != "summary") ++shown[line];
  for (const auto& [key, times] : shown) EXPECT_EQ(times, 1) << key;
  // The folder's files are all marked handled.
  const Json seen = util::parse_json(util::read_file(state_dir() / "seen.json"));
  EXPECT_EQ(seen["ids"].size(), static_cast<std::size_t>(kMessages));
}

// Passes of --once and --watch killed while mail keeps coming in, at random points and right
// after a pass wrote its first marks: at every kill the seen store's counts are exactly the
// messages it marked handled and the warnings among them, and once passes run to their end the
// totals are exactly what was checked and recorded. The seal service takes a while over each
// message, so a batch of 50 outlasts the store's first write of the marks made so far: a pass
// killed just after it has marks on disk and no totals written yet.
TEST_F(AgentCliFolder, KilledAtRandomPointsTheTotalsHoldExactlyWhatWasRecorded) {
  httplib::Server service;
  // The verify calls taken so far, for killing a pass at its k-th.
  std::mutex asked_mutex;
  std::condition_variable asked_changed;
  long long asked = 0;
  service.Post("/api/v1/email/verify", [&](const httplib::Request&, httplib::Response& res) {
    {
      const std::lock_guard<std::mutex> hold(asked_mutex);
      ++asked;
    }
    asked_changed.notify_all();
    // A slow service, on purpose: the seen store writes its marks once a second on a long batch,
    // and only a batch that takes that long leaves marks on disk before its pass ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    res.set_content(R"({"sealed": false})", "application/json");
  });
  service.Get("/api/v1/vsn/listing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { service.listen_after_bind(); });
  write_settings(
      {{"base_url", "http://127.0.0.1:" + std::to_string(port)},
       {"folder", {{"inbox", inbox().string()}, {"reports", (dir_.path() / "reports").string()}}}});

  // Message n asks for a payment (a warning: unsealed payment language) when n is a multiple of 3.
  const auto paying = [](const std::string& key) {
    const std::string name = fs::path(key).stem().string();
    return !name.empty() && std::stoi(name) % 3 == 0;
  };
  int written = 0;
  const auto more_mail = [&](int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.eml", ++written);
      util::write_file_atomic(inbox() / name, numbered(written, written % 3 == 0));
    }
  };
  const auto marked_alerts = [&](const SeenStore& seen) {
    long long alerts = 0;
    for (const std::string& key : seen.ids()) alerts += paying(key) ? 1 : 0;
    return alerts;
  };
  // Marks on disk now (the store stays below the size that starts a journal).
  const auto marks_on_disk = [&] {
    try {
      const auto text = util::read_file_if_exists(state_dir() / "seen.json");
      return text ? util::parse_json(*text).value("ids", Json::array()).size() : 0;
    } catch (const std::exception&) {
      return std::size_t{0};
    }
  };

  constexpr int kRounds = 12;
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> after_calls(1, 14);
  more_mail(40);
  int uncounted_kills = 0;  // kills that left marks on disk beyond the totals written
  for (int round = 0; round < kRounds; ++round) {
    more_mail(15);
    const bool at_marks = round % 2 == 0;
    const int calls = after_calls(random);
    const char* how = round % 3 == 2 ? "--watch" : "--once";
    SCOPED_TRACE(std::string(how) + " killed " +
                 (at_marks ? "at its first marks" : "at its verify call " + std::to_string(calls)));
    const std::size_t before = marks_on_disk();
    long long asked_before = 0;
    {
      const std::lock_guard<std::mutex> hold(asked_mutex);
      asked_before = asked;
    }
    const pid_t pid = spawn_agent({how}, {});
    if (at_marks) {
      EXPECT_TRUE(wait_for_files(
          state_dir(), [&] { return marks_on_disk() != before; }, 60s));
    } else {
      std::unique_lock<std::mutex> hold(asked_mutex);
      EXPECT_TRUE(asked_changed.wait_for(hold, 60s, [&] { return asked - asked_before >= calls; }));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!fs::exists(state_dir() / "seen.json")) continue;
    const SeenStore seen(state_dir() / "seen.json");
    ASSERT_TRUE(seen.damaged_copy().empty());
    EXPECT_EQ(seen.counts().checked, static_cast<long long>(seen.ids().size()));
    EXPECT_EQ(seen.counts().alerts, marked_alerts(seen));
    if (static_cast<long long>(seen.ids().size()) > load_stats(state_dir()).checked_total)
      ++uncounted_kills;
  }
  // The first round's batch of 50 takes 1.5 s at least: killed at its first marks, it left them
  // without its totals. Counting per pass would lose those for good.
  EXPECT_GE(uncounted_kills, 1);

  std::string last;
  for (int pass = 0; pass < written / 50 + 3; ++pass) {
    const util::ProcessResult run = agent({"--once"});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    last = run.output;
    if (run.output.find("This pass: 0 new") != std::string::npos) break;
  }
  service.stop();
  serving.join();
  const SeenStore seen(state_dir() / "seen.json");
  ASSERT_EQ(seen.ids().size(), static_cast<std::size_t>(written));
  const long long alerts = marked_alerts(seen);
  EXPECT_EQ(alerts, written / 3);
  const WatchStats totals = load_stats(state_dir());
  EXPECT_EQ(totals.checked_total, written);
  EXPECT_EQ(totals.alerts_total, alerts);
  EXPECT_EQ(
      last.rfind("Checked " + std::to_string(written) + ". Alerts " + std::to_string(alerts) + ".",
                 0),
      0u)
      << last;
}

TEST_F(AgentCliFolder, OnceWhileWatchRunsTakesItsTurnAndNothingIsAlertedTwice) {
  fill_inbox(40);
  const pid_t watch = spawn_agent({"--watch"}, {});
  std::vector<util::ProcessResult> runs;
  for (int n = 0; n < 4; ++n) runs.push_back(agent({"--once"}));
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0) << run.errors;
  ::kill(watch, SIGTERM);
  int status = 0;
  ::waitpid(watch, &status, 0);

  const Json rows = util::parse_json(util::read_file(state_dir() / "warning-history.json"));
  std::set<std::string> keys;
  for (const Json& row : rows) keys.insert(row.value("key", ""));
  EXPECT_EQ(rows.size(), 40u);
  EXPECT_EQ(keys.size(), 40u);
}

TEST_F(AgentCliFolder, DamagedStateFilesAreSetAsideWithOneNotice) {
  fill_inbox(2);
  // The two were delivered well before anything below happens, as mail in a folder usually is:
  // after the damage they count as already handled, whatever this machine's speed.
  for (const char* name : {"0001.eml", "0002.eml"}) {
    fs::last_write_time(inbox() / name, fs::last_write_time(inbox() / name) - 1h);
  }
  ASSERT_EQ(agent({"--once"}).exit_code, 0);
  ASSERT_EQ(agent({"--create-vault"}).exit_code, 0);

  // seen.json: set aside, one notice, and no message of the folder checked again.
  util::write_file_atomic(state_dir() / "seen.json", "{\"cursors\": {\"x\": ");
  const util::ProcessResult after_seen = agent({"--once"});
  ASSERT_EQ(after_seen.exit_code, 0) << after_seen.errors;
  EXPECT_NE(after_seen.output.find("This pass: 0 new, 0 alerts."), std::string::npos)
      << after_seen.output;
  ASSERT_EQ(agent({"--once"}).exit_code, 0);
  auto titles = [&] {
    std::vector<std::string> out;
    for (const Json& row :
         util::parse_json(util::read_file(state_dir() / "warning-history.json"))) {
      out.push_back(row["title"]);
    }
    return out;
  };
  const std::vector<std::string> before = titles();
  EXPECT_EQ(std::count(before.begin(), before.end(), "Orvane: watch state was damaged"), 1);
  auto aside = [&](const std::string& prefix, const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      n += entry.path().filename().string().rfind(prefix + ".damaged-", 0) == 0;
    }
    return n;
  };
  EXPECT_EQ(aside("seen.json", state_dir()), 1);

  // The history: set aside, and the next warning comes with a row that says so.
  util::write_file_atomic(state_dir() / "warning-history.json", "[{\"title\": ");
  // The vault's index: set aside, one notice, and filing goes on. Rows filed since index.json
  // was last rewritten live in the journal beside it and are not lost with it.
  const std::size_t filed_before = RecordsVault(state_dir()).load_index().size();
  util::write_file_atomic(state_dir() / "records-vault" / "index.json", "[[[");
  // New mail is mail written after the fresh starting point, however soon after it.
  util::write_file_atomic(inbox() / "0003.eml", numbered(3, true));
  const util::ProcessResult after = agent({"--once"});
  ASSERT_EQ(after.exit_code, 0) << after.errors;
  EXPECT_NE(after.output.find("This pass: 1 new, 1 alerts."), std::string::npos) << after.output;
  EXPECT_EQ(aside("warning-history.json", state_dir()), 1);
  EXPECT_EQ(aside("index.json", state_dir() / "records-vault"), 1);
  const std::vector<std::string> now = titles();
  EXPECT_EQ(std::count(now.begin(), now.end(), "Orvane: warning history was damaged"), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Company records vault"), 1);
  const Json rows = RecordsVault(state_dir()).load_index();
  ASSERT_EQ(rows.size(), filed_before + 1);
  EXPECT_EQ(rows.back().at("message_id"), "<m3@vendor.example>");
  EXPECT_EQ(aside("index.journal", state_dir() / "records-vault"), 0);
}

TEST_F(AgentCliFolder, DeeplyNestedJsonIsRefusedWithAClearError) {
  fill_inbox(1);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // In the settings: the pass does not start, and says which file and why.
  const std::string good = util::read_file(config_path());
  util::write_file_atomic(config_path(), "{\"junk\": " + deep + ", \"x\": 1}");
  const util::ProcessResult refused = agent({"--once"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.errors.find("agent.json"), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("nests deeper than"), std::string::npos) << refused.errors;

  // In the watch state: a damaged file, set aside, and the pass goes on.
  util::write_file_atomic(config_path(), good);
  util::write_file_atomic(state_dir() / "seen.json", "{\"ids\": " + deep + ", \"cursors\": {}}");
  const util::ProcessResult state = agent({"--once"});
  EXPECT_EQ(state.exit_code, 0) << state.errors;
}

TEST_F(AgentCli, EveryCommandServesASecondProfileNamedWithConfig) {
  // The default settings name one state folder, the second profile another: each command run
  // with --config works in the second profile's folder and leaves the default one alone.
  write_settings({});
  const fs::path second_state = dir_.path() / "second-state";
  const fs::path second = dir_.path() / "second.json";
  util::write_file_atomic(second, Json{{"base_url", standin_.base_url()},
                                       {"desktop_notifications", false},
                                       {"state_dir", second_state.string()}}
                                      .dump(2));
  const std::string flag = "--config=" + second.string();

  const util::ProcessResult report = agent({"--diagnostics", flag});
  ASSERT_EQ(report.exit_code, 0) << report.output << report.errors;
  const auto at = report.output.find("Path: ");
  ASSERT_NE(at, std::string::npos) << report.output;
  EXPECT_EQ(
      fs::path(report.output.substr(at + 6, report.output.find('\n', at) - at - 6)).parent_path(),
      second_state);

  const util::ProcessResult created = agent({"--create-vault", "--config", second.string()});
  ASSERT_EQ(created.exit_code, 0) << created.output;
  EXPECT_TRUE(fs::exists(second_state / "records-vault"));
  EXPECT_FALSE(fs::exists(state_dir() / "records-vault"));
  const fs::path zip = dir_.path() / "second.zip";
  const util::ProcessResult exported =
      agent({"--export-vault", zip.string(), "--config", second.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.output;
  EXPECT_TRUE(fs::is_regular_file(zip));
  // The default profile still has no vault to export.
  EXPECT_EQ(agent({"--export-vault", (dir_.path() / "first.zip").string()}).exit_code, 1);

  // The update check against the stand-in, with no version variable set: the version the
  // program was built as is compared with the published one.
  Json state = standin_.read_state();
  state["release"] = Json{{"version", "99.0.0"}, {"signed", false}};
  standin_.write_state(state);
  const util::ProcessResult update = agent({"--check-update", "--config", second.string()},
                                           {"ORVANE_DOWNLOAD_URL=" + standin_.base_url()});
  EXPECT_EQ(update.exit_code, 0) << update.output << update.errors;
  EXPECT_NE(update.output.find("Installed version: " ORVANE_VERSION "\n"), std::string::npos)
      << update.output;
  EXPECT_NE(update.output.find("An update is available"), std::string::npos) << update.output;

  // A named settings file that is not there is the reason given, never the default profile.
  const util::ProcessResult missing =
      agent({"--create-vault", "--config", (dir_.path() / "none.json").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
  EXPECT_FALSE(fs::exists(default_state() / "records-vault"));
}

// ---- the self-test ----

// The self-test's line for one check ("[FAIL] Clock: ..." and its Fix line, if any); "" when the
// report has no such line.
std::string self_test_line(const std::string& report, const std::string& name) {
  std::istringstream lines(report);
  std::string line, found;
  while (std::getline(lines, line)) {
    if (!found.empty()) {
      if (line.rfind("       Fix: ", 0) == 0) found += "\n" + line;
      return found;
    }
    if (line.size() > 7 && line.compare(7, name.size() + 1, name + ":") == 0) found = line;
  }
  return found;
}

// A setup with every check in use: Dovecot over implicit TLS and an aiosmtpd upstream with
// STARTTLS and a required login, both with certificates of a CA only the agent is told about.
class AgentSelfTest : public AgentCli {
 protected:
  AgentSelfTest() : cert_(ca_.issue_server({"127.0.0.1"})), upstream_(upstream_options(cert_)) {}

  static SmtpUpstreamOptions upstream_options(const CertFiles& cert) {
    SmtpUpstreamOptions options;
    options.tls = cert;
    options.auth = SmtpAuthMode::required;
    options.user = "clerk";
    options.password = "smtp secret";
    return options;
  }

  void SetUp() override {
    if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
    dovecot_ = std::make_unique<DovecotServer>(
        DovecotOptions{.cert_file = cert_.cert_file, .key_file = cert_.key_file});
    write_setup(free_loopback_port());
  }

  void write_setup(int helper_port) {
    write_settings({{"imap",
                     {{"host", dovecot_->host()},
                      {"user", dovecot_->user()},
                      {"password_env", "ORVANE_IMAP_PASSWORD"},
                      {"port", dovecot_->imaps_port()},
                      {"ssl", true}}},
                    {"outbound",
                     {{"enabled", true},
                      {"listen_port", helper_port},
                      {"smtp_host", "127.0.0.1"},
                      {"smtp_port", upstream_.port()},
                      {"smtp_user", "clerk"},
                      {"password_env", "ORVANE_SMTP_PASSWORD"},
                      {"starttls", true}}}});
  }

  util::ProcessResult self_test(const std::string& imap_password = "",
                                const std::string& smtp_password = "smtp secret") {
    return agent(
        {"--self-test"},
        {"ORVANE_IMAP_PASSWORD=" + (imap_password.empty() ? dovecot_->password() : imap_password),
         "ORVANE_SMTP_PASSWORD=" + smtp_password, "ORVANE_CA_BUNDLE=" + ca_.ca_file().string()});
  }

  TestCertificateAuthority ca_;
  CertFiles cert_;
  SmtpUpstream upstream_;
  std::unique_ptr<DovecotServer> dovecot_;
};

TEST_F(AgentSelfTest, AllGreenAgainstRealPeersAndKeptForTheDiagnostics) {
  const util::ProcessResult run = self_test();
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  for (const char* name : {"Helper port", "IPv6 loopback", "Secret store", "Seal service", "Clock",
                           "Mailbox login", "Upstream SMTP login"}) {
    EXPECT_EQ(self_test_line(run.output, name).rfind("[ OK ] ", 0), 0u) << name << "\n"
                                                                        << run.output;
  }
  // Popups are off in these settings: not in use, which is neither green nor red.
  EXPECT_EQ(self_test_line(run.output, "Desktop notifications").rfind("[ -- ] ", 0), 0u)
      << run.output;
  EXPECT_NE(run.output.find("All checks passed."), std::string::npos) << run.output;
  EXPECT_TRUE(upstream_.received().empty()) << "a login check must send no mail";

  // The diagnostics report quotes the last result, and no password with it.
  const util::ProcessResult diagnostics = agent({"--diagnostics"});
  ASSERT_EQ(diagnostics.exit_code, 0) << diagnostics.output;
  const std::string report = util::read_file(
      util::trim_ascii(diagnostics.output.substr(diagnostics.output.find("Path: ") + 6)));
  EXPECT_NE(report.find("[ OK ] Upstream SMTP login: clerk logs in at 127.0.0.1:"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find(dovecot_->password()), std::string::npos);
  EXPECT_EQ(report.find("smtp secret"), std::string::npos);
}

TEST_F(AgentSelfTest, WrongPasswordsAreRedLinesThatSayWhatToDo) {
  const util::ProcessResult run = self_test("not the password", "not it either");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::string mailbox = self_test_line(run.output, "Mailbox login");
  EXPECT_EQ(mailbox.rfind("[FAIL] Mailbox login: 127.0.0.1:" +
                              std::to_string(dovecot_->imaps_port()) + " refused the login of " +
                              dovecot_->user() + "\n       Fix: Enter the mailbox password again",
                          0),
            0u)
      << run.output;
  const std::string smtp = self_test_line(run.output, "Upstream SMTP login");
  EXPECT_EQ(smtp.rfind("[FAIL] Upstream SMTP login: 127.0.0.1:" + std::to_string(upstream_.port()) +
                           " refused the login of clerk\n       Fix: Enter the SMTP password again",
                       0),
            0u)
      << run.output;
  // The other checks are not dragged down with them.
  EXPECT_EQ(self_test_line(run.output, "Seal service").rfind("[ OK ] ", 0), 0u) << run.output;
}

TEST_F(AgentSelfTest, NamesTheProgramThatHoldsTheHelperPort) {
  ChildProcess listener({util::find_program("python3").value_or("/usr/bin/python3"), "-c",
                         "import socket, time\n"
                         "s = socket.socket()\n"
                         "s.bind(('127.0.0.1', 0))\n"
                         "s.listen()\n"
                         "print(s.getsockname()[1], flush=True)\n"
                         "time.sleep(600)\n"});
  const int port = std::stoi(listener.first_line(20s, "the python listener"));
  write_setup(port);
  const util::ProcessResult run = self_test();
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::string pid = std::to_string(listener.pid());
  const std::string line = self_test_line(run.output, "Helper port");
  EXPECT_EQ(line.rfind("[FAIL] Helper port: 127.0.0.1:" + std::to_string(port) +
                           " is held by another program: python",
                       0),
            0u)
      << run.output;
  EXPECT_NE(line.find("(process " + pid + ")\n       Fix: Quit python"), std::string::npos)
      << run.output;
}

// The stand-in's clock set off from ours: past a few minutes the clock line turns red and says
// which way; a minute and a half is within the tolerance.
TEST_F(AgentCli, SelfTestComparesTheClockWithTheSealService) {
  write_settings({});
  const struct {
    int skew_seconds;
    std::string line;
  } cases[] = {
      {3600, "[FAIL] Clock: this computer's clock is 60 minutes behind the seal service"},
      {-3600, "[FAIL] Clock: this computer's clock is 60 minutes ahead of the seal service"},
      {90, "[ OK ] Clock: within "},
  };
  for (const auto& c : cases) {
    Json state = standin_.read_state();
    state["clock_skew_seconds"] = c.skew_seconds;
    standin_.write_state(state);
    const util::ProcessResult run = agent({"--self-test"});
    EXPECT_EQ(self_test_line(run.output, "Clock").rfind(c.line, 0), 0u) << c.skew_seconds << "\n"
                                                                        << run.output;
    if (c.skew_seconds != 90) {
      EXPECT_EQ(run.exit_code, 1) << run.output;
    }
  }
}

}  // namespace
}  // namespace orvane::agent
