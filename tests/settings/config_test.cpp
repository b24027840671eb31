/*
 * Checks how the agent's settings travel between agent.json, the secret store, the environment and
 * an AgentConfig in memory. Most tests put a file in place with write_settings or write_text, load
 * it and compare fields; the save tests go the other way and compare the text on disk or read it
 * back. A test must set its variables and store its secrets before the load or
 * apply_stored_secrets call that is to see them. The tests at the end use no settings file: they
 * call the provider presets, the default paths and the sender token functions directly.
 */
#include "agent/settings/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "agent/settings/enrollment.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Builds a fresh temp folder and environment guard for each test, so no file, secret or variable
// set by one test is seen by the next. A test that touches the default paths or secrets belongs on
// this fixture, or must set up the same isolation itself.
class ConfigTest : public ::testing::Test {
 protected:
  // Fixing the backend to "file" keeps the results from depending on which secret store the
  // computer running the tests offers.
  void SetUp() override {
    env_.set(SECRET_BACKEND_ENV, "file");
    // Keep every default path inside the test's own folder.
    env_.set("HOME", (dir_.path() / "home").string());
    // A non-empty XDG value beats HOME when the default paths are worked out, so both must be
    // cleared for the HOME set above to decide.
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("XDG_STATE_HOME", std::nullopt);
    // These are the variables the tests read or set. A real token left in the developer's shell
    // would, for example, break the cases that expect an empty one, so a new test that uses
    // another variable should add its name here.
    for (const char* name : {"ORVANE_API_TOKEN", "ORVANE_SEAL_URL", "ORVANE_TEST_IMAP_PW",
                             "ORVANE_TEST_SMTP_PW", "ORVANE_TEST_GRAPH"}) {
      env_.set(name, std::nullopt);
    }
  }

  // Writes agent.json with the given object, pointing state_dir into the temp folder unless the
  // object names one.
  fs::path write_settings(Json object) {
    // Tests for the key's presence, not its content: an object with "state_dir": "" keeps the
    // empty text, which is how the fallback to default_state_dir() can be tested. The object was
    // taken by value, so the caller's copy does not gain the key.
    if (!object.contains("state_dir")) object["state_dir"] = state_dir().string();
    util::write_file_atomic(settings_path(), object.dump());
    return settings_path();
  }
  // Writes the text as given, with no state_dir added, for tests that need broken JSON or an exact
  // key order. Where such a text is to load and use the secret store, it must name state_dir()
  // itself.
  void write_text(const std::string& text) { util::write_file_atomic(settings_path(), text); }
  AgentConfig load() { return load_config(settings_path()); }
  std::string file_text() { return util::read_file(settings_path()); }

  // Nothing creates this file or its cfg folder until a test writes or saves, so a test can prove
  // that a load or a refused save left no file behind.
  fs::path settings_path() const { return dir_.path() / "cfg" / "agent.json"; }
  fs::path state_dir() const { return dir_.path() / "state"; }

  // Members are destroyed in reverse order, so env_ goes before the folder that HOME points into.
  TempDir dir_;
  EnvGuard env_;
};

// Gives every mailbox its own name, box0 up to box(n-1), so the count a test asks for is the count
// of distinct inboxes.
Json graph_with(int mailboxes) {
  Json list = Json::array();
  for (int i = 0; i < mailboxes; ++i) list.push_back("box" + std::to_string(i) + "@corp.example");
  return Json{{"token_env", "ORVANE_TEST_GRAPH"}, {"mailboxes", list}};
}

// The environment token is set on purpose: with no file, load_config gives the plain defaults and
// leaves the token empty. EmptyLegacyTokenIsLeftAlone shows the other side, where a file exists
// and the variable is used.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndNoToken) {
  env_.set("ORVANE_API_TOKEN", "from-env");
  const AgentConfig config = load();
  EXPECT_EQ(config.base_url, services::BUILTIN_SEAL_URL);
  EXPECT_EQ(config.ack, "ihaoh-vvbbwnyhcz-6445-21-01");
  EXPECT_EQ(config.poll_seconds, 60);
  EXPECT_TRUE(config.desktop_notifications);
  EXPECT_EQ(config.privacy_mode, "hosted");
  EXPECT_FALSE(config.sources_configured());
  EXPECT_EQ(config.token, "");
  EXPECT_TRUE(config.expected_senders.empty());
  EXPECT_FALSE(config.hold_folder.has_value());
  EXPECT_FALSE(fs::exists(settings_path()));  // loading creates nothing
}

// Makes a directory that is itself named agent.json. It is treated like a missing file and does
// not raise an error.
TEST_F(ConfigTest, DirectoryInPlaceOfTheFileGivesDefaults) {
  fs::create_directories(settings_path());
  EXPECT_FALSE(load().sources_configured());
}

