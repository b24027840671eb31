// The `sign_in` settings: what a hand-edited or older file may hold, the clear error for each
// mistake, and that saving never writes a token.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Sends settings through a real file: load() writes the object to agent.json in a temporary
// directory and reads it back with load_config, whose errors pass straight to the test.
class SignInSettingsTest : public ::testing::Test {
 protected:
  // Selects the file store, so results do not depend on a desktop keyring.
  void SetUp() override { env_.set(SECRET_BACKEND_ENV, "file"); }

  // Takes its own copy of the object, because it adds a state_dir inside the temporary directory.
  AgentConfig load(Json object) {
    object["state_dir"] = (dir_.path() / "state").string();
    util::write_file_atomic(path(), object.dump());
    return load_config(path());
  }
  fs::path path() const { return dir_.path() / "agent.json"; }

  TempDir dir_;
  EnvGuard env_;
};

// Leaves out password_env on purpose: whether that is valid depends on the sign_in settings beside
// it.
const Json kImap{{"host", "outlook.office365.com"}, {"user", "ap@corp.example"}};

TEST_F(SignInSettingsTest, SavedAndLoadedWithoutAnyTokenAndWithoutAPasswordVariable) {
  AgentConfig config = load({{"imap", kImap},
                             {"sign_in",
                              {{"provider", " Microsoft "},
                               {"tenant", "contoso.onmicrosoft.com"},
                               {"client_id", "11111111-2222-3333-4444-555555555555"},
                               {"account", "ap@corp.example"}}}});
  ASSERT_TRUE(config.sign_in);
  EXPECT_EQ(config.sign_in->provider, "microsoft");
  // The input has no "use", so this is the default. It makes the sign-in serve the mailbox, which
  // is why the empty password_env below is accepted.
  EXPECT_EQ(config.sign_in->use, "mail");
  EXPECT_EQ(config.imap->password_env, "");

  save_config(config, path());
  const std::string text = util::read_file(path());
  // Searches the whole text, so even a key name containing "token" would fail here.
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
  EXPECT_EQ(load_config(path()).sign_in, config.sign_in);

  // Without a sign-in the mailbox needs its password variable, as before.
  const AgentConfig graph = load({{"graph", {{"folder", "inbox"}}},
                                  {"sign_in", {{"provider", "microsoft"}, {"use", "graph"}}}});
  // With "use" set to graph, the sign-in stands in for token_env in the same way.
  EXPECT_EQ(graph.graph->token_env, "");
}

TEST_F(SignInSettingsTest, MistakesAreNamed) {
  // error is a fragment to be found in the message, so the wording around it may change. A sign-in
  // covers just the section its "use" names: with "graph", imap still needs password_env, and a
  // google sign-in without "use" leaves graph needing token_env.
  const struct {
    Json settings;
    std::string error;
  } cases[] = {
      {{{"imap", kImap}}, "imap has no password_env (or sign in with sign_in)"},
      {{{"imap", kImap}, {"sign_in", {{"provider", "microsoft"}, {"use", "graph"}}}},
       "imap has no password_env"},
      {{{"graph", {{"folder", "inbox"}}}, {"sign_in", {{"provider", "google"}}}},
       "graph has no token_env"},
      {{{"sign_in", {{"provider", "yahoo"}}}}, "sign_in.provider must be"},
      {{{"sign_in", {{"use", "pop3"}}}}, "sign_in.use must be"},
      {{{"sign_in", {{"provider", "google"}, {"use", "graph"}}}}, "works with the \"microsoft\""},
      {{{"sign_in", {{"provider", "google"}, {"tenant", "contoso"}}}}, "for Microsoft only"},
      {{{"sign_in", {{"tenant", "contoso/../evil"}}}}, "sign_in.tenant must be a tenant"},
      {{{"sign_in", {{"tenant", "x?y=z"}}}}, "sign_in.tenant must be a tenant"},
      {{{"sign_in", {{"refresh_token", "rt-123"}}}}, "sign_in.refresh_token does not belong"},
      {{{"sign_in", {{"password", "x"}}}}, "unknown key \"password\""},
      {{{"sign_in", {{"client_id", 7}}}}, "sign_in.client_id must be text"},
      {{{"sign_in", "microsoft"}}, "sign_in must be an object"},
  };
  for (const auto& c : cases) {
    try {
      // Overwrites the same agent.json on each pass, so no settings carry over from the row
      // before.
      load(c.settings);
      ADD_FAILURE() << "accepted " << c.settings.dump();
    } catch (const ConfigError& e) {
      // Other exception types are not caught here and fail the test as a whole.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.settings.dump() << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::agent
