// The event log: what redaction hides and keeps, the exact line form, trimming at the size cap,
// where the log goes, and that logging never disturbs its caller.
#include "agent/settings/event_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct RedactCase {
  std::string input;
  std::string expected;
};

TEST(Redact, MasksSecretsAndAddressesAndKeepsLookAlikes) {
  const RedactCase cases[] = {
      // NUL characters go first, so they cannot hide a keyword from the rules after them.
      {"ab\0c"s, "abc"},
      {"pass\0word=hunter2"s, "password=[redacted]"},
      // Bearer tokens, wherever the word stands and whatever its case; white space is kept.
      {"sent bearer abc.def-123 then", "sent bearer [redacted] then"},
      {"BEARER\t\tabc def", "BEARER\t\t[redacted] def"},
      {"xbearer abc", "xbearer [redacted]"},
      {"bearer", "bearer"},
      // The bearer rule runs first; the key-value rule then takes the scheme word as well.
      {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization: [redacted] [redacted]"},
      // Key-value secrets: separator kept as written, value masked up to white space.
      {"login failed password=hunter2 next", "login failed password=[redacted] next"},
      {"password: hunter2", "password: [redacted]"},
      {"Password = hunter2", "Password = [redacted]"},
      {"X-Token: abc123", "X-Token: [redacted]"},
      {"token=a,secret=b", "token=[redacted]"},
      {"secret:x api_key=1 api-key: 2 APIKEY=3",
       "secret:[redacted] api_key=[redacted] api-key: [redacted] APIKEY=[redacted]"},
      {"authorization=Basic", "authorization=[redacted]"},
      {"app_password=x app-password=y AppPassword=z",
       "app_password=[redacted] app-password=[redacted] AppPassword=[redacted]"},
      // Longer words are not keywords, and a keyword with nothing after it stays.
      {"access_token=abc", "access_token=abc"},
      {"tokens: 3", "tokens: 3"},
      {"password=", "password="},
      {"password:   ", "password:   "},
      {"the password is fine", "the password is fine"},
      // Gmail-style app passwords: four whole words of four lower-case ASCII letters.
      {"use abcd efgh ijkl mnop now", "use [redacted-app-password] now"},
      {"abcd\tefgh\nijkl  mnop", "[redacted-app-password]"},
      {"ABCD EFGH IJKL MNOP", "ABCD EFGH IJKL MNOP"},
      {"Abcd efgh ijkl mnop", "Abcd efgh ijkl mnop"},
      {"abcd efgh ijkl mnopq", "abcd efgh ijkl mnopq"},
      {"abcd efgh ijkl", "abcd efgh ijkl"},
      // E-mail addresses: only the local part goes, and only with a proper domain.
      {"from jane.doe+bills@example.com today", "from ***@example.com today"},
      {"<a_b%c-d@mail.example.co.uk>", "<***@mail.example.co.uk>"},
      {"root@localhost", "root@localhost"},
      {"root@example.c", "root@example.c"},
      {"x@example.c1", "x@example.c1"},
      // Several rules in one text, non-ASCII around them left as it is.
      {"Zoë: token=abc for zoe@example.org", "Zoë: token=[redacted] for ***@example.org"},
      // A stray byte that is not UTF-8 does not shield the secret glued to it.
      {"token=\xffsecret", "token=[redacted]"},
      {"bad \xc3 byte", "bad \xef\xbf\xbd byte"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Redact, WorksFromManyThreadsAtOnce) {
  // The patterns are compiled once, on first use, by whichever thread gets there first.
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int k = 0; k < 50; ++k)
        results[i] = redact("Authorization: Bearer t" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Authorization: [redacted] [redacted]");
}

util::TimePoint march_first() { return *util::parse_rfc3339("2026-03-01T09:05:07.250Z"); }

TEST(LogLine, HasTimeEventAndPresentFieldsAsRedactedAsciiText) {
  const std::optional<std::string> no_host;
  const std::optional<int> port = 2525;
  const std::string line = format_log_line("seal-failed",
                                           {{"checked", 3},
                                            {"alerts", -1},
                                            {"bytes", 18446744073709551615ull},
                                            {"frozen", true},
                                            {"debug", false},
                                            {"host", no_host},
                                            {"absent", nullptr},
                                            {"port", port},
                                            {"path", fs::path("/tmp/Zoë/x")},
                                            {"error", "password=hunter2 for 😀"}},
                                           march_first());
  EXPECT_EQ(
      line,
      R"({"ts": "2026-03-01T09:05:07Z", "event": "seal-failed", "checked": "3", "alerts": "-1", )"
      R"("bytes": "18446744073709551615", "frozen": "True", "debug": "False", "port": "2525", )"
      R"("path": "/tmp/Zo\u00eb/x", "error": "password=[redacted] for \ud83d\ude00"})");
}

TEST(LogLine, EventNameIsWrittenAsGiven) {
  EXPECT_EQ(format_log_line("token=abc", {}, march_first()),
            R"({"ts": "2026-03-01T09:05:07Z", "event": "token=abc"})");
}

TEST(LogEvent, AppendsLinesInOrderToTheGivenStateDirectory) {
  TempDir dir;
  util::FixedClock clock(march_first());
  const LogTarget target{.state_dir = dir.path() / "state", .clock = &clock};
  log_event("desktop-start", {{"ui", "setup-v29"}, {"frozen", false}}, target);
  clock.advance(std::chrono::seconds(1));
  log_event("desktop-duplicate-exit", {}, target);
  EXPECT_EQ(
      util::read_file(dir.path() / "state" / "desktop.log"),
      "{\"ts\": \"2026-03-01T09:05:07Z\", \"event\": \"desktop-start\", \"ui\": \"setup-v29\", "
      "\"frozen\": \"False\"}\n"
      "{\"ts\": \"2026-03-01T09:05:08Z\", \"event\": \"desktop-duplicate-exit\"}\n");
}

TEST(LogEvent, UnwritableLocationLosesTheEventQuietly) {
  TempDir dir;
  // The state directory would have to live below a regular file: it cannot be created.
  util::write_file_atomic(dir.path() / "blocker", "x");
  EXPECT_NO_THROW(
      log_event("check-ok", {{"checked", 1}}, {.state_dir = dir.path() / "blocker" / "state"}));
  EXPECT_FALSE(fs::exists(dir.path() / "blocker" / "state"));

  // The log file itself is a folder: the append fails, quietly.
  fs::create_directories(dir.path() / "state2" / "desktop.log");
  EXPECT_NO_THROW(log_event("check-ok", {}, {.state_dir = dir.path() / "state2"}));
}

std::string numbered_filler(size_t size) {
  // Distinct content, so a cut at the wrong byte shows.
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ',';
  text.resize(size);
  return text;
}

TEST(Trim, CutsToTheLastHalfOnlyOnceTheCapIsPassed) {
  TempDir dir;
  util::FixedClock clock(march_first());
  const LogTarget target{.state_dir = dir.path(), .clock = &clock};
  const fs::path log = dir.path() / "desktop.log";
  const std::string line = format_log_line("check-ok", {{"checked", 3}}, clock.now()) + "\n";

  // Exactly at the cap after the append: left alone.
  // The filler ends its last line, as a log does: an append after a torn one adds a line feed.
  const std::string at_cap = numbered_filler(MAX_LOG_BYTES - line.size() - 1) + "\n";
  util::write_file_atomic(log, at_cap);
  log_event("check-ok", {{"checked", 3}}, target);
  EXPECT_EQ(util::read_file(log), at_cap + line);

  // One byte over: exactly the last 256000 bytes stay, cut mid-line.
  const std::string over = numbered_filler(MAX_LOG_BYTES - line.size()) + "\n";
  util::write_file_atomic(log, over);
  log_event("check-ok", {{"checked", 3}}, target);
  const std::string whole = over + line;
  const std::string kept = util::read_file(log);
  ASSERT_EQ(kept.size(), 256000u);
  EXPECT_EQ(kept, whole.substr(whole.size() - 256000));
  EXPECT_EQ(staging_files_in(dir.path()), 0);

  // A single line longer than the cap leaves only its own tail.
  fs::remove(log);
  log_event("check-failed", {{"error", std::string(600000, 'x')}}, target);
  const std::string tail = util::read_file(log);
  ASSERT_EQ(tail.size(), 256000u);
  EXPECT_EQ(tail, std::string(256000 - 3, 'x') + "\"}\n");
}

// Many connections and the watch write at once while the log keeps being trimmed: every line
// written after the last trim's cut point is still there, none is torn, and no staging file is
// shared or left behind.
TEST(Trim, ConcurrentWritersLoseNoLineToATrim) {
  TempDir dir;
  const fs::path log = dir.path() / "desktop.log";
  constexpr int kThreads = 8, kLines = 400;
  const std::string pad(500, 'p');
  std::atomic<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i)
        append_bounded_line(log, "g" + std::to_string(counter++) + pad);
    });
  for (auto& thread : threads) thread.join();
  const std::string text = util::read_file(log);
  EXPECT_LE(text.size(), MAX_LOG_BYTES);
  // The last 300 lines written (about 150 KB, well inside the half a trim keeps) are all there:
  // a line appended between a trim's read and its rename would be missing.
  for (int g = kThreads * kLines - 300; g < kThreads * kLines; ++g)
    EXPECT_NE(text.find("\ng" + std::to_string(g) + pad + "\n"), std::string::npos) << g;
  // Whole lines only, after the first (which a trim may cut).
  std::size_t torn = 0;
  for (std::size_t at = text.find('\n') + 1; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || text.compare(end - pad.size(), pad.size(), pad) != 0) ++torn;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(staging_files_in(dir.path()), 0);
}

