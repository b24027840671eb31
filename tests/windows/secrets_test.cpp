// The secret store on Windows (DPAPI), the settings' Windows folders, and the self-test with a
// secret this Windows user cannot open.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which it builds on.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/diag/self_test.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "windows/temp_folder.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Sets (or with nothing, removes) an environment variable for one test.
class EnvSetting {
 public:
  EnvSetting(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), before_(util::get_env(name_)) {
    value ? util::set_env(name_, *value) : util::unset_env(name_);
  }
  ~EnvSetting() { before_ ? util::set_env(name_, *before_) : util::unset_env(name_); }

 private:
  std::string name_;
  std::optional<std::string> before_;
};

std::string utf8(const char8_t* text) {
  return std::string(text, text + std::char_traits<char8_t>::length(text));
}

// A DPAPI blob this process cannot open as the store does: protected with entropy the store never
// gives, as a blob of another user or computer is protected with a key it does not have.
std::string foreign_blob(const std::string& plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  char other[] = "another user's key";
  DATA_BLOB entropy{sizeof other, reinterpret_cast<BYTE*>(other)};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out)) return {};
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

TEST(WindowsSecrets, DpapiIsTheStoreAndKeepsNothingInTheClear) {
  const EnvSetting backend(SECRET_BACKEND_ENV, std::nullopt);
  ASSERT_EQ(secret_backend(), "dpapi");
  const test::TempFolder dir;
  for (const std::string& value :
       {std::string("tok-0123456789"), utf8(u8"pässwörd 🔑 пароль"), std::string(20000, 'k')}) {
    put_secret(TOKEN_SECRET, value, dir.path());
    const std::string blob = util::read_file(dir.path() / (std::string(TOKEN_SECRET) + ".dpapi"));
    EXPECT_EQ(blob.find(value.substr(0, 8)), std::string::npos) << "the secret is in the clear";
    EXPECT_EQ(get_secret(TOKEN_SECRET, dir.path()), value);
  }
  EXPECT_EQ(get_secret(IMAP_SECRET, dir.path()), std::nullopt);
}

TEST(WindowsSecrets, ABlobThatCannotBeOpenedNamesItsFileAndSaysWhy) {
  const EnvSetting backend(SECRET_BACKEND_ENV, std::nullopt);
  const test::TempFolder dir;
  const std::string foreign = foreign_blob("tok-of-someone-else");
  ASSERT_FALSE(foreign.empty());
  const fs::path file = dir.path() / (std::string(TOKEN_SECRET) + ".dpapi");
  for (const std::string& blob :
       {foreign, std::string("not a DPAPI blob at all"), foreign.substr(0, foreign.size() / 2)}) {
    util::write_file_atomic(file, blob);
    try {
      (void)get_secret(TOKEN_SECRET, dir.path());
      ADD_FAILURE() << "a blob that cannot be opened was read";
    } catch (const SecretOsError& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(path_to_text(file)), std::string::npos) << what;
      EXPECT_NE(what.find("another Windows user or on another computer"), std::string::npos)
          << what;
      EXPECT_NE(error.code, 0);
    }
  }
}

TEST(WindowsSecrets, TheSelfTestGoesOnPastASecretItCannotOpen) {
  const EnvSetting backend(SECRET_BACKEND_ENV, std::nullopt);
  const test::TempFolder dir;
  const fs::path state = dir.path() / "state";
  fs::create_directories(state);
  util::write_file_atomic(state / (std::string(TOKEN_SECRET) + ".dpapi"), foreign_blob("tok"));
  const fs::path settings = dir.path() / "agent.json";
  const nlohmann::json written{{"state_dir", path_to_text(state)},
                               {"base_url", "http://127.0.0.1:1"},
                               {"desktop_notifications", false}};
  util::write_file_atomic(settings, written.dump());

  // What the command line and the window load first.
  EXPECT_THROW(load_config(settings), SecretOsError);

  SelfTestOptions options;
  options.config_path = settings;
  // Only a guard: the first DPAPI call of a fresh Wine prefix can take many seconds, and a check
  // past its limit would be "not run" instead of the answer this test is about.
  options.time_limit = std::chrono::seconds(120);
  const SelfTestResult result = run_self_test(options);
  std::vector<std::string> names;
  for (const CheckLine& line : result.lines) names.push_back(line.name);
  EXPECT_EQ(names, (std::vector<std::string>{CHECK_HELPER_PORT, CHECK_IPV6, CHECK_NOTIFICATIONS,
                                             CHECK_SECRETS, CHECK_SERVICE, CHECK_CLOCK,
                                             CHECK_MAILBOX, CHECK_SMTP}));
  const auto secrets = std::find_if(result.lines.begin(), result.lines.end(),
                                    [](const CheckLine& l) { return l.name == CHECK_SECRETS; });
  ASSERT_NE(secrets, result.lines.end());
  EXPECT_EQ(secrets->state, CheckState::failed);
  EXPECT_NE(secrets->detail.find(path_to_text(state)), std::string::npos) << secrets->detail;
  EXPECT_NE(secrets->fix.find("this Windows user on this computer"), std::string::npos)
      << secrets->fix;
}

// The settings and the state go to the folders Windows names for them, whatever letters the
// user's name has.
TEST(WindowsSecrets, SettingsAndStateFollowAppdataAndLocalAppdata) {
  const test::TempFolder dir;
  const fs::path roaming = dir.path() / fs::path(u8"Roaming Zoë");
  const fs::path local = dir.path() / fs::path(u8"Local Zoë 🧾");
  const EnvSetting appdata("APPDATA", path_to_text(roaming));
  const EnvSetting local_appdata("LOCALAPPDATA", path_to_text(local));
  EXPECT_EQ(default_config_path(), roaming / "Orvane" / "agent.json");
  EXPECT_EQ(default_state_dir(), local / "Orvane" / "agent");

  AgentConfig config;
  config.state_dir = default_state_dir();
  config.poll_seconds = 90;
  save_config(config);
  EXPECT_TRUE(fs::is_regular_file(roaming / "Orvane" / "agent.json"));
  const AgentConfig loaded = load_config();
  EXPECT_EQ(loaded.state_dir, local / "Orvane" / "agent");
  EXPECT_EQ(loaded.poll_seconds, 90);
}

}  // namespace
}  // namespace orvane::agent
