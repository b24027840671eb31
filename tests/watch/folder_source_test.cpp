// The folder source: which .eml files it offers, in what order, under which key.
#include "agent/watch/folder_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/watch/seen.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// The name part of a file's key: its resolved path.
std::string name_of(const fs::path& file) { return "folder:" + fs::canonical(file).string(); }

std::string key_of(const fs::path& file, std::string_view bytes) {
  return name_of(file) + "|sha256:" + util::hex_encode(sha256_digest(bytes));
}

TEST(FolderSource, OffersEmlFilesInNameOrderUntilTheyAreSeen) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  util::write_file_atomic(inbox / "b.eml", "Subject: second\r\n\r\nB\r\n");
  util::write_file_atomic(inbox / "a.eml", std::string("Subject: first\r\n\r\n\x00\xff", 19));
  util::write_file_atomic(inbox / "notes.txt", "not mail");
  util::write_file_atomic(inbox / "upper.EML.bak", "not mail");
  util::write_file_atomic(inbox / "nested" / "c.eml", "Subject: deeper\r\n\r\n");
  fs::create_directory(inbox / "folder.eml");  // a folder, not a message

  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  const std::vector<FetchedMail> mails = source.poll(seen);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].key,
            key_of(inbox / "a.eml", std::string("Subject: first\r\n\r\n\x00\xff", 19)));
  EXPECT_EQ(mails[0].subject, "a.eml");
  EXPECT_EQ(mails[0].raw, std::string("Subject: first\r\n\r\n\x00\xff", 19));  // bytes untouched
  EXPECT_EQ(mails[1].key, key_of(inbox / "b.eml", "Subject: second\r\n\r\nB\r\n"));
  EXPECT_EQ(mails[1].key, FolderSource::key_for(inbox / "b.eml"));
  EXPECT_EQ(mails[1].subject, "b.eml");
  EXPECT_EQ(mails[1].raw, "Subject: second\r\n\r\nB\r\n");
  EXPECT_TRUE(mails[0].key.starts_with("folder:/"));

  // Polling marks nothing; the watch pass does.
  EXPECT_EQ(source.poll(seen).size(), 2u);
  for (const FetchedMail& mail : mails) seen.add(mail.key);
  EXPECT_TRUE(source.poll(seen).empty());
}

TEST(FolderSource, OneFileReachedThroughLinksHasOneKey) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  util::write_file_atomic(real / "a.eml", "Subject: x\r\n\r\n");
  fs::create_directory_symlink(real, dir.path() / "linked");
  SeenStore seen(dir.path() / "seen.json");

  const auto direct = FolderSource(real).poll(seen);
  const auto via_link = FolderSource(dir.path() / "linked").poll(seen);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(via_link.size(), 1u);
  EXPECT_EQ(direct[0].key, via_link[0].key);
  EXPECT_EQ(direct[0].key, key_of(real / "a.eml", "Subject: x\r\n\r\n"));

  // A relative folder name still gives absolute keys.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto relative = FolderSource("linked").poll(seen);
  fs::current_path(previous);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].key, direct[0].key);

  // A second name for the same file inside the folder is offered once, and is seen with it.
  fs::create_symlink(real / "a.eml", real / "z-alias.eml");
  const auto both = FolderSource(real).poll(seen);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].subject, "a.eml");
  seen.add(both[0].key);
  EXPECT_TRUE(FolderSource(real).poll(seen).empty());
}

