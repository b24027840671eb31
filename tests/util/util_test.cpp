// Sharp edges of the small shared helpers: atomic replace, owner-only creation, time forms,
// encodings and the environment facade.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/markup.hpp"
#include "agent/util/state_file.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent::util {
namespace {

// Checks the small helpers by their visible results: file writes against real files in a temporary
// folder of each test's own, and text conversions against fixed expected strings. The file tests
// look at both the target and what is left beside it, since a replace goes through a staging file
// that must be gone afterwards. The environment test works on this process's own variables and
// compares what the process can read with what a child would be given.
TEST(Files, AtomicReplaceLeavesNoStagingFileAndKeepsOldContentOnFailure) {
  TempDir dir;
  const fs::path target = dir.path() / "seen.json";
  write_file_atomic(target, "one");
  write_file_atomic(target, "two");
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(staging_files_in(dir.path()), 0);

  // The staging file cannot be created (its name is taken by a folder): the target is untouched.
  fs::create_directory(dir.path() / "seen.tmp");
  // Passing the staging path is what lets the test block it beforehand; default names differ from
  // call to call, so none could be occupied in advance.
  EXPECT_THROW(write_file_atomic(target, "three",
                                 {.owner_only = false, .tmp_path = dir.path() / "seen.tmp"}),
               FileError);
  EXPECT_EQ(read_file(target), "two");
}

TEST(Files, ConcurrentWritersOfOneFileNeverShareAStagingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "seen.json";
  // Same target, two calls, two names: with a shared name one writer could rename or overwrite
  // another's half-written staging file.
  EXPECT_NE(default_tmp_path(target), default_tmp_path(target));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    // `w` is copied because the loop changes it while the thread runs. FileError is caught inside
    // the thread, as an exception leaving a thread's function ends the whole process.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        try {
          // Each writer has its own letter, 'a' for 0 up to 'd' for 3, so mixed content would
          // show.
          write_file_atomic(target, std::string(100, static_cast<char>('a' + w)));
        } catch (const FileError&) {
          ++failures;
        }
      }
    });
  }
  // The counter and the target are final only after every join.
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = read_file(target);
  // `at(0)` takes the letter of whichever writer came last, and throws on an empty file.
  EXPECT_EQ(last, std::string(100, last.at(0)));  // one writer's content whole, never a mix
  EXPECT_EQ(staging_files_in(dir.path()), 0);
}

TEST(Files, OwnerOnlyFileIsNeverWiderThan0600EvenWithAStaleStagingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "api.token.secret";
  // A staging file left by a crash, readable by everyone, must not lend its mode to the secret.
  const fs::path stale = dir.path() / "api.token.tmp";
  write_file_atomic(stale, "stale");
  ::chmod(stale.c_str(), 0644);
  write_file_atomic(target, "s3cret", {.owner_only = true, .tmp_path = stale});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(read_file(target), "s3cret");
}

TEST(Files, AppendLineCreatesFolderAndMissingFileReadsAsNothing) {
  TempDir dir;
  const fs::path log = dir.path() / "deep" / "desktop.log";
  // "deep" does not exist yet, so the first append has to make it.
  append_line(log, "a");
  append_line(log, "b");
  EXPECT_EQ(read_file(log), "a\nb\n");
  EXPECT_FALSE(read_file_if_exists(dir.path() / "missing").has_value());
  EXPECT_THROW(read_file(dir.path() / "missing"), FileError);
}