TEST_F(ConfigTest, BaseUrlIsTrimmedAndLegacyValuesMapToTheDefault) {
  const std::string def = services::BUILTIN_SEAL_URL;
  const std::vector<std::pair<Json, std::string>> cases = {
      {"   ", def},
      {"", def},
      {nullptr, def},
      {"https://account.orvane.example", def},
      {"https://account.orvane.example/", def},
      {"https://account.orvane.example///", def},
      {" https://seal.corp.example// ", "https://seal.corp.example"},
      {"https://seal.corp.example/base/", "https://seal.corp.example/base"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& [value, expected] : cases) {
    write_settings(Json{{"base_url", value}});
    EXPECT_EQ(load().base_url, expected) << value.dump();
    // Runs the same table through resolve_base_url, so the two ways in cannot drift apart. The
    // JSON null has no text to pass and goes in as nullopt.
    EXPECT_EQ(
        resolve_base_url(value.is_string() ? std::optional<std::string>(value.get<std::string>())
                                           : std::nullopt),
        expected);
  }
}

// The override gets the same slash trimming as a value from the file. It also reaches an
// AgentConfig built without any file, so the variable has to be set before the object is made.
TEST_F(ConfigTest, BaseUrlFromOverrideBecomesTheDefault) {
  env_.set("ORVANE_SEAL_URL", "http://localhost:9000/");
  EXPECT_EQ(default_base_url(), "http://localhost:9000");
  write_settings(Json{{"base_url", ""}});
  EXPECT_EQ(load().base_url, "http://localhost:9000");
  EXPECT_EQ(AgentConfig().base_url, "http://localhost:9000");
}

// Text is compared without regard to case or outer spaces, and only the few "no" words and the
// empty text turn the setting off, so "maybe" is on. Numbers are off only at zero. A list counts
// by whether it is empty, not by what it holds: [0] is on.
TEST_F(ConfigTest, DesktopNotificationsAreReadLeniently) {
  const std::vector<std::pair<Json, bool>> cases = {
      {"Off", false},
      {" no ", false},
      {"0", false},
      {"", false},
      {"FALSE", false},
      {false, false},
      {0, false},
      {0.0, false},
      {Json::array(), false},
      {"yes", true},
      {"maybe", true},
      {1, true},
      {-2, true},
      {nullptr, true},
      {true, true},
      {Json::array({0}), true},
  };
  for (const auto& [value, expected] : cases) {
    write_settings(Json{{"desktop_notifications", value}});
    EXPECT_EQ(load().desktop_notifications, expected) << value.dump();
  }
  // Null gives back the fallback passed in, whichever it is. The null row above is true only
  // because this setting defaults to on.
  EXPECT_FALSE(as_bool(Json(), false));
  EXPECT_TRUE(as_bool(Json(), true));
}

// A fraction is cut, not rounded (45.9 gives 45), and text holding a number is read as one ("90"
// gives 90). Only zero, null and empty text stand for the default; a negative number comes through
// as it is.
TEST_F(ConfigTest, PollSecondsZeroAndMissingMeanSixty) {
  const std::vector<std::pair<Json, int>> cases = {{0, 60},    {nullptr, 60}, {"", 60}, {30, 30},
                                                   {45.9, 45}, {"90", 90},    {-5, -5}};
  for (const auto& [value, expected] : cases) {
    write_settings(Json{{"poll_seconds", value}});
    EXPECT_EQ(load().poll_seconds, expected) << value.dump();
  }
}

// Here the keys are present but empty, which must mean the same as leaving them out. An empty
// hold_folder becomes no value at all, not an empty path.
TEST_F(ConfigTest, ScalarsFallBackToDefaultsWhenEmpty) {
  write_settings(
      Json{{"ack", ""}, {"state_dir", ""}, {"hold_folder", ""}, {"privacy_mode", nullptr}});
  const AgentConfig config = load();
  EXPECT_EQ(config.ack, ACK_VERSION);
  EXPECT_EQ(config.state_dir, default_state_dir());
  EXPECT_FALSE(config.hold_folder.has_value());
  EXPECT_EQ(config.privacy_mode, "hosted");

  // The mode is matched without regard to case, with an underscore taken as a hyphen:
  // "Hold_Folder" loads as "hold-folder".
  write_settings(
      Json{{"ack", "v2"}, {"hold_folder", "/srv/hold"}, {"privacy_mode", "Hold_Folder"}});
  const AgentConfig set = load();
  EXPECT_EQ(set.ack, "v2");
  EXPECT_EQ(set.hold_folder, fs::path("/srv/hold"));
  EXPECT_EQ(set.privacy_mode, "hold-folder");
  EXPECT_EQ(set.state_dir, state_dir());
}

// An empty folder object is the same as no folder, although one with only an inbox is an error in
// the malformed file cases. The outbound object names just smtp_host, and the comparison with a
// full OutboundSettings pins each of its other defaults, so a new default there has to be changed
// here too.
TEST_F(ConfigTest, SubObjectsFillDefaultsAndEmptyObjectsCountAsAbsent) {
  write_settings(Json{{"imap",
                       {{"host", "imap.corp.example"},
                        {"user", "ap@corp.example"},
                        {"password_env", "ORVANE_TEST_IMAP_PW"}}},
                      {"graph", {{"token_env", "ORVANE_TEST_GRAPH"}}},
                      {"folder", Json::object()},
                      {"outbound", {{"smtp_host", "smtp.corp.example"}}}});
  const AgentConfig config = load();
  ASSERT_TRUE(config.imap);
  EXPECT_EQ(config.imap->port, 993);
  EXPECT_EQ(config.imap->mailbox, "INBOX");
  EXPECT_TRUE(config.imap->ssl);
  ASSERT_TRUE(config.graph);
  EXPECT_EQ(config.graph->folder, "inbox");
  EXPECT_TRUE(config.graph->mailboxes.empty());
  EXPECT_FALSE(config.folder.has_value());
  ASSERT_TRUE(config.outbound);
  EXPECT_EQ(*config.outbound, (OutboundSettings{false, "127.0.0.1", 2525, "smtp.corp.example", 587,
                                                "", "ORVANE_SMTP_PASSWORD", true}));
}

// Unknown keys are tolerated in graph, in outbound and at the top level, while imap and folder
// refuse them. The load does not keep them in the AgentConfig, and save_config writes from that
// record, so the next save loses them.
TEST_F(ConfigTest, LenientSubObjectsDropUnknownKeysOnTheNextSave) {
  write_settings(Json{{"graph", {{"token_env", "ORVANE_TEST_GRAPH"}, {"tenant", "x"}}},
                      {"outbound", {{"enabled", true}, {"relay_mode", "fast"}}},
                      {"colour", "blue"}});
  AgentConfig config = load();
  ASSERT_TRUE(config.graph && config.outbound);
  EXPECT_TRUE(config.outbound->enabled);
  save_config(config, settings_path());
  const std::string text = file_text();
  EXPECT_EQ(text.find("tenant"), std::string::npos);
  EXPECT_EQ(text.find("relay_mode"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
}

// Each row pairs a file's text with a part of the message it must cause. The last row holds both a
// legacy token and an incomplete imap object: it proves that the whole file is checked before the
// token is moved, so a load that fails changes neither the file nor the secret store.
TEST_F(ConfigTest, MalformedFilesFailNamingFileAndProblemAndStayUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"base_url\": ", "not valid JSON"},
      {"[1, 2]", "one JSON object"},
      {"\"text\"", "one JSON object"},
      {Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}, {"folder", "x"}}}}
           .dump(),
       "imap has an unknown key \"folder\""},
      {Json{{"imap", {{"host", "h"}, {"user", "u"}}}}.dump(), "imap has no password_env"},
      {Json{{"imap", "imap.corp.example"}}.dump(), "imap must be an object"},
      {Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}, {"port", "993"}}}}
           .dump(),
       "imap.port must be a whole number"},
      {Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}, {"ssl", 1}}}}.dump(),
       "imap.ssl must be true or false"},
      {Json{{"graph", {{"folder", "inbox"}}}}.dump(), "graph has no token_env"},
      {Json{{"graph", {{"token_env", "T"}, {"mailboxes", "a@b.example"}}}}.dump(),
       "graph.mailboxes must be a list"},
      {Json{{"folder", {{"inbox", "/in"}}}}.dump(), "folder has no reports"},
      {Json{{"folder", {{"inbox", "/in"}, {"reports", "/r"}, {"extra", 1}}}}.dump(),
       "folder has an unknown key \"extra\""},
      {Json{{"outbound", {{"listen_port", "2525"}}}}.dump(),
       "outbound.listen_port must be a whole number"},
      {Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}, {"port", 70000}}}}
           .dump(),
       "imap.port must be a port number from 1 to 65535"},
      {Json{{"outbound", {{"smtp_port", 0}}}}.dump(),
       "outbound.smtp_port must be a port number from 1 to 65535"},
      {Json{{"poll_seconds", "soon"}}.dump(), "poll_seconds must be a number"},
      {Json{{"poll_seconds", true}}.dump(), "poll_seconds must be a number"},
      {Json{{"base_url", 7}}.dump(), "base_url must be text"},
      {Json{{"base_url", "http://seal.corp.example"}}.dump(),
       "base_url must be an https:// address"},
      {Json{{"expected_senders", Json{{"a", 1}}}}.dump(),
       "expected_senders must be a list or a text"},
      {Json{{"state_dir", 5}}.dump(), "state_dir must be text"},
      {Json{{"token", "legacy-secret"},
            {"state_dir", state_dir().string()},
            {"imap", {{"host", "h"}}}}
           .dump(),
       "imap has no user"},
  };
  for (const auto& [text, problem] : cases) {
    write_text(text);
    try {
      load();
      ADD_FAILURE() << "loaded: " << text;
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so the message must begin
      // with the path; the problem itself may stand anywhere after it.
      EXPECT_EQ(message.rfind("Cannot load " + settings_path().string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(problem), std::string::npos) << message;
    }
    EXPECT_EQ(file_text(), text);  // never rewritten by a failed load
  }
  // A file that fails never had its legacy token moved either.
  EXPECT_FALSE(get_secret(TOKEN_SECRET, state_dir()).has_value());
}

// The text is compared whole, so this message carries no "Cannot load" and path in front, unlike
// those in the malformed file cases.
TEST_F(ConfigTest, UnknownPrivacyModeFailsWithTheModeMessage) {
  write_settings(Json{{"privacy_mode", "paranoid"}});
  try {
    load();
    FAIL() << "loaded an unknown mode";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Watch mode is hosted, local, or hold-folder");
  }
}

// The file's token wins over the environment's, moves to the secret store and is taken out of the
// file. The environment variable stays set through the second load, which therefore also shows
// that the stored token beats it.
TEST_F(ConfigTest, LegacyTokenMovesIntoTheSecretStore) {
  write_text(
      "{\"poll_seconds\": 30, \"token\": \"legacy-tok\", \"base_url\": \"https://s.example\", "
      "\"state_dir\": \"" +
      state_dir().string() + "\", \"note\": \"caf\\u00e9\"}");
  env_.set("ORVANE_API_TOKEN", "env-token");
  const AgentConfig config = load();
  EXPECT_EQ(config.token, "legacy-tok");
  EXPECT_EQ(get_secret(TOKEN_SECRET, state_dir()), "legacy-tok");
  // Only the token key goes. The other keys keep their order, and even the unknown "note"
  // survives, because the file's own JSON is rewritten here and not the AgentConfig, as
  // save_config would do. The accented letter stays an ASCII escape.
  EXPECT_EQ(file_text(),
            "{\n  \"poll_seconds\": 30,\n  \"base_url\": \"https://s.example\",\n"
            "  \"state_dir\": \"" +
                state_dir().string() +
                "\",\n"
                "  \"note\": \"caf\\u00e9\"\n}\n");
  // The next load finds the stored token and leaves the file alone.
  const std::string after = file_text();
  EXPECT_EQ(load().token, "legacy-tok");
  EXPECT_EQ(file_text(), after);
}

