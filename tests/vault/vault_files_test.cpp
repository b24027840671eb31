// The vault's files as another local user or a killed export would meet them: folders and the
// export owner-only, staging files of killed exports removed, and no link in the vault's place
// ever written through. Root passes every mode check, so these tests check the mode bits
// themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/vault/records_vault.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

FilingDecision money_decision() {
  FilingDecision d;
  d.file = true;
  d.reasons = {"money_or_account"};
  d.money = true;
  return d;
}

std::string message(int n, std::size_t body_bytes = 64) {
  std::string body;
  std::mt19937 random(static_cast<unsigned>(n));
  for (std::size_t i = 0; i < body_bytes; ++i) body += static_cast<char>('a' + random() % 26);
  return "From: Billing <billing@vendor.example>\r\nSubject: Invoice " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@vendor.example>\r\n\r\nbank account " + body +
         "\r\n";
}

bool zip_ok(const fs::path& zip) {
  util::ProcessOptions quiet;
  quiet.capture_output = true;
  return util::run_process({"unzip", "-tqq", zip.string()}, quiet).exit_code == 0;
}

class VaultFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }  // the usual umask: files 0644 by default
  void TearDown() override { ::umask(old_umask_); }

  fs::path root() const { return dir_.path() / "records-vault"; }
  void file(int count, std::size_t body_bytes = 64) {
    RecordsVault vault(dir_.path());
    if (!vault.exists()) vault.create();
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(vault.ingest(message(filed_++, body_bytes), money_decision()));
  }

  TempDir dir_;
  mode_t old_umask_ = 0;
  int filed_ = 0;
};

TEST_F(VaultFiles, FoldersAreOwnerOnlyAndWiderOnesAreNarrowed) {
  file(1);
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / "blobs"), 0700u);
  // Made by an earlier version under the umask.
  ::chmod(root().c_str(), 0755);
  ::chmod((root() / "blobs").c_str(), 0755);
  file(2);
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / "blobs"), 0700u);
}

