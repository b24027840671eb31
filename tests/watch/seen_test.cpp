// The seen store: the key cap, when it writes, what a damaged file gives, and the exact file.
#include "agent/watch/seen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "agent/watch/notify.hpp"
#include "support/kill_at_random.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

TEST(SeenStore, The4001stKeyCutsTheListToTheNewest3000WithTheNewKeyLast) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  // A store one key short of the cap, written in one go (thousands of separate adds would mean
  // as many whole-file rewrites).
  util::Json full = {{"cursors", util::Json::object()}, {"ids", util::Json::array()}};
  for (int i = 0; i < 3999; ++i) full["ids"].push_back("k" + std::to_string(i));
  util::write_file_atomic(file, util::dump_indented(full, util::KeyOrder::sorted) + "\n");
  {
    SeenStore seen(file);
    seen.add("k3999");  // the 4000th key is still kept
    seen.add("k0");     // known: no growth, no cut
    EXPECT_EQ(seen.ids().size(), 4000u);
    seen.add("newest");
    ASSERT_EQ(seen.ids().size(), 3000u);
    EXPECT_EQ(seen.ids().front(), "k1001");
    EXPECT_EQ(seen.ids().back(), "newest");
    EXPECT_FALSE(seen.has("k1000"));
  }
  // What is on disk is what the next pass sees.
  SeenStore reloaded(file);
  ASSERT_EQ(reloaded.ids().size(), 3000u);
  EXPECT_EQ(reloaded.ids().front(), "k1001");
  EXPECT_EQ(reloaded.ids()[2998], "k3999");
  EXPECT_EQ(reloaded.ids().back(), "newest");
}

TEST(SeenStore, AddingAKnownKeyWritesNothingButSettingACursorAlwaysWrites) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  SeenStore seen(file);
  EXPECT_FALSE(fs::exists(file));  // loading writes nothing
  seen.add("imap:h:u:INBOX:7:<a@b>");
  seen.set_cursor("imap:h:u:INBOX", "7");

  fs::remove(file);
  seen.add("imap:h:u:INBOX:7:<a@b>");
  EXPECT_FALSE(fs::exists(file));

  seen.set_cursor("imap:h:u:INBOX", "7");  // same value
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(SeenStore(file).cursor("imap:h:u:INBOX"), "7");
  EXPECT_TRUE(SeenStore(file).has("imap:h:u:INBOX:7:<a@b>"));
}

TEST(SeenStore, FileListsCursorsBeforeIdsWithSortedNamesAndAsciiEscapes) {
  TempDir dir;
  const fs::path file = dir.path() / "state" / "seen.json";  // folder created on first write
  SeenStore seen(file);
  seen.set_cursor("imap:mail.example:zoe:INBOX", "42");
  seen.set_cursor("graph:ann@example.com:inbox", "2024-05-01T10:00:00Z");
  seen.add("folder:/tmp/b.eml");
  seen.add("folder:/tmp/caf\xc3\xa9.eml");

  EXPECT_EQ(util::read_file(file),
            "{\n"
            "  \"cursors\": {\n"
            "    \"graph:ann@example.com:inbox\": \"2024-05-01T10:00:00Z\",\n"
            "    \"imap:mail.example:zoe:INBOX\": \"42\"\n"
            "  },\n"
            "  \"ids\": [\n"
            "    \"folder:/tmp/b.eml\",\n"
            "    \"folder:/tmp/caf\\u00e9.eml\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(staging_files_in(file.parent_path()), 0);

  SeenStore reloaded(file);
  EXPECT_TRUE(reloaded.has("folder:/tmp/caf\xc3\xa9.eml"));
  EXPECT_EQ(reloaded.cursor("graph:ann@example.com:inbox"), "2024-05-01T10:00:00Z");
}

TEST(SeenStore, UnknownAndNullCursorsReadAsEmpty) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  util::write_file_atomic(
      file, R"({"cursors": {"a": null, "b": "", "c": 17}, "ids": ["x"], "extra": 1})");
  SeenStore seen(file);
  EXPECT_EQ(seen.cursor("never-set"), "");
  EXPECT_EQ(seen.cursor("a"), "");
  EXPECT_EQ(seen.cursor("b"), "");
  EXPECT_EQ(seen.cursor("c"), "17");  // a hand-edited number still reads as the UID text
  EXPECT_TRUE(seen.has("x"));
}