// An empty token counts as none, so there is nothing to move and no reason to rewrite the file.
// The text is compared before and after because a rewrite would show there.
TEST_F(ConfigTest, EmptyLegacyTokenIsLeftAlone) {
  write_settings(Json{{"token", ""}});
  const std::string before = file_text();
  env_.set("ORVANE_API_TOKEN", "env-token");
  EXPECT_EQ(load().token, "env-token");  // nothing stored: the environment serves
  EXPECT_EQ(file_text(), before);
}

// The imap account and the folder count as one source each, and each graph mailbox as one: 1 + 18
// + 1 is 20 and loads, 1 + 19 + 1 is 21 and is refused by the load itself.
TEST_F(ConfigTest, InboxCapAllowsTwentyAndRefusesTwentyOne) {
  write_settings(Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}}},
                      {"graph", graph_with(18)},
                      {"folder", {{"inbox", "/in"}, {"reports", "/r"}}}});
  EXPECT_EQ(watched_source_count(load()), 20);

  write_settings(Json{{"imap", {{"host", "h"}, {"user", "u"}, {"password_env", "P"}}},
                      {"graph", graph_with(19)},
                      {"folder", {{"inbox", "/in"}, {"reports", "/r"}}}});
  try {
    load();
    FAIL() << "21 mailboxes loaded";
  } catch (const TooManyInboxes& e) {
    EXPECT_STREQ(e.what(), "Orvane desktop watches up to 20 named work emails. This setup has 21.");
  }

  AgentConfig config;
  // Blank names are not counted, but a graph account with no real name still counts as one source.
  // So {"", " "} gives 1, and two names with a blank between them give 2.
  config.graph = GraphSettings{"T", "inbox", {"", " "}};
  EXPECT_EQ(watched_source_count(config), 1);
  config.graph->mailboxes = {"a@x.example", " ", "b@x.example"};
  EXPECT_EQ(watched_source_count(config), 2);
}

