// The seen store: the key cap, when it writes, what a damaged file gives, and the exact file.
#include "agent/watch/seen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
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

TEST(SeenStore, AFailedWriteReachesTheCaller) {
  TempDir dir;
  util::write_file_atomic(dir.path() / "not-a-folder", "x");
  SeenStore seen(dir.path() / "not-a-folder" / "seen.json");
  EXPECT_THROW(seen.add("k"), util::FileError);
  EXPECT_THROW(seen.set_cursor("c", "1"), util::FileError);
}

}  // namespace
}  // namespace orvane::agent