TEST(Clock, FormsOfUtcTime) {
  const TimePoint t = from_unix_seconds(1772355907);  // 2026-03-01T09:05:07Z
  EXPECT_EQ(format_utc_z(t), "2026-03-01T09:05:07Z");
  EXPECT_EQ(format_utc_compact(t), "20260301T090507Z");
  EXPECT_EQ(format_rfc5322(t), "Sun, 01 Mar 2026 09:05:07 +0000");
  EXPECT_EQ(format_utc_offset(t), "2026-03-01T09:05:07+00:00");
  // 1500 microseconds print as six digits, .001500; a whole second prints no fraction.
  EXPECT_EQ(format_utc_offset(t + std::chrono::microseconds(1500)),
            "2026-03-01T09:05:07.001500+00:00");
  // The Fernet vectors give their time with a -07:00 offset.
  EXPECT_EQ(to_unix_seconds(*parse_rfc3339("1985-10-26T01:20:00-07:00")), 499162800);
  EXPECT_EQ(parse_rfc3339("2026-03-01T09:05:07.25Z"), t + std::chrono::milliseconds(250));
  EXPECT_FALSE(parse_rfc3339("2026-03-01 09:05:07").has_value());
  EXPECT_FALSE(parse_rfc3339("2026-13-01T09:05:07Z").has_value());
}

TEST(Encoding, Base64RoundTripsAndRejectsMalformedText) {
  // The explicit length is needed because the first byte is NUL, which would end a C string at
  // once.
  const std::string bytes("\x00\xff\xfe\x01zz", 6);
  // Lengths 0 to 6 cover each remainder by 3, so no padding, one '=' and two.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
    EXPECT_EQ(base64url_decode(base64url_encode(part)), part) << n;
  }
  // The bits regroup as 62, 63, 60: the first two are where the alphabets differ, '+' and '/'
  // against '-' and '_'.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8=");
  EXPECT_EQ(base64url_unpadded("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_unpadded("\xfb"), "-w");
  EXPECT_EQ(base64url_unpadded(""), "");
  // In turn: a length not divisible by four, a foreign character, too much padding, a line break
  // inside.
  for (const char* bad : {"abc", "ab!d", "a===", "ab\ncd=="}) {
    EXPECT_THROW(base64_decode(bad), EncodingError) << bad;
  }
  EXPECT_THROW(base64url_decode("+/8="), EncodingError);
}

TEST(Encoding, HexPercentAndForm) {
  EXPECT_EQ(hex_encode("\x01\xab"), "01ab");
  EXPECT_EQ(hex_decode("01AB"), "\x01\xab");
  EXPECT_THROW(hex_decode("0g"), EncodingError);
  EXPECT_EQ(percent_encode("a b/c@d\xc3\xa9"), "a%20b/c%40d%C3%A9");
  // The second argument names the characters left as they are; emptied, it no longer spares the
  // slash.
  EXPECT_EQ(percent_encode("a/b", ""), "a%2Fb");
  EXPECT_EQ(form_encode({{"sender", "a b@x.com"}, {"k", "1&2"}}), "sender=a+b%40x.com&k=1%262");
}

TEST(Encoding, MarkupEscapesElementTextAndAttributes) {
  EXPECT_EQ(markup_escape("R&D <\"new\"> 'x'"), "R&amp;D &lt;\"new\"&gt; 'x'");
  EXPECT_EQ(markup_escape("R&D <\"new\"> 'x'", true),
            "R&amp;D &lt;&quot;new&quot;&gt; &#39;x&#39;");
  EXPECT_EQ(markup_escape("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(Env, SecretVariablesStayOutOfChildEnvironments) {
  set_env("ORVANE_TEST_PLAIN", "visible");
  set_secret_env("ORVANE_TEST_SECRET", "hidden");
  set_env("ORVANE_IMAP_PASSWORD", "pw");  // one of the fixed secret names
  EXPECT_EQ(get_env_or_empty("ORVANE_TEST_SECRET"), "hidden");
  const auto child = child_environment();
  auto has = [&](const std::string& prefix) {
    for (const auto& e : child) {
      // `rfind` from position 0 can match only at the start, so this is a prefix test.
      if (e.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("ORVANE_TEST_PLAIN=visible"));
  // Ending the prefix at '=' catches the variable whatever its value.
  EXPECT_FALSE(has("ORVANE_TEST_SECRET="));
  EXPECT_FALSE(has("ORVANE_IMAP_PASSWORD="));
  unset_env("ORVANE_TEST_PLAIN");
  EXPECT_FALSE(get_env("ORVANE_TEST_PLAIN").has_value());
}

}  // namespace
}  // namespace orvane::agent::util
