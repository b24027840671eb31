// State files on Windows: a file is replaced while others read it (the watch, the window, the
// stand-in and `--history` share the state folder), and a name may be any Unicode text.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "agent/util/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/file_lock.hpp"
#include "agent/util/state_file.hpp"
#include "windows/temp_folder.hpp"

namespace orvane::agent::util {
namespace {

namespace fs = std::filesystem;

std::string version_text(int n) { return "{\"version\": " + std::to_string(n) + "}\n"; }

int staging_files(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".tmp") ++count;
  return count;
}

// What the issue in the field was: a writer replacing a file while readers read it, each side
// failing now and then ("Access denied" on the replace, "Cannot read" on the open).
TEST(WindowsFiles, ReplacesWhileOthersReadAndNoReadSeesAHalfFile) {
  const test::TempFolder dir;
  const fs::path file = dir.path() / "warning-history.json";
  write_file_atomic(file, version_text(0));
  constexpr int kVersions = 200;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> read_failures;
  std::set<std::string> unexpected;
  std::mutex seen;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // At least a few reads each, however fast the writer is.
      for (int i = 0; !done.load() || i < 20; ++i) {
        try {
          const std::string text = read_file(file);
          const auto tail = read_file_tail(file, 4);
          ++reads;
          if (text.rfind("{\"version\": ", 0) != 0 || !tail || tail->back() != '\n') {
            const std::lock_guard lock(seen);
            unexpected.insert(text);
          }
        } catch (const FileError& error) {
          const std::lock_guard lock(seen);
          read_failures.push_back(error.what());
        }
      }
    });
  }
  std::vector<std::string> write_failures;
  for (int n = 1; n <= kVersions; ++n) {
    try {
      write_file_atomic(file, version_text(n));
    } catch (const FileError& error) {
      write_failures.push_back(error.what());
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(write_failures.empty())
      << write_failures.size() << " replaces failed, first: " << write_failures.front();
  EXPECT_TRUE(read_failures.empty())
      << read_failures.size() << " reads failed, first: " << read_failures.front();
  EXPECT_TRUE(unexpected.empty()) << "a read saw: " << *unexpected.begin();
  EXPECT_GE(reads.load(), 60);
  EXPECT_EQ(read_file(file), version_text(kVersions));
  EXPECT_EQ(staging_files(dir.path()), 0);
}

// A reader in the way of a replace: one of ours (all sharing) or another program's (no delete
// sharing). Released while the writer is on its way (its staging file is there, so it is at or
// about to reach the replace), the replace must get through; held, it fails with the file named,
// the old content kept and no staging file left.
TEST(WindowsFiles, AReplaceWaitsForAReaderAndFailsCleanlyWhenItStays) {
  struct Case {
    const char* name;
    DWORD share;
  };
  for (const Case& c : {Case{"ours", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                        Case{"foreign", FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(c.name);
    const test::TempFolder dir;
    const fs::path file = dir.path() / "totals.json";
    write_file_atomic(file, "old");
    const HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread writer([&] { EXPECT_NO_THROW(write_file_atomic(file, "new")); });
    while (staging_files(dir.path()) == 0) std::this_thread::yield();
    CloseHandle(reader);
    writer.join();
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(staging_files(dir.path()), 0);
  }

  const test::TempFolder dir;
  const fs::path file = dir.path() / "totals.json";
  write_file_atomic(file, "old");
  const HANDLE foreign = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
  try {
    write_file_atomic(file, "new");
    ADD_FAILURE() << "the replace went through a handle without delete sharing";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("totals.json"), std::string::npos) << error.what();
  }
  CloseHandle(foreign);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(staging_files(dir.path()), 0);
}

// Appends share delete too: a log being written is still replaced and read.
TEST(WindowsFiles, AppendedFilesCanBeReplacedAndRead) {
  const test::TempFolder dir;
  const fs::path log = dir.path() / "desktop.log";
  append_line(log, "one");
  append_durable(log, "two\n");
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_EQ(read_file_tail(log, 4), "two\n");
  EXPECT_NO_THROW(write_file_atomic(log, "rotated\n"));
  append_line(log, "three");
  EXPECT_EQ(read_file(log), "rotated\nthree\n");
}

// One holder at a time, across handles as across processes.
TEST(WindowsFiles, TheFileLockHasOneHolder) {
  const test::TempFolder dir;
  const fs::path path = dir.path() / "watch.lock";
  auto first = lock_file(path, {.wait = false});
  ASSERT_TRUE(first);
  EXPECT_FALSE(lock_file(path, {.wait = false}));
  first.reset();
  EXPECT_TRUE(lock_file(path, {.wait = false}));
}

// Names in any script, emoji included, read and written through the wide API.
TEST(WindowsFiles, UnicodeNamesRoundTrip) {
  const test::TempFolder dir;
  for (const char8_t* name : {u8"Überweisung.eml", u8"счёт №7.json", u8"請求書.txt",
                              u8"💸 invoice.eml", u8"a b;c,d'e.json"}) {
    const fs::path file = dir.path() / fs::path(name);
    SCOPED_TRACE(std::string(name, name + std::char_traits<char8_t>::length(name)));
    write_file_atomic(file, "content");
    append_line(file, "more");
    EXPECT_EQ(read_file(file), "content\nmore\n");
    const RegularFile regular = read_regular_file(file, 1024);
    EXPECT_EQ(regular.status, RegularFile::Status::read);
    EXPECT_EQ(stamp_of(file).kind, FileStamp::Kind::regular);
  }
}

}  // namespace
}  // namespace orvane::agent::util
