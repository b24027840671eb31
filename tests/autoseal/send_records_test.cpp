// The send records: activity log, sender note, LAST-SEAL.txt, the one unsigned send and the
// pilot counters, including what happens when connections write at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// 2026-08-15T09:30:00Z
const util::TimePoint kMorning = util::from_unix_seconds(1786786200);

// Returns bare names, sorted because directory_iterator promises no order, so a whole directory
// can be compared with ==. The tests use it to catch leftovers such as temporary or claim files.
// It throws if the directory does not exist, so an empty result also means the directory is still
// there.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Activity, LinesAreSortedOneLineJsonWithTheTimeAdded) {
  TempDir dir;
  const fs::path state = dir.path() / "state" / "nested";  // created on first write
  const util::FixedClock clock(kMorning);
  // Ties the numeric constant to its readable form first; the expected log text below depends on
  // it.
  ASSERT_EQ(util::format_utc_z(kMorning), "2026-08-15T09:30:00Z");

  // The subject is split into two literals on purpose: a hex escape takes every hex digit that
  // follows, so "\x9C" joined to "berweisung" would swallow the "be" as well.
  const Json sealed = {{"event", "sealed"},
                       {"message_id", "<m1@buyer.example>"},
                       {"words",
                        {{"subject",
                          "\xC3\x9C"
                          "berweisung"},
                         {"amount", "$5"},
                         {"routing", ""},
                         {"account", ""},
                         {"payee", "Acme"}}}};
  const Json before = sealed;
  EXPECT_EQ(append_activity(state, sealed, clock), state / "activity.jsonl");
  EXPECT_EQ(sealed, before);  // the caller's map is not touched
  // An event that brings its own time keeps it.
  append_activity(
      state,
      {{"reason", "portal down"}, {"event", "unsigned_override"}, {"at", "2020-01-01T00:00:00Z"}},
      clock);

  EXPECT_EQ(
      util::read_file(state / "activity.jsonl"),
      R"({"at": "2026-08-15T09:30:00Z", "event": "sealed", "message_id": "<m1@buyer.example>", )"
      R"("words": {"account": "", "amount": "$5", "payee": "Acme", "routing": "", )"
      R"("subject": "\u00dcberweisung"}})"
      "\n"
      R"({"at": "2020-01-01T00:00:00Z", "event": "unsigned_override", "reason": "portal down"})"
      "\n");

  // Reading back: file order, blank lines skipped; a broken line is an error.
  util::append_line(state / "activity.jsonl", "   ");
  const std::vector<Json> rows = read_activity(state);
  ASSERT_EQ(rows.size(), 2u);
  // The escape written to the file comes back as the two UTF-8 bytes that went in.
  EXPECT_EQ(rows[0]["words"]["subject"],
            "\xC3\x9C"
            "berweisung");
  EXPECT_EQ(rows[1]["reason"], "portal down");
  util::append_line(state / "activity.jsonl", "{broken");
  EXPECT_THROW(read_activity(state), util::JsonTextError);

  // A log that was never written reads as empty, while a non-object event is refused with
  // invalid_argument.
  EXPECT_TRUE(read_activity(dir.path() / "none").empty());
  EXPECT_THROW(append_activity(state, Json::array(), clock), std::invalid_argument);
}