TEST(SeenStore, DamagedFilesAreKeptAsideAndGiveAFreshStart) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"broken JSON", "{\"cursors\": {\"a\": \"1\"}, \"ids\": [\"x\""},
      {"array", "[\"x\", \"y\"]"},
      {"string", "\"x\""},
      {"empty file", ""},
      {"null members", "{\"cursors\": null, \"ids\": null}"},
      {"wrong member kinds", "{\"cursors\": [\"a\"], \"ids\": {\"x\": 1}}"},
      {"not UTF-8", "{\"cursors\": {}, \"ids\": [\"\xff\"]}"},
      {"number too large", "{\"cursors\": {\"a\": 1e309}, \"ids\": []}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "seen.json";
    util::write_file_atomic(file, c.text);
    SeenStore seen(file);
    EXPECT_TRUE(seen.ids().empty());
    EXPECT_EQ(seen.cursor("a"), "");
    EXPECT_FALSE(seen.has("x"));

    seen.add("fresh");
    // Text that is no store at all is kept aside and marks a fresh starting point; an object
    // with odd members is simply read as far as it goes.
    const bool damaged = !seen.damaged_copy().empty();
    const std::string name = c.name;
    EXPECT_EQ(damaged, name != "null members" && name != "wrong member kinds");
    if (damaged) {
      EXPECT_EQ(util::read_file(seen.damaged_copy()), c.text);
      EXPECT_NE(seen.cursor(FRESH_START_CURSOR), "");
      EXPECT_EQ(util::parse_json(util::read_file(file))["ids"], util::Json::array({"fresh"}));
    } else {
      EXPECT_EQ(util::read_file(file),
                "{\n  \"cursors\": {},\n  \"ids\": [\n    \"fresh\"\n  ]\n}\n");
    }
  }
}

// A damaged file: the store goes on from what still proves what was handled (its previous copy,
// its journal, the warning history's message keys), and marks the newest time anything was
// recorded, at the file system's resolution, for a source that has nothing left to go on.
TEST(SeenStore, ADamagedFileGoesOnFromWhatStillProvesWhatWasHandled) {
  struct Case {
    const char* name;
    bool previous;
    bool journal;
    bool history;
    std::vector<std::string> keys;  // what the recovered store holds
    const char* from;
  };
  const Case cases[] = {
      {"previous copy", true, false, false, {"p1", "p2"}, "its previous copy"},
      {"journal", false, true, false, {"j1"}, "its journal"},
      {"history", false, false, true, {"h1"}, "the warning history"},
      {"all three",
       true,
       true,
       true,
       {"p1", "p2", "j1", "h1"},
       "its previous copy, its journal and the warning history"},
      {"nothing", false, false, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "seen.json";
    {
      SeenStore seen(file);
      seen.mark_done("p1", "imap:x", "41");
      seen.mark_done("p2", "imap:x", "42");
      seen.mark_done("last", "imap:x", "43");  // its previous copy holds p1 and p2, not this
    }
    ASSERT_TRUE(fs::exists(dir.path() / "seen.json.previous"));
    if (!c.previous) fs::remove(dir.path() / "seen.json.previous");
    if (c.journal) {
      util::write_file_atomic(dir.path() / "seen.json.journal",
                              "{\"generation\": 7}\n{\"id\": \"j1\"}\n");
    }
    if (c.history) {
      append_warning_history(dir.path(), "Orvane: seal does not match", "body",
                             util::system_clock(), "h1");
    }
    util::write_file_atomic(file, "{\"cursors\": {\"imap:x\": \"4");
    const long long damaged_at = util::stamp_of(file).modified_ns;
    SeenStore seen(file);
    ASSERT_FALSE(seen.damaged_copy().empty());
    EXPECT_EQ(seen.recovered_from(), c.from);
    std::vector<std::string> held(seen.ids().begin(), seen.ids().end());
    EXPECT_EQ(held, c.keys);
    EXPECT_FALSE(seen.has("last"));
    EXPECT_EQ(seen.cursor("imap:x"), c.previous ? "42" : "");
    EXPECT_EQ(seen.cursor(RECOVERED_CURSOR), c.from);
    // The damaged file is the newest record here: its time, to the nanosecond.
    const std::string mark = seen.cursor(FRESH_START_CURSOR);
    ASSERT_EQ(mark.size(), 10u + 1 + 9) << mark;
    EXPECT_EQ(std::stoll(mark.substr(0, 10)) * 1000000000LL + std::stoll(mark.substr(11)),
              damaged_at);
    // And the next load reads it back as it is, no longer damaged.
    const SeenStore again(file);
    EXPECT_TRUE(again.damaged_copy().empty());
    EXPECT_EQ(again.cursor(FRESH_START_CURSOR), mark);
  }
}

TEST(SeenStore, AFailedWriteReachesTheCaller) {
  TempDir dir;
  util::write_file_atomic(dir.path() / "not-a-folder", "x");
  SeenStore seen(dir.path() / "not-a-folder" / "seen.json");
  EXPECT_THROW(seen.add("k"), util::FileError);
  EXPECT_THROW(seen.set_cursor("c", "1"), util::FileError);
}

// Inside a Group marks wait for flush(); a plain store writes at once, and a Group's end writes
// what is pending.
TEST(SeenStore, AGroupWritesOnFlushAndWhenItEnds) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  SeenStore seen(file);
  {
    const SeenStore::Group group(seen);
    seen.mark_done("a", "src", "1");
    seen.mark_done("b", "src", "2");
    EXPECT_FALSE(fs::exists(file));
    seen.flush();
    EXPECT_TRUE(SeenStore(file).has("b"));
    seen.mark_done("c", "src", "3");
    EXPECT_FALSE(SeenStore(file).has("c"));
  }
  EXPECT_TRUE(SeenStore(file).has("c"));
  EXPECT_EQ(SeenStore(file).cursor("src"), "3");
  seen.add("d");
  EXPECT_TRUE(SeenStore(file).has("d"));
}

