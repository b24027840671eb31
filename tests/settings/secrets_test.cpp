#include "agent/settings/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets (or, given nothing, unsets) ORVANE_SECRET_BACKEND for one test and restores it after.
class BackendOverride {
 public:
  explicit BackendOverride(const std::optional<std::string>& value)
      : saved_(util::get_env(SECRET_BACKEND_ENV)) {
    apply(value);
  }
  ~BackendOverride() { apply(saved_); }

 private:
  static void apply(const std::optional<std::string>& value) {
    if (value)
      util::set_env(SECRET_BACKEND_ENV, *value);
    else
      util::unset_env(SECRET_BACKEND_ENV);
  }
  std::optional<std::string> saved_;
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool is_empty_dir(const fs::path& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

void expect_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error raised; expected: " << message;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

const std::string kKeyringMissing =
    "Mailbox passwords belong in the OS keychain. Install gnome-keyring (or another Secret "
    "Service) or set ORVANE_IMAP_PASSWORD in the environment. Do not write passwords into "
    "agent.json.";

// --- backend choice ---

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
  EXPECT_EQ(secret_backend(), "vault");
  expect_error([&] { put_secret(TOKEN_SECRET, "x", dir.path()); },
               "Unknown ORVANE_SECRET_BACKEND=vault");
  expect_error([&] { (void)get_secret(TOKEN_SECRET, dir.path()); },
               "Unknown ORVANE_SECRET_BACKEND=vault");
  EXPECT_TRUE(is_empty_dir(dir.path()));
}

TEST(SecretBackend, DpapiForcedOffWindowsFailsInsteadOfFallingBack) {
  TempDir dir;
  {
    BackendOverride force("file");
    put_secret(TOKEN_SECRET, "tok", dir.path());
  }
  BackendOverride force("DPAPI");
  EXPECT_THROW((void)get_secret(TOKEN_SECRET, dir.path()), SecretOsError);
  EXPECT_THROW(put_secret(TOKEN_SECRET, "tok", dir.path()), SecretOsError);
  EXPECT_FALSE(fs::exists(dir.path() / "api.token.dpapi"));
}

// --- file backend ---

TEST(FileBackend, StoresOwnerOnlyAndTrimsOnLookUp) {
  TempDir dir;
  BackendOverride force("file");
  const fs::path state = dir.path() / "nested" / "state";  // created on demand
  // With an empty umask a plainly created file would be world-readable.
  const mode_t old_umask = ::umask(0);
  put_secret(TOKEN_SECRET, "abc ", state);
  ::umask(old_umask);
  const fs::path file = state / "api.token.secret";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(util::read_file(file), "abc ");  // stored as given; trimming is a look-up rule
  EXPECT_EQ(get_secret(TOKEN_SECRET, state), "abc");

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

  std::ofstream(dir.path() / "smtp.password.secret") << "\n";
  EXPECT_EQ(get_secret(SMTP_SECRET, dir.path()), std::nullopt);

  fs::create_directory(dir.path() / "graph.token.secret");
  EXPECT_EQ(get_secret(GRAPH_TOKEN, dir.path()), std::nullopt);
}

TEST(FileBackend, FileSystemErrorsReachTheCaller) {
  TempDir dir;
  BackendOverride force("file");
  const fs::path blocker = dir.path() / "not-a-dir";
  std::ofstream(blocker) << "x";
  EXPECT_THROW(put_secret(TOKEN_SECRET, "x", blocker / "state"), util::FileError);
}

TEST(DumpDebugNames, BackendSpaceStateDirectoryAndNoSecret) {
  TempDir dir;
  BackendOverride force("file");
  put_secret(TOKEN_SECRET, "hunter2", dir.path());
  const std::string line = dump_debug_names(dir.path());
  EXPECT_EQ(line, "file " + dir.path().string());
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

// --- credential store (Secret Service) ---

size_t count_of(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Only the note that the folder's secrets live in the credential store, no secret file.
void expect_only_keyring_note(const fs::path& state) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secrets-in-keyring"});
}

TEST(KeyringBackend, WithoutSessionBusTheFileIsChosenLoggedOnceAndForcingFailsClearly) {
  NoSessionBus no_bus;
  TempDir dir;
  {
    BackendOverride automatic(std::nullopt);
    EXPECT_EQ(secret_backend(), "file");
    EXPECT_EQ(dump_debug_names(dir.path()), "file " + dir.path().string());
    put_secret(IMAP_SECRET, "pw", dir.path());
    EXPECT_EQ(get_secret(IMAP_SECRET, dir.path()), "pw");
    EXPECT_EQ(mode_of(dir.path() / "imap.password.secret"), 0600u);
    // The fallback is written to the event log, once, with why no store was used.
    const std::string log = util::read_file(dir.path() / "desktop.log");
    EXPECT_EQ(count_of(log, "secret-store-file"), 1u) << log;
    EXPECT_NE(log.find("no D-Bus session bus"), std::string::npos) << log;
  }
  TempDir other;
  BackendOverride force("keyring");
  expect_error([&] { put_secret(IMAP_SECRET, "pw", other.path()); }, kKeyringMissing);
  expect_error([&] { (void)get_secret(IMAP_SECRET, other.path()); }, kKeyringMissing);
  EXPECT_TRUE(is_empty_dir(other.path()));
}

TEST(KeyringBackend, StoresInTheSecretServiceNotTheStateDirectory) {
  KeyringSession session;
  if (!session.ready()) GTEST_SKIP() << session.skip_reason();
  BackendOverride automatic(std::nullopt);
  ASSERT_EQ(secret_backend(), "keyring");

  TempDir state;
  EXPECT_EQ(get_secret(TOKEN_SECRET, state.path()), std::nullopt);
  put_secret(TOKEN_SECRET, "first", state.path());
  put_secret(TOKEN_SECRET, "  second\n", state.path());
  // The store's value comes back as stored, blanks included, and the second store won.
  EXPECT_EQ(get_secret(TOKEN_SECRET, state.path()), "  second\n");
  expect_only_keyring_note(state.path());
  // Shared by every state directory of the user.
  TempDir other_state;
  EXPECT_EQ(get_secret(TOKEN_SECRET, other_state.path()), "  second\n");
  EXPECT_EQ(get_secret(IMAP_SECRET, state.path()), std::nullopt);

  // Other Secret Service clients see exactly one entry under service/account.
  if (!util::find_program("secret-tool")) return;
  util::ProcessOptions capture;
  capture.capture_output = true;
  capture.time_limit = 20s;
  const auto search = util::run_process(
      {"secret-tool", "search", "--all", "service", KEYRING_SERVICE, "account", TOKEN_SECRET},
      capture);
  ASSERT_EQ(search.exit_code, 0) << search.errors;
  const std::string listing = search.output + search.errors;
  size_t entries = 0;
  for (auto at = listing.find("[/"); at != std::string::npos; at = listing.find("[/", at + 1))
    ++entries;
  EXPECT_EQ(entries, 1u) << listing;
}

TEST(KeyringBackend, ReadsEntriesOtherClientsStored) {
  KeyringSession session;
  if (!session.ready()) GTEST_SKIP() << session.skip_reason();
  if (!util::find_program("secret-tool")) GTEST_SKIP() << "secret-tool is not installed";
  BackendOverride force(" Keyring ");
  util::ProcessOptions store;
  store.input = "from-the-desktop";
  store.time_limit = 20s;
  const auto stored = util::run_process({"secret-tool", "store", "--label=Mailbox", "service",
                                         KEYRING_SERVICE, "account", IMAP_SECRET},
                                        store);
  ASSERT_EQ(stored.exit_code, 0);
  TempDir state;
  EXPECT_EQ(get_secret(IMAP_SECRET, state.path()), "from-the-desktop");
}

TEST(KeyringBackend, AKeyringThatDoesNotAnswerYetIsWaitedForNotTakenAsAbsent) {
  KeyringSession session;
  if (!session.ready()) GTEST_SKIP() << session.skip_reason();
  BackendOverride automatic(std::nullopt);
  TempDir state;
  session.pause_keyring();
  // Registered on the bus but silent through the whole wait: still the keyring, and a look-up
  // fails instead of answering "absent" from a plain file.
  EXPECT_EQ(secret_backend(), "keyring");
  EXPECT_THROW((void)get_secret(TOKEN_SECRET, state.path()), std::runtime_error);
  EXPECT_TRUE(is_empty_dir(state.path()));
  session.resume_keyring();
  put_secret(TOKEN_SECRET, "late", state.path());
  EXPECT_EQ(get_secret(TOKEN_SECRET, state.path()), "late");
  expect_only_keyring_note(state.path());
}

TEST(KeyringBackend, ChosenOnceAndAStoreThatWentAwayFailsInsteadOfUsingFiles) {
  TempDir state;
  BackendOverride automatic(std::nullopt);
  {
    KeyringSession session;
    if (!session.ready()) GTEST_SKIP() << session.skip_reason();
    EXPECT_EQ(secret_backend(), "keyring");
    put_secret(TOKEN_SECRET, "tok", state.path());
    session.stop_keyring();
    // The choice is not probed again in the same session: still the keyring, and its
    // operations now fail rather than answer "absent" or write a plain file.
    EXPECT_EQ(secret_backend(), "keyring");
    EXPECT_THROW((void)get_secret(TOKEN_SECRET, state.path()), std::runtime_error);
    EXPECT_THROW(put_secret(TOKEN_SECRET, "new", state.path()), std::runtime_error);
    expect_only_keyring_note(state.path());
  }
  // A later session with no store at all: the folder's secrets are known to be in a keyring,
  // so the file fallback is refused for it, while a fresh folder still gets the file store.
  NoSessionBus no_bus;
  EXPECT_EQ(secret_backend(), "file");
  const std::string refused =
      "The secrets of this agent are kept in gnome-keyring (or another Secret Service), which "
      "cannot be reached in this session (no D-Bus session bus). Start or unlock it and try "
      "again; the agent does not fall back to plain files.";
  expect_error([&] { (void)get_secret(TOKEN_SECRET, state.path()); }, refused);
  expect_error([&] { put_secret(TOKEN_SECRET, "new", state.path()); }, refused);
  expect_only_keyring_note(state.path());
  TempDir fresh;
  put_secret(TOKEN_SECRET, "plain", fresh.path());
  EXPECT_EQ(get_secret(TOKEN_SECRET, fresh.path()), "plain");
}

}  // namespace
}  // namespace orvane::agent