TEST(Activity, SenderNoteAndLastSeal) {
  // Pins the base address for this test. It ends in a slash, yet the expected link has only one
  // slash before "email", so the join must not double it.
  ScopedEnv verify("ORVANE_VERIFY_URL", "http://127.0.0.1:8765/");
  // Surrounding blanks and the CRLF are trimmed from the id, but its angle brackets stay in the
  // link.
  EXPECT_EQ(sender_note("  <id.1@buyer.example>\r\n"),
            "Sealed \xC2\xB7 profile ov-email-1 \xC2\xB7 drop the original on "
            "http://127.0.0.1:8765/email/verify?hint=<id.1@buyer.example>. "
            "This note is for you. It is not in the letter you sent.");
  // An id that is blank after trimming becomes a visible placeholder, and the second argument
  // replaces the default profile name.
  EXPECT_EQ(sender_note(" ", "ov-test"),
            "Sealed \xC2\xB7 profile ov-test \xC2\xB7 drop the original on "
            "http://127.0.0.1:8765/email/verify?hint=(no Message-ID). "
            "This note is for you. It is not in the letter you sent.");

  TempDir dir;
  const std::string first = sender_note("<a@b>");
  const std::string second = sender_note("<c@d>");
  write_last_seal(dir.path(), first);
  // The second write replaces the first: the file holds only the latest note, plus one newline.
  EXPECT_EQ(write_last_seal(dir.path(), second), dir.path() / "LAST-SEAL.txt");
  EXPECT_EQ(util::read_file(dir.path() / "LAST-SEAL.txt"), second + "\n");
}

TEST(UnsignedSend, ResolveSealFailureNormalisesTheChoice) {
  // The choice is trimmed, lowercased and its inner space turned into an underscore, so " Send
  // Unsigned " ends as "send_unsigned". The reason is only trimmed. Exactly one of the three flags
  // is set for each choice.
  SealFailureDecision decision = resolve_seal_failure(" Send Unsigned ", "  portal down ");
  EXPECT_EQ(decision.choice, "send_unsigned");
  EXPECT_EQ(decision.reason, "portal down");
  EXPECT_TRUE(decision.forward);
  EXPECT_FALSE(decision.retry);
  EXPECT_FALSE(decision.cancel);

  decision = resolve_seal_failure("cancel");
  // Cancel needs no reason. The keys keep this fixed order here, unlike the sorted keys of the
  // activity log.
  EXPECT_EQ(
      util::dump_line(decision.to_json()),
      R"({"choice": "cancel", "reason": "", "forward": false, "retry": false, "cancel": true})");
  EXPECT_TRUE(resolve_seal_failure("RETRY").retry);

  // Returns the exception text so the exact wording can be compared. A call that wrongly succeeds
  // yields "no error", which matches no expectation below.
  const auto message_of = [](const char* choice, const char* reason) {
    try {
      resolve_seal_failure(choice, reason);
    } catch (const SealChoiceError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of("send unsigned", " \t"), "Sending unsigned must record why");
  EXPECT_EQ(message_of("later", "x"), "Choose Retry seal, Send unsigned, or Cancel");
  // Only the space form is normalised; a hyphen is not accepted as a separator, so this counts as
  // an unknown choice even though a reason is given.
  EXPECT_EQ(message_of("send-unsigned", "x"), "Choose Retry seal, Send unsigned, or Cancel");
}

TEST(UnsignedSend, ArmThenConsumeOnce) {
  TempDir dir;
  const fs::path state = dir.path() / "state";
  EXPECT_THROW(arm_unsigned_override(state, "   "), SealChoiceError);
  EXPECT_FALSE(fs::exists(state / "unsigned-once.json"));  // refused before anything is written
  // Having nothing armed is an ordinary result, reported as nullopt and not as an exception.
  EXPECT_EQ(consume_unsigned_override(state), std::nullopt);

  // Arming twice does not queue two sends. The second call replaces the first, so one consume
  // below returns the later reason and the next finds nothing.
  arm_unsigned_override(state, "first");
  const fs::path armed =
      arm_unsigned_override(state, "  seal service down, invoice due \xE2\x82\xAC ");
  EXPECT_EQ(armed, state / "unsigned-once.json");
  EXPECT_EQ(util::read_file(armed),
            R"({"choice": "send_unsigned", "reason": "seal service down, invoice due \u20ac", )"
            R"("forward": true, "retry": false, "cancel": false})"
            "\n");

  EXPECT_EQ(consume_unsigned_override(state), "seal service down, invoice due \xE2\x82\xAC");
  EXPECT_EQ(consume_unsigned_override(state), std::nullopt);
  EXPECT_TRUE(files_in(state).empty());  // disarmed, and no claim left behind
}

TEST(UnsignedSend, DamagedOrReasonlessFileIsRemovedAndLetsNothingOut) {
  TempDir dir;
  const fs::path file = dir.path() / "unsigned-once.json";
  // In turn: JSON cut off midway, valid JSON that is not an object, a reason of blanks only, no
  // reason at all, and bytes that are not valid UTF-8.
  for (const std::string& text :
       {std::string("{\"choice\": \"send_unsigned\", \"reas"), std::string("[1, 2]"),
        std::string(R"({"choice": "send_unsigned", "reason": "  "})"), std::string("{}"),
        std::string("\xFF\xFE")}) {
    SCOPED_TRACE(text);
    util::write_file_atomic(file, text);
    // Each case must fail closed: no reason is returned, and the file is gone, so it cannot be
    // picked up by a later send.
    EXPECT_EQ(consume_unsigned_override(dir.path()), std::nullopt);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}

TEST(UnsignedSend, OfConnectionsConsumingAtOnceExactlyOneGetsTheReason) {
  TempDir dir;
  constexpr int kThreads = 8;
  // One round could pass by lucky timing, so the race is repeated with a fresh reason each time;
  // the round number also shows a reason left over from an earlier round.
  for (int round = 0; round < 25; ++round) {
    arm_unsigned_override(dir.path(), "round " + std::to_string(round));
    // Holds the threads until all eight have arrived, so the consume calls overlap as much as
    // possible.
    std::latch start(kThreads);
    // Sized before any thread starts and not resized afterwards. Each thread writes only its own
    // element, so no lock is needed.
    std::vector<std::optional<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while threads run; the rest is
      // captured by reference and stays alive until the joins below.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = consume_unsigned_override(dir.path());
      });
    }
    for (auto& thread : threads) thread.join();
    const auto winners =
        std::count_if(got.begin(), got.end(), [](const auto& r) { return r.has_value(); });
    // Must be an ASSERT: with no winner, the find_if below would return end() and dereferencing it
    // would be undefined.
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(*std::find_if(got.begin(), got.end(), [](const auto& r) { return r.has_value(); }),
              "round " + std::to_string(round));
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
}