// A large store is not rewritten for each mark: its marks go to the journal, which only the file
// generation it names reads, up to its first torn line.
TEST(SeenStore, ALargeStoreAppendsItsMarksToAJournalThatOnlyItsOwnFileReads) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  util::Json start = {{"cursors", util::Json::object()}, {"ids", util::Json::array()}};
  for (std::size_t i = 0; i < SeenStore::JOURNAL_FROM; ++i)
    start["ids"].push_back("old" + std::to_string(i));
  util::write_file_atomic(file, start.dump());
  SeenStore seen(file);
  seen.add("a");  // a file of the old form is written whole once
  const std::string whole = util::read_file(file);
  seen.add("b");
  seen.set_cursor("src", "7");
  EXPECT_EQ(util::read_file(file), whole);
  const fs::path journal = seen.journal_path();
  const std::string own_journal = util::read_file(journal);

  // A torn last line (a kill in an append) is left out, and the next write is whole again.
  util::append_durable(journal, "{\"id\": \"tor");
  {
    SeenStore reloaded(file);
    EXPECT_TRUE(reloaded.has("b"));
    EXPECT_EQ(reloaded.cursor("src"), "7");
    EXPECT_FALSE(reloaded.has("tor"));
    reloaded.add("c");
    EXPECT_NE(util::read_file(file), whole);
  }
  // A journal of the file's earlier generation (a kill between a rewrite and its removal) adds
  // nothing, even marks the file does not hold.
  util::write_file_atomic(journal,
                          own_journal + util::dump_line(util::Json{{"id", "ghost"}}) + "\n");
  const SeenStore last(file);
  EXPECT_TRUE(last.has("a"));
  EXPECT_TRUE(last.has("c"));
  EXPECT_FALSE(last.has("ghost"));
}