TEST_F(VaultFiles, NoLinkInTheVaultIsWrittenThrough) {
  file(1);
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  const fs::path target = outside / "victim";
  util::write_file_atomic(target, "precious\n");

  // The journal as a link: the filing is refused, the file it names is untouched, and the
  // refusal is an error the caller gets.
  fs::remove(root() / "index.journal");
  fs::create_symlink(target, root() / "index.journal");
  RecordsVault vault(dir_.path());
  EXPECT_THROW(vault.ingest(message(50), money_decision()), util::LinkRefused);
  EXPECT_EQ(util::read_file(target), "precious\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root() / "index.journal")));
  fs::remove(root() / "index.journal");

  // The blobs folder, then the vault folder itself, as a link out of the state folder.
  fs::rename(root() / "blobs", dir_.path() / "blobs-moved");
  fs::create_directory_symlink(outside, root() / "blobs");
  EXPECT_THROW(RecordsVault(dir_.path()).ingest(message(51), money_decision()), util::LinkRefused);
  fs::remove(root() / "blobs");
  fs::rename(dir_.path() / "blobs-moved", root() / "blobs");

  fs::rename(root(), dir_.path() / "vault-moved");
  fs::create_directory_symlink(outside, root());
  EXPECT_THROW(RecordsVault{dir_.path()}, util::LinkRefused);
  for (const auto& entry : fs::directory_iterator(outside))
    EXPECT_EQ(entry.path(), target) << "written into the link's folder";
  EXPECT_EQ(util::read_file(target), "precious\n");
}

TEST_F(VaultFiles, ExportIsOwnerOnlyAndStagingLeftByKilledExportsIsRemoved) {
  file(3);
  const fs::path out = dir_.path() / "exports";
  fs::create_directory(out);
  ::chmod(out.c_str(), 0755);
  const fs::path dest = out / "records.zip";
  const long dead = gone_process();
  const long live = static_cast<long>(::getppid());  // the test runner: runs all along
  struct Left {
    std::string name;
    std::string content;
    bool removed;
    bool old = false;  // written two hours ago
  };
  const auto of = [](long pid, int n = 1) {
    return ".p" + std::to_string(pid) + "-0123abcd-" + std::to_string(n) + ".tmp";
  };
  const std::string pk("PK\x03\x04 half a zip", 16);
  const std::vector<Left> left = {
      // Ours, of a killed export, and libzip's staging file beside it.
      {".records.zip.export.p" + std::to_string(dead) + "-0123abcd-1.tmp", "", true},
      {".records.zip.export.p" + std::to_string(dead) + "-0123abcd-1.tmp.Xy12Zq", pk, true},
      // A running export's: kept.
      {".records.zip.export.p" + std::to_string(live) + "-0123abcd-1.tmp", "", false},
      // libzip's staging file of the destination itself, as earlier versions left it: an
      // unfinished zip.
      {"records.zip.aB3dE9", pk, true},
      // Not ours: the user's files, a whole zip among them whatever its name.
      {"records.zip.notes1", "my notes", false},
      {".other.zip.export.p" + std::to_string(dead) + "-0123abcd-1.tmp", "", false},
      {"records.zip.backup", "", false},
      // The window's holding file of a whole export, of a window killed before it renamed it,
      // and the export's own staging files of that holding file (and libzip's beside them).
      {".records.zip.partial" + of(dead), pk, true},
      {"..records.zip.partial" + of(dead) + ".export" + of(dead, 2), "", true},
      {"..records.zip.partial" + of(dead) + ".export" + of(dead, 2) + ".Qz81Lm", pk, true},
      // A running window's: kept.
      {".records.zip.partial" + of(live), pk, false},
      {"..records.zip.partial" + of(live) + ".export" + of(live, 2), "", false},
      // The earlier form without a process: removed once it is an hour old.
      {".records.zip.partial-123456789012", pk, true, true},
      {".records.zip.partial-123456789013", pk, false},
      {".records.zip.partial-notdigits", pk, false, true},
      // Another destination's.
      {".other.zip.partial" + of(dead), pk, false},
  };
  for (const Left& l : left) {
    util::write_file_atomic(out / l.name, l.content);
    if (l.old)
      fs::last_write_time(out / l.name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  RecordsVault(dir_.path()).export_zip(dir_.path() / "whole.zip");
  fs::copy_file(dir_.path() / "whole.zip", out / "records.zip.backup",
                fs::copy_options::overwrite_existing);
  // A link of a staging file's name is removed at most as a link, never its target.
  util::write_file_atomic(dir_.path() / "kept", "kept");
  fs::create_symlink(dir_.path() / "kept", out / "records.zip.Qq11Ww");

  RecordsVault(dir_.path()).export_zip(dest);
  EXPECT_TRUE(zip_ok(dest));
  EXPECT_EQ(mode_of(dest), 0600u);
  for (const Left& l : left) EXPECT_EQ(fs::exists(out / l.name), !l.removed) << l.name;
  EXPECT_EQ(util::read_file(dir_.path() / "kept"), "kept");
  EXPECT_EQ(mode_of(out), 0755u) << "a folder the user chose is left as it is";

  // A missing destination folder is made owner-only; an export over an existing 0644 file
  // leaves an owner-only one.
  const fs::path deep = dir_.path() / "new" / "deeper" / "records.zip";
  RecordsVault(dir_.path()).export_zip(deep);
  EXPECT_EQ(mode_of(deep.parent_path()), 0700u);
  EXPECT_EQ(mode_of(deep.parent_path().parent_path()), 0700u);
  ::chmod(dest.c_str(), 0644);
  RecordsVault(dir_.path()).export_zip(dest);
  EXPECT_EQ(mode_of(dest), 0600u);
}

// Every file an export has in its folder, while it runs and after a kill: none may be readable
// by anyone else, and the destination's name only ever holds a whole zip.
void expect_nothing_readable_by_others(const fs::path& dir, const fs::path& dest,
                                       std::vector<std::string>& seen) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const unsigned mode = mode_of(entry.path());
    if (mode == 0) continue;  // renamed away while we looked
    if ((mode & 077) != 0) {
      ADD_FAILURE() << entry.path() << " has mode " << std::oct << mode;
    }
    if (entry.path() != dest) seen.push_back(entry.path().filename().string());
  }
}

TEST_F(VaultFiles, KilledExportsLeaveNothingReadableAndTheNextOneCleansUp) {
  // Enough records that a kill lands in every stage of the export: before the staging file,
  // while libzip writes its own, and after the rename.
  file(60, 40000);
  const fs::path out = dir_.path() / "exports";
  fs::create_directory(out);
  const fs::path dest = out / "records.zip";
  std::mt19937 random(std::random_device{}());
  std::vector<std::string> seen;
  const auto start_export = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        RecordsVault(dir_.path()).export_zip(dest);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    return pid;
  };
  // How many looks at the folder one whole export lasts on this machine, each of which checks
  // every mode there: the kills below land anywhere in that span.
  int span = 0;
  {
    const pid_t pid = start_export();
    ASSERT_GT(pid, 0);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      expect_nothing_readable_by_others(out, dest, seen);
      ++span;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  constexpr int kKills = 30;
  for (int round = 0; round < kKills; ++round) {
    const pid_t pid = start_export();
    ASSERT_GT(pid, 0);
    const int looks = static_cast<int>(random() % static_cast<unsigned>(span + 1));
    for (int i = 0; i < looks; ++i) expect_nothing_readable_by_others(out, dest, seen);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the export failed";
    expect_nothing_readable_by_others(out, dest, seen);
    if (fs::exists(dest)) {
      EXPECT_TRUE(zip_ok(dest)) << "round " << round;
    }
  }
  // The kills hit the export while it had staging files out, or the test proves nothing.
  EXPECT_FALSE(seen.empty());

  RecordsVault(dir_.path()).export_zip(dest);
  EXPECT_TRUE(zip_ok(dest));
  EXPECT_EQ(mode_of(dest), 0600u);
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path() != dest) after.push_back(entry.path().filename().string());
  EXPECT_TRUE(after.empty()) << after.size() << " staging files left, first " << after.front();
}

}  // namespace
}  // namespace orvane::agent
