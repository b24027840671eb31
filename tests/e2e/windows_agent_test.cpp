// The Windows build of orvane-agent (scripts/windows: build/windows/dist) under Wine, against the
// Linux stand-in on loopback: one watch pass over a folder must say and keep exactly what the
// Linux build says and keeps for the same mail. Skipped where the Windows build or Wine is not
// there (scripts/windows --test builds both first).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"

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

// One `--once` over a fresh copy of the inbox with a state folder of its own. `windows_paths`
// writes the folders as the Windows program sees them (Wine's Z: drive is this machine's /).
Pass once(const fs::path& root, const std::vector<std::string>& program,
          const std::string& base_url, bool windows_paths,
          const std::vector<std::string>& extra_env) {
  const auto seen_as = [&](const fs::path& path) {
    return windows_paths ? "Z:" + path.string() : path.string();
  };
  const fs::path inbox = root / "inbox", state = root / "state";
  for (const auto& [name, raw] : kInbox) util::write_file_atomic(inbox / fs::u8path(name), raw);
  const Json settings{
      {"base_url", base_url},
      {"expected_senders", Json::array({"billing@acme-supplies.example"})},
      {"desktop_notifications", false},
      {"state_dir", seen_as(state)},
      {"folder", {{"inbox", seen_as(inbox)}, {"reports", seen_as(root / "reports")}}}};
  util::write_file_atomic(root / "agent.json", settings.dump(2));

  std::vector<std::string> argv = program;
  argv.insert(argv.end(), {"--once", "--config", seen_as(root / "agent.json")});
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 180s;
  std::vector<std::string> env;
  for (const std::string& entry : util::child_environment())
    if (entry.rfind("ORVANE_", 0) != 0 && entry.rfind("XDG_", 0) != 0) env.push_back(entry);
  env.push_back("XDG_CONFIG_HOME=" + (root / "xdg-config").string());
  env.push_back("XDG_STATE_HOME=" + (root / "xdg-state").string());
  env.push_back("ORVANE_API_TOKEN=e2e-sender-token");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  options.environment = env;
  Pass pass{util::run_process(argv, options), Json::array(), Json::object()};
  if (const auto history = util::read_file_if_exists(state / "warning-history.json"))
    pass.history = util::parse_json(*history);
  if (const auto stats = util::read_file_if_exists(state / "watch-stats.json"))
    pass.stats = util::parse_json(*stats);
  return pass;
}

std::vector<std::string> titles(const Json& history) {
  std::vector<std::string> out;
  for (const auto& entry : history) out.push_back(entry.value("title", ""));
  return out;
}

TEST(WindowsAgent, AFolderPassSaysAndKeepsWhatTheLinuxBuildDoes) {
  const auto wine = util::find_program("wine");
  if (!wine) GTEST_SKIP() << "Wine is not installed";
  if (!fs::is_regular_file(windows_agent()))
    GTEST_SKIP() << "no Windows build at " << windows_agent() << " (scripts/windows builds it)";
  const StandinProcess standin;
  const TempDir dir;

  const Pass linux_pass =
      once(dir.path() / "linux", {std::string(ORVANE_BIN_DIR) + "/orvane-agent"},
           standin.base_url(), false, {"ORVANE_SECRET_BACKEND=file"});
  ASSERT_EQ(linux_pass.run.exit_code, 0) << linux_pass.run.errors;
  ASSERT_EQ(linux_pass.run.output.rfind("Checked 3. Alerts ", 0), 0u) << linux_pass.run.output;

  // The secret store is Windows' own (DPAPI) here: nothing is stored, the token comes from the
  // environment.
  const std::string prefix =
      util::get_env("WINEPREFIX")
          .value_or(std::string(ORVANE_SOURCE_DIR) + "/build/windows/wineprefix");
  const Pass windows_pass =
      once(dir.path() / "windows", {*wine, windows_agent().string()}, standin.base_url(), true,
           {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"});
  ASSERT_EQ(windows_pass.run.exit_code, 0) << windows_pass.run.errors;
  // Windows ends lines with CR LF on a console; the text itself must be the same.
  std::string output = windows_pass.run.output;
  for (auto at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at))
    output.erase(at, 1);
  EXPECT_EQ(output, linux_pass.run.output);
  EXPECT_EQ(titles(windows_pass.history), titles(linux_pass.history));
  EXPECT_FALSE(titles(linux_pass.history).empty());
  EXPECT_EQ(windows_pass.stats.value("checked_total", -1), 3);
  EXPECT_EQ(windows_pass.stats.value("alerts_total", -1),
            linux_pass.stats.value("alerts_total", -2));
}

}  // namespace
}  // namespace orvane::agent