// A claim sets the armed send aside for one message: used up on commit, armed again on release
// (or when dropped unsettled), and a send armed anew meanwhile is never overwritten by the old.
TEST(UnsignedSend, ClaimIsUsedUpOnlyOnCommit) {
  TempDir dir;
  EXPECT_EQ(claim_unsigned_override(dir.path()), nullptr);
  arm_unsigned_override(dir.path(), "first");
  {
    auto claim = claim_unsigned_override(dir.path());
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(claim->reason(), "first");
    // While a claim is open the send counts as not armed, so a second message cannot use it.
    EXPECT_EQ(claim_unsigned_override(dir.path()), nullptr) << "taken while claimed";
    claim->release();
    // Releasing twice is allowed and has no further effect.
    claim->release();
  }
  { auto dropped = claim_unsigned_override(dir.path()); }  // unsettled: released
  {
    // Getting a claim here shows that the one dropped just above armed "first" again from its
    // destructor.
    auto claim = claim_unsigned_override(dir.path());
    ASSERT_NE(claim, nullptr);
    arm_unsigned_override(dir.path(), "second");  // the user arms a new one meanwhile
    claim->release();
  }
  // Releasing the old claim found "second" already armed and left it alone, so the newer reason
  // wins and "first" is gone.
  EXPECT_EQ(consume_unsigned_override(dir.path()), "second");
  arm_unsigned_override(dir.path(), "third");
  auto claim = claim_unsigned_override(dir.path());
  ASSERT_NE(claim, nullptr);
  claim->commit();
  claim->release();  // settled already: nothing comes back
  EXPECT_EQ(claim_unsigned_override(dir.path()), nullptr);
  // The committed claim object is still in scope here, so the directory must be empty because of
  // the commit and not because of the destructor.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(PilotMetrics, CountsAreStoredIndentedWithAllFiveKeys) {
  TempDir dir;
  const fs::path state = dir.path() / "state";
  // With no file yet, loading gives all zeros and does not throw.
  EXPECT_EQ(load_metrics(state), PilotMetrics{});
  record_metric(state, "seal_attempt");
  const PilotMetrics after = record_metric(state, "seal_ok");
  EXPECT_EQ(after["seal_attempt"], 1);
  EXPECT_EQ(after["seal_ok"], 1);
  EXPECT_EQ(load_metrics(state), after);
  // Keys appear in a fixed order, not an alphabetical one, and counters that were not touched are
  // written as 0.
  EXPECT_EQ(util::read_file(metrics_path(state)),
            "{\n"
            "  \"seal_attempt\": 1,\n"
            "  \"seal_ok\": 1,\n"
            "  \"unsigned_override\": 0,\n"
            "  \"recipient_verify\": 0,\n"
            "  \"must_seal_alert\": 0\n"
            "}\n");

  try {
    record_metric(state, "seal_failed");
    ADD_FAILURE() << "an unknown metric was counted";
  } catch (const UnknownMetricError& e) {
    EXPECT_STREQ(e.what(), "unknown metric");
  }
  // The rejected name left the stored counters as they were.
  EXPECT_EQ(load_metrics(state), after);
}