// A file is keyed by what it holds as well as its name: one overwritten in place (even keeping
// its size and time stamp) or replaced under the same name after its check is checked again.
TEST(FolderSource, ChangedContentOrANewNameIsCheckedAgain) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  util::write_file_atomic(inbox / "a.eml", "Subject: one\r\n\r\nharmless");
  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  const auto checked = [&] {
    std::vector<std::string> bodies;
    for (const FetchedMail& mail : source.poll(seen)) {
      bodies.push_back(mail.raw);
      seen.add(mail.key);
    }
    return bodies;
  };
  ASSERT_EQ(checked().size(), 1u);
  EXPECT_TRUE(checked().empty());

  // Replaced under the same name.
  util::write_file_atomic(inbox / "a.eml", "Subject: two\r\n\r\nnew bank details");
  EXPECT_EQ(checked(), std::vector<std::string>{"Subject: two\r\n\r\nnew bank details"});

  // Overwritten in place with bytes of the same length, its modification time set back.
  const auto before = fs::last_write_time(inbox / "a.eml");
  {
    std::fstream out(inbox / "a.eml", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(20);
    out << "EVIL";
  }
  fs::last_write_time(inbox / "a.eml", before);
  EXPECT_EQ(checked(), std::vector<std::string>{"Subject: two\r\n\r\nnew EVIL details"});

  fs::rename(inbox / "a.eml", inbox / "moved.eml");
  EXPECT_EQ(checked().size(), 1u);
  EXPECT_TRUE(checked().empty());

  // A key stored before keys carried the content counts once, for what the file holds now.
  util::write_file_atomic(inbox / "old.eml", "Subject: old\r\n\r\n");
  SeenStore upgraded(dir.path() / "upgraded.json");
  upgraded.add(name_of(inbox / "old.eml"));
  const auto first = source.poll(upgraded);
  ASSERT_EQ(first.size(), 2u);
  for (const FetchedMail& mail : first) {
    EXPECT_EQ(mail.already_handled, mail.subject == "old.eml") << mail.subject;
    upgraded.mark_done(mail.key);
  }
  util::write_file_atomic(inbox / "old.eml", "Subject: swapped\r\n\r\n");
  const auto swapped = source.poll(upgraded);
  ASSERT_EQ(swapped.size(), 1u);
  EXPECT_FALSE(swapped[0].already_handled);
  EXPECT_EQ(swapped[0].raw, "Subject: swapped\r\n\r\n");
}

// Anything in the folder that is not a regular file of it is never read (nor opened, for a
// FIFO), and one that cannot be read is named once, never stopping the other files.
TEST(FolderSource, OnlyRegularFilesOfTheFolderAreReadAndTheRestAreNamedOnce) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  const fs::path outside = dir.path() / "private";
  util::write_file_atomic(outside / "secret.eml", "Subject: another user's\r\n\r\n");
  util::write_file_atomic(inbox / "a-first.eml", "Subject: first\r\n\r\n");
  util::write_file_atomic(inbox / "z-last.eml", "Subject: last\r\n\r\n");
  ASSERT_EQ(::mkfifo((inbox / "fifo.eml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", inbox / "zero.eml");
  fs::create_symlink(dir.path() / "gone.eml", inbox / "dangling.eml");
  fs::create_symlink(inbox / "loop-b.eml", inbox / "loop-a.eml");
  fs::create_symlink(inbox / "loop-a.eml", inbox / "loop-b.eml");
  fs::create_symlink(outside / "secret.eml", inbox / "out.eml");
  {
    // 200 MB, sparse: the cap is known from the size, before a byte is read.
    std::ofstream big(inbox / "big.eml", std::ios::binary);
    big.seekp(200l * 1024 * 1024 - 1);
    big.put('x');
  }
  const fs::path unreadable = inbox / "locked.eml";
  util::write_file_atomic(unreadable, "Subject: locked\r\n\r\n");
  fs::permissions(unreadable, fs::perms::none);
  const bool can_lock = ::access(unreadable.c_str(), R_OK) != 0;  // not when running as root

  struct Row {
    const char* name;
    const char* reason;  // empty: read and handed over
  };
  const std::vector<Row> rows = {
      {"a-first.eml", ""},
      {"big.eml", "too large to check (200.0 MB, over the 50.0 MB limit)"},
      {"dangling.eml", "it is a link that leads nowhere"},
      {"fifo.eml", "it is a FIFO, a device or a socket, not a regular file"},
      {"locked.eml", can_lock ? "the file could not be read (Permission denied)" : ""},
      {"loop-a.eml", "it is a link that leads nowhere (or round in a loop)"},
      {"loop-b.eml", "it is a link that leads nowhere (or round in a loop)"},
      {"out.eml", "it is a link to something outside the watched folder"},
      {"z-last.eml", ""},
      {"zero.eml", "it is a link to something outside the watched folder"},
  };
  SeenStore seen(dir.path() / "seen.json");
  const auto mails = FolderSource(inbox).poll(seen);
  ASSERT_EQ(mails.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(mails[i].subject, rows[i].name);
    EXPECT_FALSE(mails[i].already_handled);
    if (*rows[i].reason == '\0') {
      EXPECT_TRUE(mails[i].not_checked.empty()) << mails[i].not_checked;
      EXPECT_FALSE(mails[i].raw.empty());
    } else {
      EXPECT_THAT(mails[i].not_checked, ::testing::HasSubstr(rows[i].reason));
      EXPECT_TRUE(mails[i].raw.empty()) << "nothing of it is read";
    }
    EXPECT_EQ(mails[i].raw.find("another user's"), std::string::npos);
    seen.mark_done(mails[i].key);
  }
  EXPECT_TRUE(FolderSource(inbox).poll(seen).empty()) << "each is named once";
  EXPECT_TRUE(FolderSource::still_there(mails[2].key)) << "a dangling link's key is kept";

  // Once it is a regular file of the folder, it is read.
  fs::remove(inbox / "out.eml");
  util::write_file_atomic(inbox / "out.eml", "Subject: now a file\r\n\r\n");
  const auto now = FolderSource(inbox).poll(seen);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].raw, "Subject: now a file\r\n\r\n");
  fs::permissions(unreadable, fs::perms::owner_all);
}

