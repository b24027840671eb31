// The one door of the state files, as a damaged disk, a crash or another local user leaves
// them: each kind of damage gets one answer (read as damaged, set aside once and told once),
// a link is never read, appended to or written through, and what is written is owner-only.
#include "agent/util/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent::util {
namespace {

// What the one listener heard: file, kept copy, reason, event.
struct Heard {
  fs::path file;
  fs::path kept;
  std::string why;
  std::string event;
};
std::vector<Heard>& heard() {
  static std::vector<Heard> all;
  return all;
}
void listen(const StateSetAside& notice) {
  heard().push_back(
      {notice.file, notice.kept, std::string(notice.why), std::string(notice.options.event)});
}

const TimePoint kMorning = from_unix_seconds(1788168600);  // 2026-08-31T09:30:00Z
constexpr std::string_view kStamp = "20260831T093000Z";

using Status = StateText::Status;

struct DamageCase {
  const char* name;
  // Makes `file` (in `state`, with `outside` a folder beside it) as the case needs.
  std::function<void(const fs::path& file, const fs::path& outside)> make;
  std::uintmax_t cap;
  Status status;             // what read_state_json answers
  bool text_damaged;         // read_state calls it damaged too (its place, not its text)
  const char* reason;        // a piece of its reason ("" for none)
  std::string after_append;  // the file's text after append_line(file, "new"); "": refused
  bool needs_ordinary_user;  // root reads and writes whatever the modes say
};

TEST(StateFileDoor, EachDamageGetsOneAnswer) {
  const std::string deep =
      std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
  const std::vector<DamageCase> cases = {
      {"missing", [](const fs::path&, const fs::path&) {}, MAX_STATE_BYTES, Status::missing, false,
       "", "new\n", false},
      {"a sound file", [](const fs::path& f, const fs::path&) { write_state(f, "{\"a\": 1}\n"); },
       MAX_STATE_BYTES, Status::read, false, "", "{\"a\": 1}\nnew\n", false},
      {"a cut last line",
       [](const fs::path& f, const fs::path&) { write_state(f, "{\"a\": 1}\n{\"b\": "); },
       MAX_STATE_BYTES, Status::damaged, false, "not JSON", "{\"a\": 1}\n{\"b\": \nnew\n", false},
      {"damaged JSON", [](const fs::path& f, const fs::path&) { write_state(f, "{\"a\": tru"); },
       MAX_STATE_BYTES, Status::damaged, false, "not JSON", "{\"a\": tru\nnew\n", false},
      {"JSON nested past the limit",
       [&](const fs::path& f, const fs::path&) { write_state(f, deep); }, MAX_STATE_BYTES,
       Status::damaged, false, "nests deeper", deep + "\nnew\n", false},
      {"a file too big", [](const fs::path& f, const fs::path&) { write_state(f, "[1, 2, 3]"); }, 8,
       Status::damaged, true, "larger than 8 bytes", "[1, 2, 3]\nnew\n", false},
      {"a link to a sound file",
       [](const fs::path& f, const fs::path& out) {
         write_state(out / "victim.json", "{\"secret\": 1}\n");
         fs::create_symlink(out / "victim.json", f);
       },
       MAX_STATE_BYTES, Status::damaged, true, "a link", "", false},
      {"a link to nothing yet",
       [](const fs::path& f, const fs::path& out) { fs::create_symlink(out / "new.json", f); },
       MAX_STATE_BYTES, Status::damaged, true, "a link", "", false},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
       MAX_STATE_BYTES, Status::damaged, true, "not a regular file", "", false},
      {"a FIFO (never waited on)",
       [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       MAX_STATE_BYTES, Status::damaged, true, "not a regular file", "", false},
      {"a file its owner may not read",
       [](const fs::path& f, const fs::path&) {
         write_state(f, "{}");
         fs::permissions(f, fs::perms::none);
       },
       MAX_STATE_BYTES, Status::unreadable, false, "", "", true},
  };
  const bool root = ::geteuid() == 0;
  const FixedClock clock(kMorning);
  set_state_notice(&listen);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_ordinary_user && root) continue;  // the *_as_ordinary_user run has it
    TempDir dir;
    const fs::path state = dir.path() / "state";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(state);
    fs::create_directories(outside);
    const fs::path file = state / "seen.json";
    c.make(file, outside);
    const FileStamp before = stamp_of(file);

    const StateJson got = read_state_json(file, JsonShape::any, c.cap);
    EXPECT_EQ(got.status, c.status) << got.reason;
    EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
    EXPECT_EQ(stamp_of(file), before) << "a read changes nothing";
    // The typed form says the same.
    if (c.text_damaged) {
      EXPECT_EQ(read_state(file, c.cap).status, Status::damaged);
      EXPECT_THROW(read_state_if_exists(file, c.cap), StateFileDamaged);
    } else if (c.status == Status::unreadable) {
      try {
        read_state_if_exists(file, c.cap);
        ADD_FAILURE() << "an unreadable file read";
      } catch (const StateFileDamaged&) {
        ADD_FAILURE() << "an unreadable file is not damaged: it is left for a later try";
      } catch (const FileError&) {
      }
    } else {
      // Damage in the text is the reader's to judge: the bytes come whole.
      const auto bytes = read_state_if_exists(file, c.cap);
      EXPECT_EQ(bytes.has_value(), c.status != Status::missing);
      if (bytes) {
        EXPECT_EQ(*bytes, read_file(file));
      }
    }