TEST(PilotMetrics, StoredValuesThatReadAsNumbers) {
  TempDir dir;
  // Empty string, null and false read as 0, " 12 " as 12 and 2.0 as 2. The unknown key holds text
  // that is no number, but that does not make the file count as damaged.
  util::write_file_atomic(metrics_path(dir.path()),
                          R"({"seal_ok": "", "seal_attempt": " 12 ", "unsigned_override": null,)"
                          R"( "recipient_verify": 2.0, "other": "x", "must_seal_alert": false})");
  PilotMetrics expected;
  expected["seal_attempt"] = 12;
  expected["recipient_verify"] = 2;
  EXPECT_EQ(load_metrics(dir.path()), expected);
  // Counting keeps the stored figures and drops the foreign key.
  EXPECT_EQ(record_metric(dir.path(), "seal_attempt")["seal_attempt"], 13);
  EXPECT_FALSE(util::parse_json(util::read_file(metrics_path(dir.path()))).contains("other"));
}

// A damaged counters file must not stop outgoing mail: counting starts again and the old file
// is kept beside it for a person to look at.
TEST(PilotMetrics, DamagedFileIsKeptAsideAndCountingStartsOver) {
  TempDir dir;
  util::FixedClock clock(kMorning);
  const fs::path file = metrics_path(dir.path());
  // Three kinds of damage: cut-off JSON, a known counter whose text is not a number, and JSON that
  // is not an object.
  for (const std::string& damaged :
       {std::string("{\"seal_attempt\": 4"), std::string(R"({"seal_attempt": "four"})"),
        std::string("[4]")}) {
    SCOPED_TRACE(damaged);
    // Each case needs its own directory: the clock is fixed, so a shared one would give the later
    // files a suffixed name instead of the plain one expected below.
    TempDir state;
    const fs::path stored = metrics_path(state.path());
    util::write_file_atomic(stored, damaged);
    // Loading only reads: the damaged file stays in place until record_metric moves it aside under
    // the time of the given clock.
    EXPECT_EQ(load_metrics(state.path()), PilotMetrics{});  // reads as the fresh start
    const PilotMetrics counted = record_metric(state.path(), "seal_attempt", clock);
    EXPECT_EQ(counted["seal_attempt"], 1);
    EXPECT_EQ(load_metrics(state.path()), counted);
    const fs::path aside = state.path() / "pilot-metrics.json.broken-20260815T093000Z";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(util::read_file(aside), damaged);
    EXPECT_NE(util::read_file(state.path() / "desktop.log").find("metrics-reset"),
              std::string::npos);
  }

  // Two damaged files in the same second keep both.
  util::write_file_atomic(file, "one");
  record_metric(dir.path(), "seal_ok", clock);
  // The previous call left a valid counters file here; this damages it again within the same clock
  // second, so the kept copy needs the "-2" suffix to spare the first.
  util::write_file_atomic(file, "two");
  record_metric(dir.path(), "seal_ok", clock);
  EXPECT_EQ(util::read_file(dir.path() / "pilot-metrics.json.broken-20260815T093000Z"), "one");
  EXPECT_EQ(util::read_file(dir.path() / "pilot-metrics.json.broken-20260815T093000Z-2"), "two");
}