// A journal damaged in any way but a torn last line is kept aside, as it was, and said once;
// the marks before the damage are kept. A torn last line is what a crash leaves: passed over
// without a word.
TEST(SeenStore, ADamagedJournalIsKeptAsideButATornLastLineIsNot) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& journal)> damage;
    bool set_aside;
    std::vector<std::string> kept;  // of "b", "c", "d"
  };
  const auto line_start = [](const std::string& text, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return at;
  };
  const std::vector<Case> cases = {
      {"torn last line",
       [](const std::string& j) { return j + "{\"id\": \"to"; },
       false,
       {"b", "c", "d"}},
      {"empty", [](const std::string&) { return std::string(); }, true, {}},
      {"garbled middle line",
       [&](const std::string& j) {
         std::string out = j;
         out.replace(line_start(j, 2), 3, "\x01\xff#");
         return out;
       },
       true,
       {"b"}},
      {"first line cut", [](const std::string& j) { return j.substr(0, 5); }, true, {}},
      {"a list for a line",
       [&](const std::string& j) { return j.substr(0, line_start(j, 3)) + "[1]\n"; },
       true,
       {"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "seen.json";
    util::Json start = {{"cursors", util::Json::object()}, {"ids", util::Json::array()}};
    for (std::size_t i = 0; i < SeenStore::JOURNAL_FROM; ++i)
      start["ids"].push_back("old" + std::to_string(i));
    util::write_file_atomic(file, start.dump());
    fs::path journal;
    {
      SeenStore seen(file);
      seen.add("a");  // written whole: the journal starts after it
      seen.add("b");
      seen.add("c");
      seen.add("d");
      journal = seen.journal_path();
    }
    const std::string damaged = c.damage(util::read_file(journal));
    util::write_file_atomic(journal, damaged);
    SeenStore reloaded(file);
    EXPECT_TRUE(reloaded.has("a"));
    for (const char* key : {"b", "c", "d"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      EXPECT_EQ(reloaded.has(key), kept) << key;
    }
    EXPECT_EQ(reloaded.journal_damaged_copy().empty(), !c.set_aside);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      aside += entry.path().filename().string().starts_with("seen.json.journal.damaged-") ? 1 : 0;
    EXPECT_EQ(aside, c.set_aside ? 1 : 0);
    if (c.set_aside) {
      EXPECT_EQ(util::read_file(reloaded.journal_damaged_copy()), damaged);
    }
    // Once set aside, the next load finds nothing to say.
    reloaded.add("e");
    EXPECT_TRUE(SeenStore(file).journal_damaged_copy().empty());
  }
}

// Killed at random instants while marking a stream of messages in a Group (each message handled
// before its mark; written marks acknowledged after flush()): afterwards seen.json opens
// cleanly, holds every acknowledged mark, and marks no message that was not handled. The store
// starts just under the cap, so the marks go to the journal, and the kills land in appends, in
// rewrites when the cap drops keys, and between a rewrite and the journal it replaces.
TEST(SeenStore, KilledInsideAGroupKeepsWrittenMarksAndMarksNothingUnhandled) {
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  util::Json start = {{"cursors", util::Json::object()}, {"ids", util::Json::array()}};
  for (std::size_t i = 0; i + 10 < SeenStore::MAX_KEYS; ++i)
    start["ids"].push_back("old" + std::to_string(i));
  util::write_file_atomic(file, start.dump());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::set<std::string> handled;
  int written = -1;
  for (int round = 0; round < 30; ++round) {
    const int first = written + 1;  // what was not written is offered again
    const auto delay = std::chrono::microseconds(delay_us(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " us");
    const auto lines = run_and_kill(
        [&](int fd) {
          SeenStore seen(file);
          const SeenStore::Group group(seen);
          for (int i = first;; ++i) {
            const std::string key = "m" + std::to_string(i);
            acknowledge(fd, "handled " + key);
            seen.mark_done(key, "src", std::to_string(i), {.checked = 1, .alerts = i % 2});
            if (i % 3 == 2) {
              seen.flush();
              acknowledge(fd, "written " + std::to_string(i));
            }
          }
        },
        delay);
    for (const std::string& line : lines) {
      if (line.starts_with("handled ")) handled.insert(line.substr(8));
      if (line.starts_with("written ")) written = std::stoi(line.substr(8));
    }

    EXPECT_NO_THROW(util::parse_json(util::read_file(file)));
    const SeenStore after(file);
    EXPECT_TRUE(after.damaged_copy().empty());
    for (const std::string& key : after.ids())
      EXPECT_TRUE(key.starts_with("old") || handled.contains(key)) << key;
    // The store keeps the newest keys only (see The4001stKey... above).
    for (int i = std::max(0, written - static_cast<int>(SeenStore::KEEP_KEYS) + 1); i <= written;
         ++i)
      EXPECT_TRUE(after.has("m" + std::to_string(i))) << i;
    if (written >= 0) {
      EXPECT_GE(std::stoi(after.cursor("src")), written);
    }
    // Marks land in order, so the ones on disk are m0 up to the newest one there: each counted
    // once, with its alert, however the kill cut the write (the cap drops keys, not counts).
    int newest = -1;
    for (const std::string& key : after.ids())
      if (key.starts_with("m")) newest = std::max(newest, std::stoi(key.substr(1)));
    EXPECT_EQ(after.counts().checked, newest + 1);
    EXPECT_EQ(after.counts().alerts, (newest + 1) / 2);
  }
}

// The counts ride with the marks whether the store is written whole or journaled, survive
// reloading in the same epoch, and start again in a new one where nothing proves them: a
// damaged file, or counts a hand-edited file holds in a form no write makes.
TEST(SeenStore, CountsTravelWithTheirMarksAndStartAgainOnlyInANewEpoch) {
  for (const std::size_t old_keys : {std::size_t{0}, SeenStore::JOURNAL_FROM}) {
    SCOPED_TRACE(old_keys == 0 ? "written whole" : "journaled");
    TempDir dir;
    const fs::path file = dir.path() / "seen.json";
    util::Json start = {{"cursors", util::Json::object()}, {"ids", util::Json::array()}};
    for (std::size_t i = 0; i < old_keys; ++i) start["ids"].push_back("old" + std::to_string(i));
    util::write_file_atomic(file, start.dump());
    std::string epoch;
    {
      SeenStore seen(file);
      EXPECT_EQ(seen.counts().checked, 0);
      seen.mark_done("a", "src", "1", {.checked = 1, .alerts = 1});
      seen.mark_done("b", "src", "2", {.checked = 1});
      seen.mark_done("a", "src", "3", {.checked = 1, .alerts = 1});  // marked before: not again
      seen.mark_done("c");                                           // handled, not checked
      seen.count({.alerts = 1});                                     // a mailbox it could not read
      seen.count({.checked = -5, .alerts = -5});                     // nothing
      {
        const SeenStore::Group group(seen);
        seen.mark_done("d", "src", "4", {.checked = 1});
        // Pending inside the group: not on disk, so not among the counts yet.
        EXPECT_EQ(seen.counts().checked, 2);
      }
      EXPECT_EQ(seen.counts().checked, 3);
      EXPECT_EQ(seen.counts().alerts, 2);
      epoch = seen.counts().epoch;
      EXPECT_EQ(epoch.size(), 16u);
    }
    EXPECT_EQ(fs::exists(dir.path() / "seen.json.journal"), old_keys > 0);
    const SeenStore again(file);
    EXPECT_EQ(again.counts().epoch, epoch);
    EXPECT_EQ(again.counts().checked, 3);
    EXPECT_EQ(again.counts().alerts, 2);

    // A torn last journal line loses its mark and its count together.
    if (old_keys > 0) {
      util::append_durable(again.journal_path(), R"({"id": "e", "checked": 1, "ale)");
      const SeenStore torn(file);
      EXPECT_FALSE(torn.has("e"));
      EXPECT_EQ(torn.counts().checked, 3);
    }
  }
  const std::vector<std::pair<const char*, std::string>> odd = {
      {"no epoch", R"({"ids": ["a"], "counts": {"checked": 4, "alerts": 1}})"},
      {"epoch a number", R"({"ids": ["a"], "counts": {"epoch": 7, "checked": 4}})"},
      {"counts a list", R"({"ids": ["a"], "counts": [4, 1]})"},
  };
  for (const auto& [what, text] : odd) {
    TempDir dir;
    util::write_file_atomic(dir.path() / "seen.json", text);
    const SeenStore seen(dir.path() / "seen.json");
    EXPECT_TRUE(seen.has("a")) << what;
    EXPECT_EQ(seen.counts().checked, 0) << what;
    EXPECT_FALSE(seen.counts().epoch.empty()) << what;
  }
  // Numbers out of reach are held within bounds, never overflowed by counting on.
  for (const char* count : {"-3", "18446744073709551615", "9223372036854775807", "2.5"}) {
    TempDir dir;
    util::write_file_atomic(
        dir.path() / "seen.json",
        std::string(R"({"ids": [], "counts": {"epoch": "e", "checked": )") + count + "}}");
    SeenStore seen(dir.path() / "seen.json");
    seen.mark_done("x", "", "", {.checked = 1});
    EXPECT_GE(seen.counts().checked, 1) << count;
  }
  // A damaged file: the store goes on from what proves the marks, counting in a new epoch.
  TempDir dir;
  const fs::path file = dir.path() / "seen.json";
  std::string before;
  {
    SeenStore seen(file);
    seen.mark_done("a", "", "", {.checked = 1});
    seen.mark_done("b", "", "", {.checked = 1});  // seen.json.previous now holds "a"
    before = seen.counts().epoch;
  }
  util::write_file_atomic(file, "{torn");
  const SeenStore recovered(file);
  EXPECT_FALSE(recovered.damaged_copy().empty());
  EXPECT_TRUE(recovered.has("a"));  // from its previous copy
  EXPECT_NE(recovered.counts().epoch, before);
  EXPECT_EQ(recovered.counts().checked, 0);
}

}  // namespace
}  // namespace orvane::agent