    // An append: on a fresh line, and never into anything but a regular file.
    if (!c.after_append.empty()) {
      append_line(file, "new");
      EXPECT_EQ(read_file(file), c.after_append);
    } else if (before.kind == FileStamp::Kind::link) {
      EXPECT_THROW(append_line(file, "new"), LinkRefused);
    } else if (c.status != Status::unreadable) {
      EXPECT_THROW(append_line(file, "new"), FileError);
    }
    EXPECT_EQ(read_file_if_exists(outside / "victim.json").value_or("{\"secret\": 1}\n"),
              "{\"secret\": 1}\n");
    EXPECT_FALSE(fs::exists(outside / "new.json")) << "nothing is made through a link";

    if (c.status != Status::damaged) continue;
    // Damaged: set aside under the stamped name, as itself (a link stays a link), told once.
    heard().clear();
    const FileStamp damaged = stamp_of(file);
    const fs::path kept = set_aside_state(file, got.reason, {.clock = &clock});
    EXPECT_EQ(kept, state / ("seen.json.damaged-" + std::string(kStamp)));
    EXPECT_EQ(stamp_of(kept).kind, damaged.kind);
    EXPECT_EQ(stamp_of(kept).inode, damaged.inode);
    EXPECT_EQ(stamp_of(file).kind, FileStamp::Kind::missing);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].file, file);
    EXPECT_EQ(heard()[0].kept, kept);
    EXPECT_EQ(heard()[0].why, got.reason);
    EXPECT_EQ(heard()[0].event, "state-set-aside");
    // The fresh file is ours and owner-only.
    write_state(file, "{}\n");
    EXPECT_EQ(read_state_json(file).status, Status::read);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  set_state_notice(nullptr);
}

TEST(StateFileDoor, JsonOfTheWrongShapeIsDamage) {
  TempDir dir;
  const fs::path file = dir.path() / "false-alarms.json";
  struct Shape {
    const char* text;
    JsonShape shape;
    Status status;
    const char* reason;
  };
  for (const Shape& c :
       std::vector<Shape>{{"[]", JsonShape::list, Status::read, ""},
                          {"{}", JsonShape::list, Status::damaged, "not a JSON list"},
                          {"[]", JsonShape::object, Status::damaged, "not a JSON object"},
                          {"\"x\"", JsonShape::object, Status::damaged, "object"},
                          {"\"x\"", JsonShape::any, Status::read, ""}}) {
    SCOPED_TRACE(c.text);
    write_state(file, c.text);
    const StateJson got = read_state_json(file, c.shape);
    EXPECT_EQ(got.status, c.status);
    EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
  }
}

TEST(StateFileDoor, SettingAsideKeepsEveryCopyAndTellsWhereAsked) {
  TempDir dir;
  const FixedClock clock(kMorning);
  set_state_notice(&listen);
  heard().clear();
  const fs::path file = dir.path() / "pilot-metrics.json";
  std::vector<fs::path> kept;
  const SetAsideOptions options{
      .mark = "broken", .event = "metrics-reset", .log_dir = dir.path(), .clock = &clock};
  for (const char* text : {"one", "two", "three"}) {
    write_state(file, text);
    kept.push_back(set_aside_state(file, "not JSON", options));
  }
  const std::string name = "pilot-metrics.json.broken-" + std::string(kStamp);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], dir.path() / name);
  EXPECT_EQ(kept[1], dir.path() / (name + "-2"));
  EXPECT_EQ(kept[2], dir.path() / (name + "-3"));
  EXPECT_EQ(read_file(kept[2]), "three");
  ASSERT_EQ(heard().size(), 3u);
  EXPECT_EQ(heard()[2].event, "metrics-reset");

  // Nothing there to move: an error, and nothing told.
  heard().clear();
  EXPECT_THROW(set_aside_state(file, "gone", options), FileError);
  EXPECT_TRUE(heard().empty());
  set_state_notice(nullptr);
}

TEST(StateFileDoor, AReadOnlyFolderRefusesTheWriteAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder; the ordinary-user run checks";
  TempDir dir;
  const fs::path state = dir.path() / "state";
  const fs::path file = state / "stats.json";
  write_state(file, "{\"checked_total\": 3}\n");
  EXPECT_EQ(mode_of(state), 0700u) << "a folder the door makes is owner-only";
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_exec);
  set_state_notice(&listen);
  heard().clear();
  EXPECT_THROW(write_state(file, "{}\n"), FileError);
  EXPECT_THROW(set_aside_state(file, "test"), FileError);
  EXPECT_TRUE(heard().empty()) << "what was not moved is not told as moved";
  // An append to the file that is there needs no new name in the folder.
  append_line(file, "{\"more\": 1}");
  fs::permissions(state, fs::perms::owner_all);
  EXPECT_EQ(read_file(file), "{\"checked_total\": 3}\n{\"more\": 1}\n");
  EXPECT_TRUE(remove_stale_staging(state) == 0) << "no staging file was left behind";
  set_state_notice(nullptr);
}

}  // namespace
}  // namespace orvane::agent::util