TEST(PilotMetrics, ConcurrentCountsAddUpAndReadersNeverSeeAHalfWrittenFile) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // A plain string is enough: only the reader thread writes it, and the test looks at it after
  // joining that thread.
  std::string reader_error;
  // A reader that opens the file directly, as another program would, all the while.
  std::thread reader([&] {
    long long last = 0;
    while (!done.load()) {
      const auto text = util::read_file_if_exists(metrics_path(dir.path()));
      // Before the first count there is no file yet, which is not an error.
      if (!text) continue;
      try {
        const long long now = util::parse_json(*text).at("seal_attempt").get<long long>();
        // Counts may repeat between reads but must not fall; a drop would mean a writer had stored
        // an older total over a newer one.
        if (now < last) reader_error = "count went back";
        last = now;
        ++reads;
      } catch (const std::exception& e) {
        // Caught inside the thread, because an exception leaving a thread function would end the
        // whole test program.
        reader_error = std::string("unreadable file: ") + e.what() + " [" + *text + "]";
        return;
      }
    }
  });
  std::latch start(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        record_metric(dir.path(), "seal_attempt");
        // Only the even-numbered threads count seal_ok, so two counters with different totals
        // share the file: 8 * 25 = 200 attempts against 4 * 25 = 100 seals.
        if (t % 2 == 0) record_metric(dir.path(), "seal_ok");
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after all writers are joined, so the reader keeps checking for as long as anything is
  // being written.
  done = true;
  reader.join();

  EXPECT_EQ(reader_error, "");
  // Without at least one successful read, the empty reader_error above would prove nothing.
  EXPECT_GT(reads.load(), 0);
  const PilotMetrics total = load_metrics(dir.path());
  // An update lost between two writers would leave the total below 200.
  EXPECT_EQ(total["seal_attempt"], kThreads * kEach);
  EXPECT_EQ(total["seal_ok"], kThreads / 2 * kEach);
  // No temporary file may remain, and no ".broken-" copy or desktop.log either, which would show
  // that a writer had taken the file for damaged.
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"pilot-metrics.json"});
}

TEST(PilotMetrics, WeeklyHealth) {
  // With nothing attempted or sealed, both ratios have a zero divisor, so they are reported as
  // null and not as 0.
  WeeklyHealth health = weekly_health(PilotMetrics{});
  EXPECT_EQ(
      util::dump_line(health.to_json()),
      R"({"sealed_over_attempted": null, "unsigned_overrides": 0, "verifies_per_seal": null, )"
      R"("must_seal_alerts": 0, "fix_cta_first": false})");

  PilotMetrics data;
  data["seal_attempt"] = 4;
  data["seal_ok"] = 3;
  data["unsigned_override"] = 1;
  data["must_seal_alert"] = 2;
  health = weekly_health(data);
  // 3 seals of 4 attempts give 0.75. The second ratio is 0 checks over 3 seals, a real 0.0 as
  // opposed to the null above, and here fix_cta_first turns true. These values are exact in
  // binary, so plain equality works.
  EXPECT_EQ(health.sealed_over_attempted, 0.75);
  EXPECT_EQ(health.verifies_per_seal, 0.0);
  EXPECT_EQ(health.unsigned_overrides, 1);
  EXPECT_EQ(health.must_seal_alerts, 2);
  EXPECT_TRUE(health.fix_cta_first);

  data["recipient_verify"] = 3;  // as many checks as seals: the fix comes first no more
  health = weekly_health(data);
  EXPECT_EQ(health.verifies_per_seal, 1.0);
  EXPECT_FALSE(health.fix_cta_first);
}

}  // namespace
}  // namespace orvane::agent
