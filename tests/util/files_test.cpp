// State files as a crash, a full disk or another local user leaves them: appends never write
// through a link and always start on a fresh line, folders are owner-only, and only the
// staging files of writers that are gone are swept away.
#include "agent/util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/util/process.hpp"
#include "agent/util/state_file.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent::util {
namespace {

struct Writer {
  const char* name;
  std::function<void(const fs::path&)> write;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"append_line", [](const fs::path& p) { append_line(p, "{\"event\": \"x\"}"); }},
      {"append_durable", [](const fs::path& p) { append_durable(p, "{\"id\": \"x\"}\n"); }},
      {"truncate_file", [](const fs::path& p) { truncate_file(p, 0); }},
  };
  return all;
}

TEST(StateFiles, NoWriterFollowsALinkPlantedInPlaceOfTheFile) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  const fs::path state = dir.path() / "state";
  fs::create_directories(outside);
  fs::create_directories(state);
  for (const Writer& w : writers()) {
    // To a file out of the state folder, and to one that does not exist yet (which the write
    // would create there).
    const fs::path victim = outside / (std::string(w.name) + ".victim");
    write_file_atomic(victim, "precious\n");
    const fs::path missing = outside / (std::string(w.name) + ".new");
    for (const fs::path& target : {victim, missing}) {
      const fs::path link = state / "activity.jsonl";
      fs::remove(link);
      fs::create_symlink(target, link);
      EXPECT_THROW(w.write(link), LinkRefused) << w.name << " through " << target;
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << w.name;
    }
    EXPECT_EQ(read_file(victim), "precious\n") << w.name;
    EXPECT_FALSE(fs::exists(missing)) << w.name;
  }
  // A hard link cannot be told from the file (it is the file), but a folder or a device in the
  // file's place is refused too, rather than written.
  fs::remove(state / "activity.jsonl");
  fs::create_directory(state / "activity.jsonl");
  EXPECT_THROW(append_line(state / "activity.jsonl", "x"), FileError);
  EXPECT_THROW(append_durable(state / "activity.jsonl", "x"), FileError);
}

TEST(StateFiles, AnAppendStartsOnAFreshLine) {
  TempDir dir;
  const fs::path file = dir.path() / "activity.jsonl";
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"", "L\n"},                                    // new or empty: no blank line first
      {"a\n", "a\nL\n"},                              // whole
      {"a\n{\"at\": \"20", "a\n{\"at\": \"20\nL\n"},  // torn by a crash or a full disk
      {"x", "x\nL\n"},
  };
  for (const Case& c : cases) {
    for (const bool durable : {false, true}) {
      fs::remove(file);
      if (!c.before.empty() || durable) write_file_atomic(file, c.before);
      if (durable) {
        append_durable(file, "L\n");
      } else {
        append_line(file, "L");
      }
      EXPECT_EQ(read_file(file), c.after) << c.before << (durable ? " durable" : "");
    }
  }
  fs::remove(file);
  append_durable(dir.path() / "deep" / "index.journal", "L\n");
  EXPECT_EQ(mode_of(dir.path() / "deep" / "index.journal"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "deep"), 0700u);
}

