/*
 * Drives put_secret and get_secret against real files, with the backend forced through the
 * environment and a new temporary folder as the state directory of each test. The two guard
 * classes undo both when a test ends, also when an assertion returns early. The environment
 * belongs to the whole process, so these tests must not run in parallel threads.
 */
#include "agent/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Sets ORVANE_SECRET_BACKEND for one test and restores the previous value afterwards.
class BackendOverride {
 public:
  explicit BackendOverride(const std::string& value) : saved_(util::get_env(SECRET_BACKEND_ENV)) {
    util::set_env(SECRET_BACKEND_ENV, value);
  }
  ~BackendOverride() {
    if (saved_) util::set_env(SECRET_BACKEND_ENV, *saved_);
    else util::unset_env(SECRET_BACKEND_ENV);
  }

 private:
  // No value means the destructor unsets the variable instead of leaving it set to an empty
  // string.
  std::optional<std::string> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-secrets-XXXXXX").string();
    // mkdtemp returns a pointer into pattern; the assignment copies the text before that local
    // string is gone.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Permission bits without the file type: a regular file's 0100600 becomes 0600. A failed stat
// gives 0, which cannot pass for the expected 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SecretBackend, ForcedValueIsTrimmedAndLowerCased) {
  TempDir dir;
  BackendOverride force("  FILE \t");
  EXPECT_EQ(secret_backend(), "file");
  put_secret(IMAP_SECRET, "pw", dir.path());
  EXPECT_TRUE(fs::exists(dir.path() / "imap.password.secret"));
  EXPECT_EQ(get_secret(IMAP_SECRET, dir.path()), "pw");
}

TEST(SecretBackend, UnknownBackendRefusesStoreAndLookUp) {
  TempDir dir;
  BackendOverride force(" Vault ");
  try {
    put_secret(TOKEN_SECRET, "x", dir.path());
    FAIL() << "store did not throw";
  } catch (const std::runtime_error& e) {
    // The message carries "vault", not " Vault ", so the value is trimmed and lower-cased before
    // it is rejected.
    EXPECT_STREQ(e.what(), "Unknown ORVANE_SECRET_BACKEND=vault");
  }
  try {
    (void)get_secret(TOKEN_SECRET, dir.path());
    FAIL() << "look-up did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown ORVANE_SECRET_BACKEND=vault");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileBackend, StoresOwnerOnlyAndTrimsOnLookUp) {
  TempDir dir;
  BackendOverride force("file");
  const fs::path state = dir.path() / "nested" / "state";  // created on demand
  // A umask that would otherwise leave the file world-readable.
  const mode_t old_umask = ::umask(0);
  put_secret(TOKEN_SECRET, "abc ", state);
  ::umask(old_umask);
  const fs::path file = state / "api.token.secret";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(util::read_file(file), "abc ");  // stored as given; trimming is a look-up rule
  EXPECT_EQ(get_secret(TOKEN_SECRET, state), "abc");

  // Storing again must replace the value and keep the owner-only mode, this time under the
  // restored umask.
  put_secret(TOKEN_SECRET, "second", state);
  EXPECT_EQ(get_secret(TOKEN_SECRET, state), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  // Only the secret itself is left behind, no staging file.
  EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 1);
}

TEST(FileBackend, MissingBlankOrNonRegularLooksUpAsAbsent) {
  TempDir dir;
  BackendOverride force("file");
  EXPECT_EQ(get_secret(SMTP_SECRET, dir.path()), std::nullopt);
  EXPECT_EQ(get_secret(SMTP_SECRET, dir.path() / "never-created"), std::nullopt);

  // The temporary stream closes at the end of the statement, so the newline is on disk before the
  // look-up. Trimming leaves nothing, and that counts as absent, not as an empty secret.
  std::ofstream(dir.path() / "smtp.password.secret") << "\n";
  EXPECT_EQ(get_secret(SMTP_SECRET, dir.path()), std::nullopt);

  // A folder in the secret's place must read as absent too, without an error.
  fs::create_directory(dir.path() / "graph.token.secret");
  EXPECT_EQ(get_secret(GRAPH_TOKEN, dir.path()), std::nullopt);
}

TEST(FileBackend, UnwritableStateDirectoryPassesTheErrorOn) {
  TempDir dir;
  BackendOverride force("file");
  // A regular file as the parent makes creating the folder fail for every user, whereas permission
  // bits would not stop root.
  const fs::path blocker = dir.path() / "not-a-dir";
  std::ofstream(blocker) << "x";
  EXPECT_THROW(put_secret(TOKEN_SECRET, "x", blocker / "state"), std::exception);
}

TEST(FileBackend, BackendsDoNotShareSecrets) {
  TempDir dir;
  {
    BackendOverride force("file");
    // This stored value would expose a fallback: a look-up that turned to the file backend would
    // return "tok" instead of throwing.
    put_secret(TOKEN_SECRET, "tok", dir.path());
  }
  BackendOverride force("dpapi");
  // DPAPI is Windows-only: forcing it here must fail clearly, never fall back to the file.
  EXPECT_THROW(get_secret(TOKEN_SECRET, dir.path()), SecretOsError);
  EXPECT_THROW(put_secret(TOKEN_SECRET, "tok", dir.path()), SecretOsError);
  EXPECT_FALSE(fs::exists(dir.path() / "api.token.dpapi"));
}

TEST(DumpDebugNames, BackendSpaceStateDirectory) {
  TempDir dir;
  BackendOverride force("file");
  // A secret is stored first so that the last check has a value that could leak into the line.
  put_secret(TOKEN_SECRET, "hunter2", dir.path());
  const std::string line = dump_debug_names(dir.path());
  EXPECT_EQ(line, "file " + dir.path().string());
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent
