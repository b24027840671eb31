// The Windows build of orvane-agent (scripts/windows: build/windows/dist) under Wine, against the
// Linux stand-in on loopback: a watch pass over a folder, and over IMAP with TLS to a real Dovecot,
// must say and keep exactly what the Linux build says and keeps for the same mail. Skipped where
// the Windows build or Wine is not there (scripts/windows --test builds both first).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "support/child_process.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/free_port.hpp"
#include "support/smtp_upstream.hpp"
#include "support/stamped_delivery.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

fs::path windows_agent() {
  const auto dist = util::get_env("ORVANE_WINDOWS_DIST");
  return fs::path(dist ? *dist : std::string(ORVANE_SOURCE_DIR) + "/build/windows/dist") /
         "orvane-agent.exe";
}

// A letter as a mail program writes it, from the header lines given.
std::string letter(const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string& body) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body +
         "\r\n";
}

// File names in several scripts, an emoji among them: the Windows build reads them as UTF-16.
const std::vector<std::pair<std::string, std::string>> kInbox = {
    {"1-Überweisung 💸.eml", letter({{"From", "Accounts <accounts@northwind-parts.example>"},
                                    {"To", "ap@demo-company.example"},
                                    {"Subject", "Updated bank details"},
                                    {"Date", "Mon, 06 May 2024 09:00:00 +0000"}},
                                   "Please send the next wire transfer to our new account.")},
    {"2-счёт.eml", letter({{"From", "Office Weekly <news@office-weekly.example>"},
                           {"To", "ap@demo-company.example"},
                           {"Subject", "Desk plants"},
                           {"Date", "Mon, 06 May 2024 10:00:00 +0000"}},
                          "Ten desk plants that survive the winter.")},
    {"3-請求書.eml", letter({{"From", "Acme Supplies <billing@acme-supplies.example>"},
                             {"To", "ap@demo-company.example"},
                             {"Subject", "Invoice 7 is due"},
                             {"Date", "Mon, 06 May 2024 11:00:00 +0000"}},
                            "Invoice 7 is due on Friday; pay to the account on file.")},
};

struct Pass {
  util::ProcessResult run;
  Json history;
  Json stats;
};

// One of the two builds: how it is started, how it sees this machine's paths (Wine's Z: drive
// is this machine's /) and what its environment adds.
struct Build {
  std::vector<std::string> program;
  bool windows_paths;
  std::vector<std::string> env;

  std::string seen_as(const fs::path& path) const {
    return windows_paths ? "Z:" + path.string() : path.string();
  }
};

// Settings in `root` for the build: the stand-in, one expected sender, the state in root/state,
// and the source given (its paths as the build sees them).
void write_settings(const Build& build, const fs::path& root, const std::string& base_url,
                    const Json& source) {
  Json settings{{"base_url", base_url},
                {"expected_senders", Json::array({"billing@acme-supplies.example"})},
                {"desktop_notifications", false},
                {"state_dir", build.seen_as(root / "state")}};
  for (const auto& [key, value] : source.items()) settings[key] = value;
  util::write_file_atomic(root / "agent.json", settings.dump(2));
}