// Pins an order inside save_config: the token is stored even though the inbox cap then refuses the
// save. The settings file must keep its old text, with no staging file left beside it.
TEST_F(ConfigTest, RefusedSaveWritesNothingButKeepsTheToken) {
  write_settings(Json{{"poll_seconds", 60}});
  const std::string before = file_text();
  AgentConfig config;
  config.state_dir = state_dir();
  config.token = "tok-123";
  config.graph = GraphSettings{"T", "inbox", {}};
  for (int i = 0; i < 21; ++i)
    config.graph->mailboxes.push_back("m" + std::to_string(i) + "@x.example");
  EXPECT_THROW(save_config(config, settings_path()), TooManyInboxes);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(staging_files_in(settings_path().parent_path()), 0);
  EXPECT_EQ(get_secret(TOKEN_SECRET, state_dir()), "tok-123");
}

// Compares the whole text, so key order, indentation, the final newline and the ASCII escape for
// the umlaut are all fixed. A change to a default, to the ack text or to the set of keys needs the
// same change here. An empty mailboxes list is still written, as [].
TEST_F(ConfigTest, SaveWritesTheExactTextAndNeverTheToken) {
  AgentConfig config;
  config.state_dir = "/var/lib/orvane-state";
  config.desktop_notifications = false;
  config.privacy_mode = "HOLD_FOLDER";
  config.hold_folder = fs::path("/srv/hold");
  config.imap = ImapSettings{
      "imap.gmail.com", "ap@corp.example", "ORVANE_IMAP_PASSWORD", 993, "Zahlungseingänge", true};
  config.graph = GraphSettings{"ORVANE_GRAPH_TOKEN", "inbox", {}};
  config.folder = FolderSettings{"/mail/in", "/mail/reports"};
  config.outbound = OutboundSettings{};
  config.expected_senders = {"billing@vendor.example", "@supplier.example"};

  // The folders "new" and "dir" do not exist yet: save_config creates them and returns the path it
  // wrote.
  const fs::path written = save_config(config, dir_.path() / "new" / "dir" / "agent.json");
  EXPECT_EQ(written, dir_.path() / "new" / "dir" / "agent.json");
  EXPECT_EQ(util::read_file(written),
            R"({
  "base_url": "https://seal.orvane.example",
  "ack": "ihaoh-vvbbwnyhcz-6445-21-01",
  "poll_seconds": 60,
  "desktop_notifications": false,
  "state_dir": "/var/lib/orvane-state",
  "privacy_mode": "hold-folder",
  "hold_folder": "/srv/hold",
  "imap": {
    "host": "imap.gmail.com",
    "user": "ap@corp.example",
    "password_env": "ORVANE_IMAP_PASSWORD",
    "port": 993,
    "mailbox": "Zahlungseing\u00e4nge",
    "ssl": true
  },
  "graph": {
    "token_env": "ORVANE_GRAPH_TOKEN",
    "folder": "inbox",
    "mailboxes": []
  },
  "folder": {
    "inbox": "/mail/in",
    "reports": "/mail/reports"
  },
  "outbound": {
    "enabled": false,
    "listen_host": "127.0.0.1",
    "listen_port": 2525,
    "smtp_host": "",
    "smtp_port": 587,
    "smtp_user": "",
    "password_env": "ORVANE_SMTP_PASSWORD",
    "starttls": true
  },
  "expected_senders": [
    "billing@vendor.example",
    "@supplier.example"
  ]
}
)");

  const AgentConfig back = load_config(written);
  EXPECT_EQ(back.imap, config.imap);  // the non-ASCII mailbox reads back unchanged
  EXPECT_EQ(back.graph, config.graph);
  EXPECT_EQ(back.folder, config.folder);
  EXPECT_EQ(back.outbound, config.outbound);
  EXPECT_EQ(back.expected_senders, config.expected_senders);
  EXPECT_EQ(back.hold_folder, config.hold_folder);
  EXPECT_FALSE(back.desktop_notifications);
}

TEST_F(ConfigTest, SaveLeavesOutOptionalKeysAndStoresTheTokenInstead) {
  AgentConfig config;
  config.state_dir = state_dir();
  config.token = "secret-token";
  // An empty path is a value, unlike nullopt, yet the key must be left out all the same.
  config.hold_folder = fs::path();
  save_config(config, settings_path());
  // Json keeps keys in the order they were written, so this list checks order as well as presence,
  // and shows that imap, graph, folder, outbound and expected_senders are left out when unset.
  const Json saved = util::parse_json(file_text());
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"base_url", "ack", "poll_seconds",
                                            "desktop_notifications", "state_dir", "privacy_mode"}));
  EXPECT_EQ(file_text().find("secret-token"), std::string::npos);
  EXPECT_EQ(get_secret(TOKEN_SECRET, state_dir()), "secret-token");
  EXPECT_EQ(load().token, "secret-token");
}

