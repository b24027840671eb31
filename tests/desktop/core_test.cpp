// Totals, user texts and the single-instance lock of the desktop core.
#include <gtest/gtest.h>

#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"
#include "desktop/core/instance.hpp"
#include "desktop/core/messages.hpp"
#include "desktop/core/stats.hpp"
#include "support/temp_dir.hpp"

namespace orvane::desktop {
namespace {

using agent::TempDir;

TEST(Stats, PassesAddUpAndTheLineNamesTheLastBreak) {
  TempDir dir;
  // A fixed clock makes the stored time predictable: 1772355907 has to appear in the file as
  // 2026-03-01T09:05:07+00:00.
  agent::util::FixedClock clock(agent::util::from_unix_seconds(1772355907));
  record_tick(dir.path(), 10, 0, std::nullopt, clock);
  // The returned totals span both passes, 10 + 3 = 13 checked and 0 + 1 = 1 alert, while the 3 and
  // 1 given to the status line describe this pass alone.
  const WatchStats totals = record_tick(dir.path(), 3, 1, "Orvane: suspected replay", clock);
  EXPECT_EQ(pass_status_line(totals, 3, 1),
            "Checked 13. Alerts 1. Last break: Orvane: suspected replay. This pass: 3 new, 1 alerts.");
  EXPECT_EQ(agent::util::read_file(dir.path() / "watch-stats.json"),
            "{\n  \"checked_total\": 13,\n  \"alerts_total\": 1,\n"
            "  \"last_alert\": \"Orvane: suspected replay\",\n"
            "  \"last_alert_at\": \"2026-03-01T09:05:07+00:00\"\n}\n");

  // A later quiet pass keeps the last break; negative counts add nothing.
  const WatchStats after = record_tick(dir.path(), -4, -1, "", clock);
  EXPECT_EQ(after.checked_total, 13);
  EXPECT_EQ(after.last_alert, "Orvane: suspected replay");
}

TEST(Stats, QuietLineAndBrokenFileReadsAsZero) {
  TempDir dir;
  agent::util::write_file_atomic(dir.path() / "watch-stats.json", "{broken");
  EXPECT_EQ(load_stats(dir.path()).checked_total, 0);
  // Recording over the unreadable file starts again from zero, so this pass leaves 0 + 5 = 5
  // instead of failing.
  const WatchStats totals = record_tick(dir.path(), 5, 0, std::nullopt);
  EXPECT_EQ(pass_status_line(totals, 0, 0),
            "Checked 5. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.");
  // Members of the wrong type fall back one by one.
  agent::util::write_file_atomic(dir.path() / "watch-stats.json",
                                 R"({"checked_total": "7", "alerts_total": 2, "last_alert": "  "})");
  const WatchStats odd = load_stats(dir.path());
  // The string "7" is not converted and reads as 0, yet the valid 2 beside it survives. A
  // last_alert of blanks counts as none, so the summary says quiet despite two alerts.
  EXPECT_EQ(odd.checked_total, 0);
  EXPECT_EQ(odd.alerts_total, 2);
  EXPECT_EQ(summary_line(odd), "Checked 0. Alerts 2. Quiet is normal.");
}

TEST(HumanError, LoginRefusalsBecomeTheAppPasswordHintOthersOneLine) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"b'[AUTHENTICATIONFAILED] Invalid credentials (Failure)'", GMAIL_APP_PASSWORD_HINT},
      {"login said invalid credentials", GMAIL_APP_PASSWORD_HINT},
      {"first line\nsecond line", "first line second line"},
      {"No mailbox configured.", "No mailbox configured."},
      {"bad byte \xff here", "bad byte \xEF\xBF\xBD here"},
  };
  // The byte 0xff can never occur in UTF-8, so the expected text holds U+FFFD, whose three bytes
  // are EF BF BD.
  for (const auto& c : cases) {
    EXPECT_EQ(human_error(std::runtime_error(c.message)), c.shown) << c.message;
  }
}

TEST(InstanceLock, SecondTakerIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  auto first = take_instance_lock(dir.path());
  ASSERT_NE(first, nullptr);
  // Built with an explicit length, because a plain "\0" literal would turn into an empty string
  // and the comparison would miss the byte.
  EXPECT_EQ(agent::util::read_file(lock_path(dir.path())), std::string(1, '\0'));
  EXPECT_EQ(take_instance_lock(dir.path()), nullptr);
  // Destroying the handle is what releases the lock, so it must come before the next attempt.
  first.reset();
  auto again = take_instance_lock(dir.path());
  EXPECT_NE(again, nullptr);
  // The one-byte file is not grown by later takers.
  EXPECT_EQ(agent::util::read_file(lock_path(dir.path())).size(), 1u);
}

}  // namespace
}  // namespace orvane::desktop