// The appenders keep their descriptor between calls; what happens to the name in between
// decides where the next line goes: always to the file the name stands for now.
TEST(StateFiles, AKeptDescriptorFollowsTheNameNotTheFileItWasOpenedOn) {
  TempDir dir;
  const fs::path file = dir.path() / "smtp-relay.log";
  const fs::path aside = dir.path() / "smtp-relay.log.1";
  const fs::path outside = dir.path() / "outside.txt";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string after;        // the file's text after the second append
    std::string aside_after;  // what the renamed-away file holds then ("" when none)
  };
  const std::vector<Case> cases = {
      {"left alone", [] {}, "first\nsecond\n", ""},
      {"removed", [&] { fs::remove(file); }, "second\n", ""},
      {"renamed away", [&] { fs::rename(file, aside); }, "second\n", "first\n"},
      {"replaced whole (a trim)", [&] { write_file_atomic(file, "kept tail\n"); },
       "kept tail\nsecond\n", ""},
      {"cut in place", [&] { truncate_file(file, 0); }, "second\n", ""},
  };
  for (const Case& c : cases) {
    for (const bool durable : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (durable ? ", durable" : ""));
      fs::remove(file);
      fs::remove(aside);
      const auto append = [&](const std::string& line) {
        if (durable) {
          append_durable(file, line + "\n");
        } else {
          append_line(file, line);
        }
      };
      append("first");
      c.change();
      append("second");
      EXPECT_EQ(read_file(file), c.after);
      EXPECT_EQ(read_file_if_exists(aside).value_or(""), c.aside_after);
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }
  // A link put in place of a file that has a kept descriptor is refused, as at the first open,
  // and neither the link's target nor the file the descriptor is on gets the line.
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    fs::remove(file);
    fs::remove(aside);
    write_file_atomic(outside, "precious\n");
    append_line(file, "first");
    append_durable(file, "first\n");
    fs::rename(file, aside);
    fs::create_symlink(outside, file);
    EXPECT_THROW(w.write(file), LinkRefused);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(read_file(outside), "precious\n");
    EXPECT_EQ(read_file(aside), "first\nfirst\n");
  }
}