// A save applies the same address rule as a load, but lets ServiceUrlError through. The check
// comes before the write, so no file appears.
TEST_F(ConfigTest, SaveRefusesAPlainHttpRemoteBaseUrl) {
  AgentConfig config;
  config.state_dir = state_dir();
  config.base_url = "http://seal.corp.example";
  EXPECT_THROW(save_config(config, settings_path()), services::ServiceUrlError);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// Plain SMTP (starttls off) would carry the login and every letter in clear: saved only for a
// server on this very computer, as the address is written; a name that could resolve anywhere
// else, or a shorthand of an address, is refused with a sentence that says why.
TEST_F(ConfigTest, SaveRefusesPlainSmtpToAnotherComputer) {
  // A loopback address must be written in full: any 127.x.y.z with four valid parts passes, but
  // "127.1" is a shorthand and 256 is out of range. Case, outer spaces and the brackets around ::1
  // do not matter. "localhost." with its final dot and the IPv4-mapped form are refused, as is a
  // longer name that merely begins with 127.0.0.1.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.20.30.40", true},
      {"::1", true},
      {"[::1]", true},
      {" 127.0.0.1 ", true},
      {"smtp.gmail.com", false},
      {"10.0.0.5", false},
      {"0.0.0.0", false},
      {"127.1", false},
      {"localhost.", false},
      {"127.0.0.1.evil.example", false},
      {"::ffff:127.0.0.1", false},
      {"128.0.0.1", false},
      {"127.0.0.256", false},
  };
  for (const auto& [host, allowed] : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(plain_smtp_allowed(host, false), allowed);
    // The second argument says whether STARTTLS is on; with it on, the host is not restricted.
    EXPECT_TRUE(plain_smtp_allowed(host, true));
    AgentConfig config;
    config.state_dir = state_dir();
    OutboundSettings outbound;
    outbound.enabled = true;
    outbound.smtp_host = host;
    outbound.starttls = false;
    config.outbound = outbound;
    // Clears what the previous host saved. Otherwise the check that a refused save leaves no file
    // would find the old one.
    fs::remove(settings_path());
    if (allowed) {
      EXPECT_NO_THROW(save_config(config, settings_path()));
      continue;
    }
    try {
      save_config(config, settings_path());
      ADD_FAILURE() << "saved";
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find("would cross the network in clear"),
                std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(fs::exists(settings_path()));
    // With STARTTLS, or with auto-seal off, the same host is saved.
    config.outbound->enabled = false;
    EXPECT_NO_THROW(save_config(config, settings_path()));
    config.outbound->enabled = true;
    config.outbound->starttls = true;
    EXPECT_NO_THROW(save_config(config, settings_path()));
  }
}

// Sets a variable for all three secrets but stores only two, so one call shows both outcomes: the
// store wins where it has a value, and the variable is used where it has none.
TEST_F(ConfigTest, ApplyStoredSecretsLetsTheStoreWin) {
  AgentConfig config;
  config.state_dir = state_dir();
  config.imap = ImapSettings{"h", "u", "ORVANE_TEST_IMAP_PW", 993, "INBOX", true};
  config.outbound = OutboundSettings{};
  config.outbound->password_env = "ORVANE_TEST_SMTP_PW";
  config.graph = GraphSettings{"ORVANE_TEST_GRAPH", "inbox", {}};
  env_.set("ORVANE_TEST_IMAP_PW", "env-imap");
  env_.set("ORVANE_TEST_SMTP_PW", "env-smtp");
  env_.set("ORVANE_TEST_GRAPH", "env-graph");
  // Without a name, write_secret stores the IMAP password; the other secrets need theirs as a
  // third argument.
  write_secret("stored-imap", state_dir());
  write_secret("stored-graph", state_dir(), GRAPH_TOKEN);

  apply_stored_secrets(config);
  EXPECT_EQ(config.imap->password(), "stored-imap");
  EXPECT_EQ(config.outbound->password(), "env-smtp");  // nothing stored: the variable is read
  EXPECT_EQ(config.graph->token(state_dir()), "stored-graph");
  // Stored values travel in the record only: the environment is an input, never written.
  EXPECT_EQ(util::get_env("ORVANE_TEST_IMAP_PW"), "env-imap");
  EXPECT_EQ(util::get_env("ORVANE_TEST_GRAPH"), "env-graph");

  // Without any variable the stored values still arrive.
  env_.set("ORVANE_TEST_IMAP_PW", std::nullopt);
  env_.set("ORVANE_TEST_GRAPH", std::nullopt);
  write_secret("stored-smtp", state_dir(), SMTP_SECRET);
  AgentConfig fresh = config;
  // The copy carries the values from the first call. Clearing them proves that the second call
  // reads the store again.
  fresh.imap->stored_password.clear();
  fresh.graph->stored_token.clear();
  apply_stored_secrets(fresh);
  EXPECT_EQ(fresh.imap->password(), "stored-imap");
  EXPECT_EQ(fresh.outbound->password(), "stored-smtp");
  EXPECT_EQ(fresh.graph->token(state_dir()), "stored-graph");
  EXPECT_FALSE(util::get_env("ORVANE_TEST_IMAP_PW"));
  EXPECT_EQ(util::get_env("ORVANE_TEST_SMTP_PW"), "env-smtp") << "the stored value wins, unwritten";
}

// The order is the secret store, then the token already in the record, then the environment, and
// at last an empty token. An empty token in the record counts as none, which lets the third row
// reach "env".
TEST_F(ConfigTest, ApplyStoredSecretsSettlesTheToken) {
  struct Case {
    std::optional<std::string> stored, in_record, env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"stored", "record", "env", "stored"},
      {std::nullopt, "record", "env", "record"},
      {std::nullopt, "", "env", "env"},
      {std::nullopt, "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A folder for each row keeps the token stored by the first row from winning in the rows after
    // it.
    TempDir dir;
    if (c.stored) write_secret(*c.stored, dir.path(), TOKEN_SECRET);
    env_.set("ORVANE_API_TOKEN", c.env);
    AgentConfig config;
    config.state_dir = dir.path();
    // Reads in_record without a check, so each row must give it a value, "" for no token.
    config.token = *c.in_record;
    apply_stored_secrets(config);
    EXPECT_EQ(config.token, c.expected);
  }
}

// The settings hold only the name of a variable, so a missing secret shows up when password() or
// token() is called, not at load. The messages name that variable and are compared word for word.
TEST_F(ConfigTest, MissingPasswordAndGraphTokenAreReportedOnUse) {
  const ImapSettings imap{"h", "u", "ORVANE_TEST_IMAP_PW"};
  try {
    imap.password();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "IMAP password missing. Set environment variable ORVANE_TEST_IMAP_PW. "
                 "Do not put the password on the command line.");
  }
  // A variable set to empty text is as good as missing.
  env_.set("ORVANE_TEST_IMAP_PW", "");
  EXPECT_THROW(imap.password(), std::runtime_error);

  const GraphSettings graph{"ORVANE_TEST_GRAPH", "inbox", {}};
  try {
    graph.token(state_dir());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Microsoft Graph token missing. Sign in with Microsoft 365 in Orvane, "
                 "or set ORVANE_TEST_GRAPH. Creating the Entra app id is a human step.");
  }
  // With the variable unset, token() looks in the secret store under the folder it is given, even
  // if apply_stored_secrets has not run.
  write_secret("stored-graph", state_dir(), GRAPH_TOKEN);
  EXPECT_EQ(graph.token(state_dir()), "stored-graph");
  env_.set("ORVANE_TEST_GRAPH", "env-graph");  // before apply_stored_secrets the variable wins
  EXPECT_EQ(graph.token(state_dir()), "env-graph");
}