// One `--once` with the settings of `root`.
Pass once(const Build& build, const fs::path& root,
          const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> argv = build.program;
  argv.insert(argv.end(), {"--once", "--config", build.seen_as(root / "agent.json")});
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 180s;
  std::vector<std::string> env;
  for (const std::string& entry : util::child_environment())
    if (entry.rfind("ORVANE_", 0) != 0 && entry.rfind("XDG_", 0) != 0) env.push_back(entry);
  env.push_back("XDG_CONFIG_HOME=" + (root / "xdg-config").string());
  env.push_back("XDG_STATE_HOME=" + (root / "xdg-state").string());
  env.push_back("ORVANE_API_TOKEN=e2e-sender-token");
  env.insert(env.end(), build.env.begin(), build.env.end());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  options.environment = env;
  Pass pass{util::run_process(argv, options), Json::array(), Json::object()};
  // Windows ends lines with CR LF on a console; the text itself must be the same.
  for (std::string* text : {&pass.run.output, &pass.run.errors})
    for (auto at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
      text->erase(at, 1);
  if (const auto history = util::read_file_if_exists(root / "state" / "warning-history.json"))
    pass.history = util::parse_json(*history);
  if (const auto stats = util::read_file_if_exists(root / "state" / "watch-stats.json"))
    pass.stats = util::parse_json(*stats);
  return pass;
}

std::vector<std::string> titles(const Json& history) {
  std::vector<std::string> out;
  for (const auto& entry : history) out.push_back(entry.value("title", ""));
  return out;
}

// The two passes agree on what they print and keep.
void expect_same(const Pass& windows_pass, const Pass& linux_pass) {
  EXPECT_EQ(windows_pass.run.exit_code, linux_pass.run.exit_code) << windows_pass.run.errors;
  EXPECT_EQ(windows_pass.run.output, linux_pass.run.output);
  EXPECT_EQ(titles(windows_pass.history), titles(linux_pass.history));
  EXPECT_EQ(windows_pass.stats.value("checked_total", -1),
            linux_pass.stats.value("checked_total", -2));
  EXPECT_EQ(windows_pass.stats.value("alerts_total", -1),
            linux_pass.stats.value("alerts_total", -2));
}

class WindowsAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wine = util::find_program("wine");
    if (!wine) GTEST_SKIP() << "Wine is not installed";
    if (!fs::is_regular_file(windows_agent()))
      GTEST_SKIP() << "no Windows build at " << windows_agent() << " (scripts/windows builds it)";
    // The secret store is Windows' own (DPAPI) there: nothing is stored, the token comes from the
    // environment.
    const std::string prefix =
        util::get_env("WINEPREFIX")
            .value_or(std::string(ORVANE_SOURCE_DIR) + "/build/windows/wineprefix");
    windows_ = {
        {*wine, windows_agent().string()}, true, {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"}};
    // Wine's server outlives the programs it runs, and one started by a test's first `wine`
    // would keep that program's output pipes open, so the test could not read them to their end.
    // It is started here on its own, with nothing of ours, and stays a minute after its last
    // program.
    std::vector<std::string> env = util::child_environment();
    env.insert(env.end(), windows_.env.begin(), windows_.env.end());
    util::ProcessOptions options;
    options.environment = env;
    options.time_limit = 60s;
    if (const auto server = util::find_program("wineserver"))
      util::run_process({*server, "-p60"}, options);
  }

  std::vector<const Build*> builds() const { return {&linux_, &windows_}; }

  const Build linux_{
      {std::string(ORVANE_BIN_DIR) + "/orvane-agent"}, false, {"ORVANE_SECRET_BACKEND=file"}};
  Build windows_;
  StandinProcess standin_;
  TempDir dir_;
};

TEST_F(WindowsAgent, AFolderPassSaysAndKeepsWhatTheLinuxBuildDoes) {
  std::vector<Pass> passes;
  for (const Build* build : builds()) {
    const fs::path root = dir_.path() / (build->windows_paths ? "windows" : "linux");
    for (const auto& [name, raw] : kInbox)
      util::write_file_atomic(root / "inbox" / fs::u8path(name), raw);
    write_settings(*build, root, standin_.base_url(),
                   {{"folder",
                     {{"inbox", build->seen_as(root / "inbox")},
                      {"reports", build->seen_as(root / "reports")}}}});
    passes.push_back(once(*build, root));
  }
  ASSERT_EQ(passes[0].run.exit_code, 0) << passes[0].run.errors;
  ASSERT_EQ(passes[0].run.output.rfind("Checked 3. Alerts ", 0), 0u) << passes[0].run.output;
  EXPECT_FALSE(titles(passes[0].history).empty());
  expect_same(passes[1], passes[0]);
}

// Over IMAP with TLS to a real Dovecot: the certificate is checked against the CA bundle the
// program is given, and one it cannot trust is refused, as on Linux.
TEST_F(WindowsAgent, AnImapPassOverTlsSaysAndKeepsWhatTheLinuxBuildDoes) {
  if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
  TestCertificateAuthority ca;
  const CertFiles cert = ca.issue_server({"127.0.0.1"});
  DovecotServer dovecot({.cert_file = cert.cert_file, .key_file = cert.key_file});
  const Json imap{{"imap",
                   {{"host", dovecot.host()},
                    {"user", dovecot.user()},
                    {"password_env", "ORVANE_IMAP_PASSWORD"},
                    {"port", dovecot.imaps_port()},
                    {"ssl", true}}}};
  const auto root_of = [&](const Build& build) {
    return dir_.path() / (build.windows_paths ? "windows" : "linux");
  };
  const auto env_of = [&](const Build& build) {
    return std::vector<std::string>{"ORVANE_IMAP_PASSWORD=" + dovecot.password(),
                                    "ORVANE_CA_BUNDLE=" + build.seen_as(ca.ca_file())};
  };
  for (const Build* build : builds())
    write_settings(*build, root_of(*build), standin_.base_url(), imap);

  // Without the test's CA, the server's certificate is not trusted: no pass, on either build,
  // and the same words for it (the password is right: only the certificate stands in the way).
  const std::vector<std::string> no_ca{"ORVANE_IMAP_PASSWORD=" + dovecot.password()};
  Pass untrusted_linux = once(linux_, root_of(linux_), no_ca);
  Pass untrusted_windows = once(windows_, root_of(windows_), no_ca);
  EXPECT_NE(untrusted_linux.run.exit_code, 0) << untrusted_linux.run.output;
  EXPECT_EQ(untrusted_windows.run.exit_code, untrusted_linux.run.exit_code)
      << untrusted_windows.run.output << untrusted_windows.run.errors;
  EXPECT_EQ(untrusted_windows.run.errors, untrusted_linux.run.errors);

  // The first pass marks where watching starts; the mail delivered after it is checked.
  dovecot.deliver(
      letter({{"From", "Old <old@example.test>"}, {"Subject", "Before watching"}}, "Old news."));
  for (const Build* build : builds()) {
    const Pass first = once(*build, root_of(*build), env_of(*build));
    EXPECT_EQ(first.run.exit_code, 0) << first.run.errors;
    EXPECT_EQ(first.run.output.rfind("Checked 0. ", 0), 0u) << first.run.output;
  }
  for (const auto& [name, raw] : kInbox) dovecot.deliver(raw);
  const Pass linux_pass = once(linux_, root_of(linux_), env_of(linux_));
  ASSERT_EQ(linux_pass.run.exit_code, 0) << linux_pass.run.errors;
  ASSERT_EQ(linux_pass.run.output.rfind("Checked 3. Alerts ", 0), 0u) << linux_pass.run.output;
  expect_same(once(windows_, root_of(windows_), env_of(windows_)), linux_pass);
}

// Auto-seal: the helper of the Windows `--watch` takes a letter from Python's smtplib, has it
// sealed by the stand-in and hands it to a real upstream (aiosmtpd) byte for byte, to exactly
// the recipients given. The sender token, found in the settings file as older versions kept it,
// moves into the Windows secret store (DPAPI) first.
TEST_F(WindowsAgent, AutoSealHandsTheLetterSealedAndByteForByteToTheUpstream) {
  SmtpUpstreamOptions upstream_options;
  upstream_options.auth = SmtpAuthMode::required;
  upstream_options.user = "alice@vendor.example";
  upstream_options.password = "app-password-1";
  SmtpUpstream upstream(upstream_options);
  const int helper_port = free_loopback_port();
  const fs::path root = dir_.path() / "windows";
  fs::create_directories(root / "inbox");
  write_settings(windows_, root, standin_.base_url(),
                 {{"folder",
                   {{"inbox", windows_.seen_as(root / "inbox")},
                    {"reports", windows_.seen_as(root / "reports")}}},
                  {"token", "sender-token-1"},
                  {"outbound",
                   {{"enabled", true},
                    {"listen_port", helper_port},
                    {"smtp_host", "127.0.0.1"},
                    {"smtp_port", upstream.port()},
                    {"smtp_user", "alice@vendor.example"},
                    {"password_env", "E2E_UPSTREAM_PASSWORD"},
                    {"starttls", false}}}});

  EnvGuard env;
  for (const std::string& entry : windows_.env) {
    const auto eq = entry.find('=');
    env.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  env.set("E2E_UPSTREAM_PASSWORD", "app-password-1");
  std::vector<std::string> argv = windows_.program;
  argv.insert(argv.end(), {"--watch", "--config", windows_.seen_as(root / "agent.json")});
  ChildOptions quiet_input;
  quiet_input.stdin_null = true;
  // Not ctest's pipe: the Wine desktop the watch starts for its notices inherits the watch's
  // standard error and outlives the test, so ctest would wait on that pipe for ever.
  const fs::path watch_errors = dir_.path() / "watch-errors.txt";
  quiet_input.stderr_path = watch_errors.string();
  ChildProcess watch(argv, quiet_input);
  std::string line = watch.first_line(120s, "the Windows agent's --watch");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_EQ(line, "Watching inbound. Auto-seal listening on 127.0.0.1:" +
                      std::to_string(helper_port) + ".");

  const std::string letter_text =
      letter({{"From", "Alice <alice@vendor.example>"},
              {"To", "Bob <bob@buyer.example>"},
              {"Subject", "Invoice 12 \xe2\x80\x93 Zahlung f\xc3\xa4llig"},
              {"Date", "Mon, 06 May 2024 12:00:00 +0000"}},
             "Invoice 12 is due on Friday.\r\nBank account as before.");
  const fs::path letter_file = dir_.path() / "letter.eml";
  util::write_file_atomic(letter_file, letter_text);
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 120s;
  const util::ProcessResult client = util::run_process(
      {"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
       std::to_string(helper_port), "file", letter_file.string(), "alice@vendor.example",
       "bob@buyer.example", "alice@vendor.example", "app-password-1"},
      options);
  watch.stop();
  SCOPED_TRACE("the watch's standard error: " +
               util::read_file_if_exists(watch_errors).value_or(""));
  expect_sent_and_stamped(client, upstream, letter_text, "alice@vendor.example",
                          {"bob@buyer.example"}, "alice@vendor.example");

  // The token left the settings file for the Windows secret store.
  const Json settings = util::parse_json(util::read_file(root / "agent.json"));
  EXPECT_FALSE(settings.contains("token")) << settings.dump(2);
  const auto blob = util::read_file_if_exists(root / "state" / "api.token.dpapi");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find("sender-token-1"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent
