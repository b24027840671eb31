// orvane-agent as a user runs it: a real process against the real orvane-standin, reading a
// folder of .eml copies or a real Dovecot mailbox, with its own XDG folders. The five sample
// kinds are the ones the demo shows: sealed, sealed then altered, an unsealed bank change, an
// unsealed message from a vendor that must seal, and a quiet newsletter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/config.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/tls_stream.hpp"
#include "support/dovecot_server.hpp"
#include "support/free_port.hpp"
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
  std::string altered = sealed(standin, message("Northwind Parts <ar@northwind-parts.example>", "Invoice 1183",
                                                "Invoice 1183 is due on Friday. Account number 4410 2291."));
  altered.replace(altered.find("4410 2291"), 9, "9987 0013");
  return {
      {"1-sealed.eml", sealed(standin, message("Northwind Parts <ar@northwind-parts.example>", "Remittance 1182",
                                               "Please pay invoice 1182 to the bank account on file."))},
      {"2-altered.eml", altered},
      {"3-bank-change.eml", message("Accounts <accounts@northwind-parts.example>", "Updated bank details",
                                    "Please send the next wire transfer to our new account.")},
      {"4-vendor-unsealed.eml", message(kVendorFrom, "Your monthly statement", "Your statement is ready.")},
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

  // The child's environment: our own, with its folders, secrets and service addresses pinned.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env;
    for (const std::string& entry : util::child_environment()) {
      if (entry.rfind("ORVANE_", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "xdg-config").string());
    env.push_back("XDG_STATE_HOME=" + (dir_.path() / "xdg-state").string());
    env.push_back("ORVANE_SECRET_BACKEND=file");
    env.push_back("ORVANE_API_TOKEN=e2e-sender-token");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  util::ProcessResult agent(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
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
              "Checked 5. Alerts 3. Last break: Orvane: expected sender has no seal. This pass: 5 new, 3 alerts.\n");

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

  TempDir dir_;
  StandinProcess standin_;
};

TEST_F(AgentCli, OncePassOverAFolderOfTheFiveKinds) {
  const fs::path inbox = dir_.path() / "inbox";
  for (const auto& [name, raw] : five_kinds(standin_)) util::write_file_atomic(inbox / name, raw);
  write_settings({{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}}});

  expect_five_kinds_checked(agent({"--once", "--config", config_path().string()}), "folder:");

  // Nothing new: a quiet pass that keeps the history and adds to the totals.
  const util::ProcessResult again = agent({"--once"});
  ASSERT_EQ(again.exit_code, 0) << again.errors;
  EXPECT_EQ(again.output,
            "Checked 5. Alerts 3. Last break: Orvane: expected sender has no seal. This pass: 0 new, 0 alerts.\n");
  EXPECT_EQ(util::parse_json(util::read_file(state_dir() / "warning-history.json")).size(), 3u);
}

TEST_F(AgentCli, OncePassOverTheFiveKindsDeliveredIntoDovecot) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  TestCertificateAuthority ca;
  const CertFiles cert = ca.issue_server({"127.0.0.1"});
  DovecotServer dovecot({.cert_file = cert.cert_file, .key_file = cert.key_file});
  write_settings({{"imap",
                   {{"host", dovecot.host()},
                    {"user", dovecot.user()},
                    {"password_env", "ORVANE_IMAP_PASSWORD"},
                    {"port", dovecot.imaps_port()},
                    {"ssl", true}}}});
  const std::vector<std::string> env{"ORVANE_IMAP_PASSWORD=" + dovecot.password(),
                                     "ORVANE_CA_BUNDLE=" + ca.ca_file().string()};

  // Mail already there when watching starts is left alone; the first pass only marks the spot.
  dovecot.deliver(message("Old <old@example.test>", "Before watching", "Old news."));
  const util::ProcessResult first = agent({"--once"}, env);
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_EQ(first.output, "Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.\n");

  for (const auto& [name, raw] : five_kinds(standin_)) dovecot.deliver(raw);
  expect_five_kinds_checked(agent({"--once"}, env), "imap:");
  for (const auto& [uid, flags] : dovecot.flags()) {
    EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << "the watch must not mark mail read (UID " << uid << ")";
  }
}

TEST_F(AgentCli, ExitCodesAndUserTexts) {
  const util::ProcessResult unknown = agent({"--once", "--frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.errors.find("unknown option: --frobnicate"), std::string::npos) << unknown.errors;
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
            "IMAP password missing. Set environment variable ORVANE_E2E_NO_SUCH_PASSWORD. Do not put the password "
            "on the command line.\n");
  EXPECT_EQ(no_password.output, "");
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"check-failed\""), std::string::npos);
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

  const util::ProcessResult update = agent({"--check-update"}, {"ORVANE_DOWNLOAD_URL=" + standin_.base_url()});
  EXPECT_EQ(update.exit_code, 0) << update.output << update.errors;

  const util::ProcessResult created = agent({"--create-vault"});
  ASSERT_EQ(created.exit_code, 0) << created.output;
  EXPECT_NE(created.output.find("Write this recovery key down. We cannot reset it."), std::string::npos);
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
  write_settings({{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}}});

  const fs::path out = dir_.path() / "watch.out";
  std::vector<std::string> args{kAgent, "--watch"};
  std::vector<std::string> env = environment();
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kAgent.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The first pass runs at once and prints its status line.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string printed;
  while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    printed = util::read_file_if_exists(out).value_or("");
  }
  EXPECT_EQ(printed, "Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.\n");

  const util::ProcessResult second = agent({"--watch"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"desktop-duplicate-exit\""), std::string::npos);
  EXPECT_TRUE(fs::exists(default_state() / "desktop.lock"));

  // SIGTERM ends the minute's wait at once.
  const auto asked = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - asked < 20s) {
    std::this_thread::sleep_for(20ms);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "--watch did not stop on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST_F(AgentCli, FirstSendStopsAtTheRedLightWhenNothingListens) {
  const int port = free_loopback_port();
  write_settings({{"outbound", {{"enabled", false}, {"listen_port", port}}}});
  const util::ProcessResult run = agent({"--first-send"}, {"ORVANE_VERIFY_URL=" + standin_.base_url()});
  EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
  EXPECT_EQ(run.output.rfind("Stopped at the first red light.\nFirst consequential send (only recommended "
                             "first-run).\n", 0),
            0u)
      << run.output;
  const std::string at = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(run.output.find("\n\nSTOP listen: " + at + " is not listening ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nskip mail_data: skipped; earlier probe failed\nskip provider_accept: skipped; "
                            "earlier probe failed\nskip verify_hint: skipped; earlier probe failed\n"),
            std::string::npos)
      << run.output;
}

TEST_F(AgentCli, FirstSendOnTheDefaultPortWhenNothingListensThere) {
  if (answers(2525)) GTEST_SKIP() << "something on this machine already listens on 127.0.0.1:2525";
  write_settings({});
  const util::ProcessResult run = agent({"--first-send"});
  EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
  EXPECT_NE(run.output.find("\nSTOP listen: 127.0.0.1:2525 is not listening ("), std::string::npos) << run.output;
}

TEST_F(AgentCli, WatchRunsTheSubmitHelperUntilStopped) {
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  const int port = free_loopback_port();
  write_settings({{"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}},
                  {"outbound",
                   {{"enabled", true},
                    {"listen_port", port},
                    {"smtp_host", "127.0.0.1"},
                    {"smtp_port", free_loopback_port()},
                    {"starttls", false}}}});

  const fs::path out = dir_.path() / "watch.out";
  std::vector<std::string> args{kAgent, "--watch"};
  std::vector<std::string> env = environment({"ORVANE_VERIFY_URL=" + standin_.base_url()});
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kAgent.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto stop_watch = [&]() -> int {
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto asked = std::chrono::steady_clock::now();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - asked > 20s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return status;
  };

  // The helper's status line, then the first pass.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string printed;
  while (printed.find("Checked ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    printed = util::read_file_if_exists(out).value_or("");
  }
  EXPECT_EQ(printed.rfind("Watching inbound. Auto-seal listening on 127.0.0.1:2525.\n", 0), 0u) << printed;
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
  EXPECT_NE(check.output.find("\nok listen: 127.0.0.1:" + std::to_string(port) + " is listening\nok mail_data: "
                              "helper received DATA ("),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("\nskip provider_accept: not run in this session\nok verify_hint: live check is up"),
            std::string::npos)
      << check.output;

  const int status = stop_watch();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(answers(port)) << "the helper must stop listening with the watch";
  EXPECT_NE(util::read_file(state_dir() / "desktop.log").find("\"auto-seal-listen\""), std::string::npos);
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

}  // namespace
}  // namespace orvane::agent