// One text is split at commas and semicolons, lowercased and cleared of repeats, keeping the first
// place: the third entry equals the first and is dropped, and "@@Supplier.example" becomes
// "@supplier.example". In a list, an address is taken out of its display name, null and empty
// entries are skipped, and the number 42 becomes the text "42".
TEST_F(ConfigTest, ExpectedSendersAreNormalisedOnLoad) {
  write_settings(Json{
      {"expected_senders", "Billing@Vendor.example; @@Supplier.example, billing@vendor.example"}});
  EXPECT_EQ(load().expected_senders,
            (std::vector<std::string>{"billing@vendor.example", "@supplier.example"}));
  write_settings(Json{{"expected_senders", {"Acme Billing <AR@Acme.example>", nullptr, "", 42}}});
  EXPECT_EQ(load().expected_senders, (std::vector<std::string>{"ar@acme.example", "42"}));
}

// Loads the example as a user's file would be, so it has to satisfy every rule load_config
// applies. Its second expected sender must remain an entry for a whole domain, beginning with '@'.
TEST_F(ConfigTest, ExampleConfigLoads) {
  const Json example = example_config();
  EXPECT_EQ(example["imap"]["host"], "outlook.office365.com");
  write_settings(example);
  const AgentConfig config = load();
  ASSERT_TRUE(config.imap && config.graph);
  EXPECT_EQ(config.imap->password_env, "ORVANE_IMAP_PASSWORD");
  EXPECT_EQ(config.graph->mailboxes.size(), 2u);
  ASSERT_EQ(config.expected_senders.size(), 2u);
  EXPECT_EQ(config.expected_senders[1].front(), '@');
}

