// The folder source: which .eml files it offers, in what order, under which key.
#include "agent/watch/folder_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/util/files.hpp"
#include "agent/watch/seen.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Drives FolderSource over real files in a temporary directory and checks what a poll offers. A
// test writes files, polls with a SeenStore, records the returned keys in that store and polls
// again, so the store carries what was handled from one poll to the next. Expected keys are worked
// out here as "folder:" plus the canonical path; fs::canonical throws for a path that does not
// exist, so a file must be written before its key is computed.
std::string key_of(const fs::path& file) { return "folder:" + fs::canonical(file).string(); }

TEST(FolderSource, OffersEmlFilesInNameOrderUntilTheyAreSeen) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  // b.eml is written before a.eml, so the order expected below cannot simply be the order of
  // creation.
  util::write_file_atomic(inbox / "b.eml", "Subject: second\r\n\r\nB\r\n");
  util::write_file_atomic(inbox / "a.eml", std::string("Subject: first\r\n\r\n\x00\xff", 19));
  util::write_file_atomic(inbox / "notes.txt", "not mail");
  util::write_file_atomic(inbox / "upper.EML.bak", "not mail");
  util::write_file_atomic(inbox / "nested" / "c.eml", "Subject: deeper\r\n\r\n");
  fs::create_directory(inbox / "folder.eml");  // a folder, not a message

  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  const std::vector<FetchedMail> mails = source.poll(seen);
  // Only a.eml and b.eml count: notes.txt and upper.EML.bak end in other extensions, c.eml lies
  // one level down, and folder.eml has the right name but is a directory.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].key, key_of(inbox / "a.eml"));
  EXPECT_EQ(mails[0].subject, "a.eml");
  EXPECT_EQ(mails[0].raw, std::string("Subject: first\r\n\r\n\x00\xff", 19));  // bytes untouched
  EXPECT_EQ(mails[1].key, key_of(inbox / "b.eml"));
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
  // linked/a.eml and real/a.eml resolve to one canonical path; a key made from the path as given
  // would differ, and the mail would be handled twice.
  const auto via_link = FolderSource(dir.path() / "linked").poll(seen);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(via_link.size(), 1u);
  EXPECT_EQ(direct[0].key, via_link[0].key);
  EXPECT_EQ(direct[0].key, "folder:" + fs::canonical(real / "a.eml").string());

  // A relative folder name still gives absolute keys.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto relative = FolderSource("linked").poll(seen);
  // The working directory belongs to the whole process, so it goes back before the ASSERT below,
  // which leaves the test on failure.
  fs::current_path(previous);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].key, direct[0].key);

  // A second name for the same file inside the folder is offered once, and is seen with it.
  fs::create_symlink(real / "a.eml", real / "z-alias.eml");
  const auto both = FolderSource(real).poll(seen);
  // z-alias.eml resolves to a.eml's key, so a poll must drop duplicates within its own batch,
  // before the store knows the key; the name that sorts first supplies the subject.
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].subject, "a.eml");
  seen.add(both[0].key);
  EXPECT_TRUE(FolderSource(real).poll(seen).empty());
}

TEST(FolderSource, ChangedContentIsNotOfferedAgainButARenamedFileIs) {
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  util::write_file_atomic(inbox / "a.eml", "Subject: one\r\n\r\n");
  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  for (const FetchedMail& mail : source.poll(seen)) seen.add(mail.key);

  util::write_file_atomic(inbox / "a.eml", "Subject: two\r\n\r\nchanged");
  EXPECT_TRUE(source.poll(seen).empty());

  fs::rename(inbox / "a.eml", inbox / "moved.eml");
  // moved.eml has a new canonical path and so an unseen key; the bytes are read at this poll,
  // hence the second version.
  const auto again = source.poll(seen);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].subject, "moved.eml");
  EXPECT_EQ(again[0].raw, "Subject: two\r\n\r\nchanged");
}

TEST(FolderSource, MissingFolderIsQuietButAnUnreadableMessageFailsThePoll) {
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  EXPECT_TRUE(FolderSource(dir.path() / "nowhere").poll(seen).empty());

  util::write_file_atomic(dir.path() / "plain-file", "x");
  EXPECT_TRUE(FolderSource(dir.path() / "plain-file").poll(seen).empty());

  const fs::path inbox = dir.path() / "inbox";
  util::write_file_atomic(inbox / "a.eml", "Subject: ok\r\n\r\n");
  fs::create_symlink(dir.path() / "gone.eml", inbox / "b.eml");  // dangling
  // a.eml is readable, yet the poll throws instead of returning it alone: the dangling b.eml
  // counts as a message that could not be read, not as an absent one.
  EXPECT_THROW(FolderSource(inbox).poll(seen), util::FileError);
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
    // Starting at 1000 keeps the numbers equally wide, so name order matches the order of n.
    util::write_file_atomic(inbox / ("m" + std::to_string(1000 + n) + ".eml"),
                            "Subject: x\r\n\r\n");
  }
  util::write_file_atomic(inbox / ".being-written.eml", "Subject: x\r\n");
  SeenStore seen(dir.path() / "seen.json");
  const FolderSource source(inbox);
  auto first = source.poll(seen);
  EXPECT_EQ(first.size(), FolderSource::MAX_FILES_PER_POLL);
  // The three files over the limit are counted; the dot file is not, or this would be 4.
  EXPECT_EQ(source.waiting(), 3u);
  for (const auto& mail : first) seen.mark_done(mail.key);
  EXPECT_EQ(source.poll(seen).size(), 3u);
  EXPECT_EQ(source.waiting(), 0u);
}

}  // namespace
}  // namespace orvane::agent