TEST(FolderSource, AMissingFolderIsQuiet) {
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  EXPECT_TRUE(FolderSource(dir.path() / "nowhere").poll(seen).empty());
  util::write_file_atomic(dir.path() / "plain-file", "x");
  EXPECT_TRUE(FolderSource(dir.path() / "plain-file").poll(seen).empty());
}

// Each pass loads seen.json afresh, so a key must read back exactly as it was written, whatever
// bytes the file name holds: else the file is checked, and warned about, every minute.
TEST(FolderSource, AnyFileNameIsOfferedOnceAcrossPassesThatReloadTheStore) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  const std::string latin1_name = "Rechnung-M\xfcller.eml";  // not UTF-8
  util::write_file_atomic(inbox / latin1_name, "Subject: a\r\n\r\nbody\r\n");
  util::write_file_atomic(inbox / "caf\xc3\xa9.eml", "Subject: b\r\n\r\nbody\r\n");

  int offered = 0;
  for (int pass = 0; pass < 3; ++pass) {
    // A new store per pass knows only what mark_done put on disk. Were the keys changed by the
    // round trip, both files would come back each time: 2 x 3 passes = 6.
    SeenStore seen(dir.path() / "seen.json");
    for (const FetchedMail& mail : FolderSource(inbox).poll(seen)) {
      ++offered;
      seen.mark_done(mail.key);
    }
  }
  EXPECT_EQ(offered, 2);
  const SeenStore reloaded(dir.path() / "seen.json");
  EXPECT_EQ(reloaded.ids().size(), 2u);
}

TEST(FolderSource, FilesBeyondTheBatchWaitAndDotFilesAreLeftForLater) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  for (std::size_t n = 0; n < FolderSource::MAX_FILES_PER_POLL + 3; ++n) {
    util::write_file_atomic(inbox / ("m" + std::to_string(1000 + n) + ".eml"),
                            "Subject: x\r\n\r\n");
  }
  util::write_file_atomic(inbox / ".being-written.eml", "Subject: x\r\n");
  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  auto first = source.poll(seen);
  EXPECT_EQ(first.size(), FolderSource::MAX_FILES_PER_POLL);
  EXPECT_EQ(source.waiting(), 3u);
  for (const auto& mail : first) seen.mark_done(mail.key);
  EXPECT_EQ(source.poll(seen).size(), 3u);
  EXPECT_EQ(source.waiting(), 0u);

  // Two large files (each under the cap, sparse) together over a poll's bytes: one at a time.
  const fs::path large = dir.path() / "large";
  for (const char* name : {"a.eml", "b.eml"}) {
    fs::create_directories(large);
    std::ofstream out(large / name, std::ios::binary);
    out << "Subject: scan\r\n\r\n";
    out.seekp(40l * 1024 * 1024);
    out.put('x');
  }
  const FolderSource big(large);
  for (const char* name : {"a.eml", "b.eml"}) {
    const auto one = big.poll(seen);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].subject, name);
    EXPECT_EQ(big.waiting(), name == std::string("a.eml") ? 1u : 0u);
    seen.mark_done(one[0].key);
  }
}

}  // namespace
}  // namespace orvane::agent