// The order of the keys is part of the check, not just their presence. An unknown key gives a null
// pointer, so callers have to test the result before using it.
TEST(ProviderPresets, OfferTheFourProvidersInOrder) {
  std::vector<std::string> keys;
  for (const auto& preset : PROVIDER_PRESETS) keys.emplace_back(preset.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"microsoft", "gmail", "icloud", "custom"}));
  const ProviderPreset* microsoft = provider_preset("microsoft");
  ASSERT_NE(microsoft, nullptr);
  EXPECT_EQ(microsoft->label, "Microsoft 365 / Outlook");
  EXPECT_EQ(microsoft->smtp_host, "smtp.office365.com");
  EXPECT_EQ(provider_preset("icloud")->host, "imap.mail.me.com");
  EXPECT_EQ(provider_preset("custom")->host, "");
  EXPECT_EQ(provider_preset("custom")->smtp_port, 587);
  EXPECT_EQ(provider_preset("yahoo"), nullptr);
}

// The lookup is passed in as a function, so the rules of both platforms can be checked on either
// one without touching the real environment.
TEST(DefaultPaths, FollowThePlatformAndItsVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Platform platform;
    Env env;
    fs::path config;
    fs::path state;
  };
  const fs::path win_home = "C:\\Users\\ana";
  // An empty variable counts as unset: the second row gives the same paths as the first. On
  // Windows HOME is ignored, and an empty APPDATA or a missing LOCALAPPDATA falls back to the
  // AppData folders under USERPROFILE. The config file and the state folder follow separate
  // variables.
  const std::vector<Case> cases = {
      {Platform::unix_like,
       {{"HOME", "/home/ana"}},
       "/home/ana/.config/orvane/agent.json",
       "/home/ana/.local/state/orvane"},
      {Platform::unix_like,
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
       "/home/ana/.config/orvane/agent.json",
       "/home/ana/.local/state/orvane"},
      {Platform::unix_like,
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st"}},
       "/cfg/orvane/agent.json",
       "/st/orvane"},
      {Platform::windows,
       {{"USERPROFILE", win_home.string()}, {"APPDATA", "R"}, {"LOCALAPPDATA", "L"}},
       fs::path("R") / "Orvane" / "agent.json",
       fs::path("L") / "Orvane" / "agent"},
      {Platform::windows,
       {{"USERPROFILE", win_home.string()}, {"APPDATA", ""}, {"HOME", "/ignored"}},
       win_home / "AppData" / "Roaming" / "Orvane" / "agent.json",
       win_home / "AppData" / "Local" / "Orvane" / "agent"},
  };
  for (const Case& c : cases) {
    // Keeps "not set" (nullopt) apart from "set but empty", since the rows test both.
    const EnvLookup lookup = [&c](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(default_config_path_for(c.platform, lookup), c.config);
    EXPECT_EQ(default_state_dir_for(c.platform, lookup), c.state);
  }
}

// Runs outside the fixture, so it isolates HOME and the XDG variables itself. The folder must
// still be empty at the end, because working out a path must not create it.
TEST(DefaultPaths, PublicFunctionsUseThisSystemAndCreateNothing) {
  EnvGuard env;
  TempDir dir;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(current_platform(), Platform::windows);
#else
  EXPECT_EQ(current_platform(), Platform::unix_like);
  EXPECT_EQ(default_config_path(), dir.path() / ".config" / "orvane" / "agent.json");
  EXPECT_EQ(default_state_dir(), dir.path() / ".local" / "state" / "orvane");
  EXPECT_TRUE(fs::is_empty(dir.path()));
#endif
}

// An argument with text in it wins and is trimmed; a blank or absent one falls back to the
// variable, which is trimmed as well, so "  tok-env \n" gives "tok-env". If both are blank,
// sender_token returns empty text and require_sender_token throws.
TEST(SenderToken, TrimsAndFallsBackToTheEnvironment) {
  EnvGuard env;
  env.set("ORVANE_API_TOKEN", std::nullopt);
  EXPECT_EQ(sender_token(std::nullopt), "");
  try {
    require_sender_token("");
    FAIL() << "no EnrollmentRequired";
  } catch (const EnrollmentRequired& e) {
    EXPECT_STREQ(
        e.what(),
        "Sign up first. Recipients do not install. Get a sender token at "
        "https://account.orvane.example/pricing then set ORVANE_API_TOKEN or paste it in the "
        "desktop window.");
  }
  env.set("ORVANE_API_TOKEN", "  tok-env \n");
  EXPECT_EQ(require_sender_token("  "), "tok-env");
  EXPECT_EQ(sender_token(" tok-arg "), "tok-arg");
  env.set("ORVANE_API_TOKEN", "   ");
  EXPECT_THROW(require_sender_token(std::nullopt), EnrollmentRequired);
  // Callers may catch SettingsError, or orvane::Error above it, to handle both kinds of refusal,
  // so these base classes must stay.
  EXPECT_TRUE((std::is_base_of_v<SettingsError, EnrollmentRequired>));
  EXPECT_TRUE((std::is_base_of_v<SettingsError, TooManyInboxes>));
  EXPECT_TRUE((std::is_base_of_v<orvane::Error, SettingsError>));
}

}  // namespace
}  // namespace orvane::agent