TEST(DebugEnabled, AcceptsTheYesWordsTrimmedAndInAnyCase) {
  EnvGuard env;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {" Yes ", true}, {"1", true},   {"ON", true},          {"\ttrue\n", true},    {"2", false},
      {"", false},     {"no", false}, {"yes please", false}, {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    env.set("ORVANE_DEBUG", value);
    EXPECT_EQ(debug_enabled(), expected) << "ORVANE_DEBUG=" << value.value_or("<unset>");
  }
}

class LogPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_.path() / "home").string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    env_.set("XDG_STATE_HOME", (dir_.path() / "xdg-state").string());
    env_.set("ORVANE_SECRET_BACKEND", "file");
    env_.set("ORVANE_API_TOKEN", std::nullopt);
  }
  void write_settings(const std::string& text) {
    util::write_file_atomic(dir_.path() / "config" / "orvane" / "agent.json", text);
  }
  fs::path default_log() const { return dir_.path() / "xdg-state" / "orvane" / "desktop.log"; }

  TempDir dir_;
  EnvGuard env_;
};

TEST_F(LogPathTest, GivenStateDirectoryWins) {
  EXPECT_EQ(log_path(dir_.path() / "elsewhere"), dir_.path() / "elsewhere" / "desktop.log");
}

TEST_F(LogPathTest, FollowsTheSettingsAndFallsBackToTheDefaultWhenTheyAreBroken) {
  // No settings file: defaults.
  EXPECT_EQ(log_path(), default_log());

  const fs::path custom = dir_.path() / "custom-state";
  write_settings(R"({"state_dir": ")" + custom.string() + R"("})");
  EXPECT_EQ(log_path(), custom / "desktop.log");
  log_event("diagnostics-saved", {{"path", custom / "diagnostics-1.txt"}});
  EXPECT_NE(util::read_file(custom / "desktop.log").find("\"event\": \"diagnostics-saved\""),
            std::string::npos);

  write_settings("{ not json");
  EXPECT_EQ(log_path(), default_log());
  log_event("check-ok", {{"checked", 0}});
  EXPECT_TRUE(fs::exists(default_log()));
}

TEST(ErrorTypeName, IsTheShortNameOfTheExceptionKind) {
  struct OrvaneClientError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_EQ(error_type_name(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(error_type_name(std::invalid_argument("x")), "invalid_argument");
  EXPECT_EQ(error_type_name(util::FileError("x")), "FileError");
  // A local class's name carries its function; the kind is still the last part.
  const OrvaneClientError local("x");
  const std::exception& as_base = local;
  EXPECT_EQ(error_type_name(as_base), "OrvaneClientError");
}

}  // namespace
}  // namespace orvane::agent