// rewrite_durable writes over in place only where no old tail can be left: the file keeps its
// identity then; every other case is a whole replacement. Either way the text is exactly the
// new one and a link is replaced, never written through.
TEST(StateFiles, RewriteInPlaceLeavesExactlyTheNewText) {
  TempDir dir;
  const fs::path file = dir.path() / "state" / "pilot-metrics.json";
  const fs::path outside = dir.path() / "outside.txt";
  const std::string long_text(MAX_IN_PLACE + 10, 'x');
  struct Case {
    const char* what;
    std::function<void()> before;  // what stands at the name before the rewrite
    std::string text;
    bool same_file;  // written over in place: the same inode afterwards
  };
  const std::vector<Case> cases = {
      {"missing (folder too)", [&] { fs::remove_all(file.parent_path()); }, "{\"a\": 1}\n", false},
      {"as long", [&] { write_file_atomic(file, "{\"a\": 1}\n"); }, "{\"a\": 2}\n", true},
      {"longer", [&] { write_file_atomic(file, "{\"a\": 9}\n"); }, "{\"a\": 10}\n", true},
      {"shorter", [&] { write_file_atomic(file, "{\"a\": 10}\n"); }, "{\"a\": 9}\n", false},
      {"over the in-place size", [&] { write_file_atomic(file, "x"); }, long_text, false},
      {"a link",
       [&] {
         fs::remove(file);
         write_file_atomic(outside, "precious\n");
         fs::create_symlink(outside, file);
       },
       "{\"a\": 1}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    const FileStamp before = stamp_of(file);
    rewrite_durable(file, c.text);
    const FileStamp after = stamp_of(file);
    EXPECT_EQ(after.kind, FileStamp::Kind::regular);
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(after.inode == before.inode && before.kind == FileStamp::Kind::regular, c.same_file);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  EXPECT_EQ(read_file(outside), "precious\n");
  // A kept descriptor whose file was renamed away writes to the new file at the name.
  write_file_atomic(file, "{\"a\": 1}\n");
  rewrite_durable(file, "{\"a\": 2}\n");
  fs::rename(file, dir.path() / "aside.json");
  write_file_atomic(file, "{\"b\": 1}\n");
  rewrite_durable(file, "{\"b\": 2}\n");
  EXPECT_EQ(read_file(file), "{\"b\": 2}\n");
  EXPECT_EQ(read_file(dir.path() / "aside.json"), "{\"a\": 2}\n");
}

TEST(StateFiles, PrivateFoldersAreMadeNarrowedAndNeverALink) {
  TempDir dir;
  const mode_t old = ::umask(022);
  const fs::path made = dir.path() / "a" / "records-vault";
  make_private_dir(made);
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(made.parent_path()), 0700u);
  ::chmod(made.c_str(), 0755);
  make_private_dir(made);
  EXPECT_EQ(mode_of(made), 0700u);
  fs::create_directory_symlink(made, dir.path() / "link");
  EXPECT_THROW(make_private_dir(dir.path() / "link"), LinkRefused);
  write_file_atomic(dir.path() / "plain", "x");
  EXPECT_THROW(make_private_dir(dir.path() / "plain"), FileError);
  ::umask(old);
}

TEST(StagingNames, OnlyOurOwnFormIsRecognised) {
  struct Case {
    std::string name;
    bool ours;
    std::optional<long> pid;
  };
  const std::vector<Case> cases = {
      {"seen.json.p4242-0123abcd-7.tmp", true, 4242},
      {"index.json.p1-deadbeef-12345.tmp", true, 1},
      {"seen.json.0123abcd-7.tmp", true, std::nullopt},  // the form before the process was named
      {"seen.tmp", false, std::nullopt},
      {"seen.json.p4242-0123abc-7.tmp", false, std::nullopt},    // token too short
      {"seen.json.p4242-0123abcde-7.tmp", false, std::nullopt},  // too long
      {"seen.json.p4242-0123ABCD-7.tmp", false, std::nullopt},   // upper case: not ours
      {"seen.json.p4242-0123abcd-.tmp", false, std::nullopt},
      {"seen.json.px-0123abcd-7.tmp", false, std::nullopt},
      {".p4242-0123abcd-7.tmp", false, std::nullopt},  // no file of its own
      {".0123abcd-7.tmp", false, std::nullopt},
      {"notes.p4242-0123abcd-7.txt", false, std::nullopt},
      {"a.p99999999999-0123abcd-7.tmp", false, std::nullopt},  // no such process id
  };
  for (const Case& c : cases) {
    const StagingName parsed = parse_staging_name(c.name);
    EXPECT_EQ(parsed.ours, c.ours) << c.name;
    EXPECT_EQ(parsed.pid, c.pid) << c.name;
  }
  // What the writer makes is what the sweep knows.
  const StagingName own = parse_staging_name(default_tmp_path("seen.json").filename().string());
  EXPECT_TRUE(own.ours);
  EXPECT_EQ(own.pid, current_process_id());
}

TEST(StagingNames, TheSweepTakesOnlyStagingFilesOfWritersThatAreGone) {
  TempDir dir;
  const std::string dead = std::to_string(gone_process());
  const std::string live = std::to_string(::getppid());
  struct Left {
    std::string name;
    bool removed;
  };
  const std::vector<Left> left = {
      {"seen.json.p" + dead + "-0123abcd-1.tmp", true},
      {"warning-history.json.p" + dead + "-0123abcd-9.tmp", true},
      {"seen.json.p" + live + "-0123abcd-2.tmp", false},  // another process writing now
      {default_tmp_path(dir.path() / "stats.json").filename().string(), false},  // ours, now
      {"seen.json.0123abcd-3.tmp", false},  // earlier form, fresh: may be a writer's still
      {"seen.tmp", false},
      {"agent.json", false},
  };
  for (const Left& l : left) write_file_atomic(dir.path() / l.name, "x");
  const fs::path old_form = dir.path() / "stats.json.89abcdef-4.tmp";
  write_file_atomic(old_form, "x");
  fs::last_write_time(old_form, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // A link of our form is left (never its target), and so is a folder.
  write_file_atomic(dir.path() / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / ("a.json.p" + dead + "-0123abcd-5.tmp"));
  fs::create_directory(dir.path() / ("b.json.p" + dead + "-0123abcd-6.tmp"));

  EXPECT_EQ(remove_stale_staging(dir.path()), 3u);
  for (const Left& l : left) EXPECT_EQ(fs::exists(dir.path() / l.name), !l.removed) << l.name;
  EXPECT_FALSE(fs::exists(old_form));
  EXPECT_EQ(read_file(dir.path() / "target"), "kept");
  EXPECT_EQ(remove_stale_staging(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace orvane::agent::util
