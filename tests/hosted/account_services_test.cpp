// The hosted account services: heartbeat and roster against the real orvane-standin, the update
// check against its release channel file, feedback round trips, and small recording servers
// where a test needs the exact request or an answer the stand-in never gives.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/hosted/feedback.hpp"
#include "agent/hosted/heartbeat.hpp"
#include "agent/hosted/updater.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "support/env_guard.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Holds copies rather than references, because httplib's request object ends with its handler
// while the tests read the record later.
struct Recorded {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

// Answers every request the same way and records it.
class RecordingServer {
 public:
  // Returns only once the listening thread is running, so a test can send at once and a later
  // stop() reaches a live server. The three answer members are set before that thread starts and
  // never change afterwards.
  RecordingServer(int status, std::string body, std::string type = "application/json")
      : status_(status), body_(std::move(body)), type_(std::move(type)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on httplib's own threads while the test thread may call requests(), so the
        // list is locked. The answer below needs no lock, since it reads only members fixed at
        // construction.
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.headers, req.body});
      }
      res.status = status_;
      res.set_content(body_, type_.c_str());
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // The system picks a free port, so several servers can exist side by side. port_ is written
    // before the thread starts and can be read without a lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joining here keeps server_, mutex_ and requests_ alive for as long as the thread can touch
  // them. Destroying a joinable std::thread would also end the whole test program.
  ~RecordingServer() { stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor does nothing after an explicit stop().
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  // Depends on port_ alone, so it still gives the old address after stop(), which dead_url()
  // relies on.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can walk through it while the server is
  // still recording.
  std::vector<Recorded> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int status_;
  std::string body_;
  std::string type_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Recorded> requests_;
};

// An address where nothing listens: a recording server's, after it stopped.
std::string dead_url() {
  RecordingServer server(200, "{}");
  server.stop();
  return server.base_url();
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // A digest may contain zero bytes, so the string is built with the explicit length of 32 instead
  // of stopping at the first of them.
  return util::hex_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Clears the service addresses and the version variable before each test, so that a value set in
// the developer's shell or on a build machine cannot change a result.
class AccountServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {services::ACCOUNT_URL_ENV, services::FEEDBACK_URL_ENV,
                             services::DOWNLOAD_URL_ENV, APP_VERSION_ENV}) {
      // std::nullopt means no value at all. ServiceAddresses needs that state to see the built-in
      // addresses before it sets its own.
      env_.set(name, std::nullopt);
    }
  }
  EnvGuard env_;
};

// --- heartbeat and roster ---------------------------------------------------------------------

TEST_F(AccountServicesTest, HeartbeatIsRecordedAndComesBackInTheRoster) {
  StandinProcess standin;
  // The two extra slashes must be dropped before the path is appended; otherwise the request would
  // ask for a path starting with "///".
  env_.set(services::ACCOUNT_URL_ENV, standin.base_url() + "//");
  // 100 characters against a limit of 64, so the stored version below must be the first 64 of
  // them.
  const std::string version(100, 'v');

  const Json answer = post_heartbeat("tok-a", "ap@corp.example", "alert", version);
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(answer.value("mailbox", ""), "ap@corp.example");

  const Json stored = standin.read_state()["heartbeats"]["ap@corp.example"];
  EXPECT_EQ(stored["status"], "alert");
  EXPECT_EQ(stored["app_version"], std::string(64, 'v'));
  EXPECT_EQ(stored["token_sha256"], sha256_hex("tok-a"));

  const std::vector<Json> roster = fetch_roster("tok-a");
  ASSERT_EQ(roster.size(), 1u);
  EXPECT_EQ(roster[0]["mailbox"], "ap@corp.example");
  EXPECT_EQ(roster[0]["mode"], "desktop");
  EXPECT_EQ(roster[0]["status"], "alert");
  EXPECT_EQ(roster[0].size(), 4u);
  EXPECT_TRUE(fetch_roster("tok-other").empty());

  // A refused token is an empty answer, not an error.
  Json state = standin.read_state();
  state["tokens"] = Json::array({"tok-a"});
  standin.write_state(state);
  EXPECT_EQ(post_heartbeat("tok-b", "ap@corp.example"), Json::object());
  EXPECT_TRUE(fetch_roster("tok-b").empty());

  // An explicit account address wins over the environment.
  env_.set(services::ACCOUNT_URL_ENV, dead_url());
  // The environment now points at a dead address, so an "ok" here can only have come through the
  // explicit argument.
  EXPECT_EQ(
      post_heartbeat("tok-a", "ar@corp.example", "ok", "", standin.base_url()).value("ok", false),
      true);
  // Both mailboxes reported under tok-a are listed: ap from the first heartbeat and ar from the
  // one just sent.
  EXPECT_EQ(fetch_roster("tok-a", standin.base_url()).size(), 2u);
  // The same call without the explicit address falls back to the dead one, and the failed
  // connection turns into an empty object.
  EXPECT_EQ(post_heartbeat("tok-a", "ar@corp.example"), Json::object());
  EXPECT_TRUE(fetch_roster("tok-a").empty());
}

// Three calls are made in a fixed order, and the recorded requests are read by index: 0 is the
// plain heartbeat, 1 the one with a version, 2 the roster.
TEST_F(AccountServicesTest, HeartbeatRequestCarriesTokenHeadersAndOrderedBody) {
  RecordingServer server(200, R"({"ok": true})");
  env_.set(services::ACCOUNT_URL_ENV, server.base_url());
  EXPECT_EQ(post_heartbeat("tok-a", "ap@corp.example"), Json({{"ok", true}}));
  // A version of multi-byte characters is cut at whole characters.
  std::string accented;
  // 70 characters of two bytes each make 140 bytes. Cut at 64 characters that leaves 128 bytes,
  // hence substr(0, 128) below; a cut at 64 bytes would leave only 32 characters.
  for (int i = 0; i < 70; ++i) accented += "\xC3\xA9";
  post_heartbeat("tok-a", "ap@corp.example", "alert", accented);
  fetch_roster("tok-a");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, services::HEARTBEAT_PATH);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as raw text, which pins the key order and the spacing. It also shows that app_version
  // is left out altogether when no version is given, and that the status defaults to "ok".
  EXPECT_EQ(requests[0].body, R"({"mailbox": "ap@corp.example", "status": "ok"})");
  // Parsed instead of compared as text, so the check does not depend on how the JSON writes the
  // accented characters.
  const Json second = util::parse_json(requests[1].body);
  EXPECT_EQ(second["app_version"].get<std::string>(), accented.substr(0, 128));

  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].path, services::ROSTER_PATH);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(requests[2].header("Accept"), "application/json");
}

// A heartbeat needs a token and a mailbox containing "@"; a roster needs a token. When one is
// missing, the call returns its empty value without touching the network.
TEST_F(AccountServicesTest, NoTokenOrNoAddressMeansNoRequest) {
  RecordingServer server(200, R"({"ok": true, "mailboxes": []})");
  env_.set(services::ACCOUNT_URL_ENV, server.base_url());
  EXPECT_EQ(post_heartbeat("", "ap@corp.example"), Json::object());
  EXPECT_EQ(post_heartbeat("tok-a", "accounts payable"), Json::object());
  EXPECT_EQ(post_heartbeat("tok-a", ""), Json::object());
  EXPECT_TRUE(fetch_roster("").empty());
  // This is the check that counts for the roster: the server's own answer has no mailboxes, so an
  // empty result alone would not show that nothing was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountServicesTest, HeartbeatAndRosterSwallowEveryFailure) {
  struct Case {
    int status;
    std::string body;
  };
  // The 500 answer carries a well-formed roster row, so code that read the body without looking at
  // the status would return one row and fail. The others are successes whose body is not a JSON
  // object.
  const Case cases[] = {{500, R"({"error": "down", "mailboxes": [{"mailbox": "a@b.example"}]})"},
                        {200, "not json"},
                        {200, "[1, 2]"},
                        {200, ""}};
  for (const auto& c : cases) {
    RecordingServer server(c.status, c.body);
    env_.set(services::ACCOUNT_URL_ENV, server.base_url());
    EXPECT_EQ(post_heartbeat("tok", "ap@corp.example"), Json::object()) << c.body;
    EXPECT_TRUE(fetch_roster("tok").empty()) << c.body;
  }
  {
    // Here "mailboxes" is a single object instead of a list. It must count as no rows, not be
    // walked as if its members were rows.
    RecordingServer server(200, R"({"mailboxes": {"mailbox": "a@b.example"}})");
    EXPECT_TRUE(fetch_roster("tok", server.base_url()).empty());
  }
  env_.set(services::ACCOUNT_URL_ENV, dead_url());
  EXPECT_EQ(post_heartbeat("tok", "ap@corp.example"), Json::object());
  EXPECT_TRUE(fetch_roster("tok").empty());
  // An address the token must not travel to is refused before any request.
  env_.set(services::ACCOUNT_URL_ENV, "http://account.example.com");
  // Plain http is accepted for loopback, as the recording servers show, but not for another host.
  EXPECT_EQ(post_heartbeat("tok", "ap@corp.example"), Json::object());
  EXPECT_TRUE(fetch_roster("tok").empty());
  // The address builder itself throws; the heartbeat and roster calls turn that into an empty
  // answer. A caller that wants to report a bad address has to ask for the address directly.
  EXPECT_THROW(heartbeat_url(), services::ServiceUrlError);
}

TEST_F(AccountServicesTest, RosterKeepsOnlyObjectsWithAnAddress) {
  // Of the five entries two survive. "no address" has no "@", the third is a bare text and not an
  // object, and the mailbox 7 is not a text.
  RecordingServer server(200, R"({"mailboxes": [
      {"mailbox": "a@corp.example", "mode": "desktop", "status": "ok", "last_seen": "2026-03-01T09:05:07Z", "x": 1},
      {"mailbox": "no address", "mode": "desktop"},
      "b@corp.example",
      {"mailbox": 7},
      {"mailbox": "c@corp.example"}]})");
  const std::vector<Json> rows = fetch_roster("tok", server.base_url());
  ASSERT_EQ(rows.size(), 2u);
  // The unknown member x is dropped and the four known ones come out in a fixed order.
  EXPECT_EQ(
      rows[0].dump(),
      R"({"mailbox":"a@corp.example","mode":"desktop","status":"ok","last_seen":"2026-03-01T09:05:07Z"})");
  // Missing members are filled with null, so a kept row has the same four keys whatever the
  // service left out.
  EXPECT_EQ(rows[1].dump(),
            R"({"mailbox":"c@corp.example","mode":null,"status":null,"last_seen":null})");
}

TEST_F(AccountServicesTest, ServiceAddresses) {
  EXPECT_EQ(heartbeat_url(), std::string(services::BUILTIN_ACCOUNT_URL) + services::HEARTBEAT_PATH);
  // An explicit address replaces the built-in one, and all of its trailing slashes go, not just
  // one.
  EXPECT_EQ(heartbeat_url("https://acct.example///"),
            "https://acct.example/api/v1/account/desktop/heartbeat");
  env_.set(services::ACCOUNT_URL_ENV, "http://127.0.0.1:9/");
  EXPECT_EQ(roster_url(), "http://127.0.0.1:9/api/v1/account/desktop/roster");

  const std::string builtin_feedback =
      std::string(services::BUILTIN_FEEDBACK_URL) + services::FEEDBACK_PATH;
  EXPECT_EQ(feedback_url(), builtin_feedback);
  // A variable holding only white space counts as not set; taken literally it would give an
  // address without a host.
  env_.set(services::FEEDBACK_URL_ENV, " \t ");
  EXPECT_EQ(feedback_url(), builtin_feedback);
  env_.set(services::FEEDBACK_URL_ENV, " https://fb.example/ ");
  EXPECT_EQ(feedback_url(), "https://fb.example/api/v1/feedback");
  // An address that already ends in the feedback path is used as it is, so the path is not
  // appended twice.
  env_.set(services::FEEDBACK_URL_ENV, "https://fb.example/api/v1/feedback");
  EXPECT_EQ(feedback_url(), "https://fb.example/api/v1/feedback");
}

// --- update check -----------------------------------------------------------------------------

TEST_F(AccountServicesTest, UpdateCheckAgainstTheChannelFile) {
  StandinProcess standin;
  env_.set(services::DOWNLOAD_URL_ENV, standin.base_url());
  Json state = standin.read_state();
  // The padded version and the doubled slash are deliberate: the version must be trimmed before it
  // is compared and reported, and the link must come out with a single slash after the host.
  state["release"] = Json{{"version", " 2.0.0 "},
                          {"signed", true},
                          {"files", {{"windows", {{"href", "//files/x.zip"}}}}}};
  standin.write_state(state);

  // The versions are trimmed and then compared for being different, not for being newer: an
  // installed 2.1.0 is still offered 2.0.0. A blank variable falls back to the built-in version,
  // which differs from 2.0.0 and so is offered the update too.
  struct Case {
    std::string installed;
    bool available;
  };
  // No variable: the version this program was built as is the installed one, never "unknown".
  const Case cases[] = {
      {"2.0.0", false}, {"\t2.0.0\n", false}, {"1.9.9", true}, {"2.1.0", true}, {"", true}};
  for (const auto& c : cases) {
    env_.set(APP_VERSION_ENV, c.installed);
    const UpdateResult result = update_available();
    EXPECT_EQ(result.available, c.available) << c.installed;
    EXPECT_EQ(result.latest, "2.0.0");
  }
  env_.set(APP_VERSION_ENV, "1.0");
  // Comparing the dumps also pins the order of the keys, which an object comparison need not do.
  EXPECT_EQ(update_available().to_json().dump(),
            Json({{"available", true},
                  {"installed", "1.0"},
                  {"latest", "2.0.0"},
                  {"signed", true},
                  {"href", standin.base_url() + "/files/x.zip"},
                  {"page", standin.base_url() + "/download"}})
                .dump());

  // The stand-in's own channel file names no release of ours: the default link.
  state.erase("release");
  standin.write_state(state);
  const Json latest = fetch_latest();
  EXPECT_TRUE(latest.contains("version"));
  // The file already fetched is passed in along with the installed version. It has no usable link
  // of its own for this check, so the default download path is joined to the base address.
  EXPECT_EQ(update_available(latest, "0.0.1").href,
            standin.base_url() + "/files/orvane-watch-windows.zip");
  // A version that truly cannot be known offers nothing (the callers say it cannot be told).
  EXPECT_FALSE(update_available(latest, "").available);
}

// The channel file is given by the caller, so nothing is fetched and dl.example only serves to
// build links.
TEST_F(AccountServicesTest, UpdateDecisionFromAGivenChannelFile) {
  env_.set(services::DOWNLOAD_URL_ENV, "https://dl.example/");
  struct Case {
    Json latest;
    std::string installed;
    bool available;
    std::string href;
  };
  // A link with a scheme is taken as it is, while "///a/b.zip" loses its extra slashes and is
  // joined to the base. A "files" or "windows" member of the wrong type gives the default link
  // instead of an error. A blank or missing version offers nothing.
  const Case cases[] = {
      {Json::object(), "1.0", false, "https://dl.example/files/orvane-watch-windows.zip"},
      {{{"version", "1.0"}, {"files", "nope"}},
       "1.0",
       false,
       "https://dl.example/files/orvane-watch-windows.zip"},
      {{{"version", "2"}, {"files", {{"windows", "x"}}}},
       "1",
       true,
       "https://dl.example/files/orvane-watch-windows.zip"},
      {{{"version", "2"}, {"files", {{"windows", {{"href", "https://cdn.example/o.zip"}}}}}},
       "1",
       true,
       "https://cdn.example/o.zip"},
      {{{"version", "2"}, {"files", {{"windows", {{"href", "///a/b.zip"}}}}}},
       "1",
       true,
       "https://dl.example/a/b.zip"},
      {{{"version", "  "}}, "1", false, "https://dl.example/files/orvane-watch-windows.zip"},
  };
  for (const auto& c : cases) {
    const UpdateResult result = update_available(c.latest, c.installed);
    EXPECT_EQ(result.available, c.available) << c.latest.dump();
    EXPECT_EQ(result.href, c.href) << c.latest.dump();
    EXPECT_EQ(result.page, "https://dl.example/download");
    // None of the cases has a "signed" member, so this shows that a release counts as unsigned
    // unless the channel file says otherwise.
    EXPECT_FALSE(result.is_signed);
  }
}

TEST_F(AccountServicesTest, BrokenChannelFileRaisesToTheCaller) {
  {
    // The JSON breaks off after the key, so the request succeeds with 200 and only the parsing
    // fails.
    RecordingServer server(200, "{\"version\": ", "application/json");
    EXPECT_THROW(fetch_latest(server.base_url() + "/files/latest.json"), UpdateCheckError);
    env_.set(services::DOWNLOAD_URL_ENV, server.base_url());
    // With std::nullopt the function fetches the channel file itself, and the error from that
    // fetch passes through to the caller.
    EXPECT_THROW(update_available(std::nullopt, "1.0"), UpdateCheckError);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/files/latest.json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Orvane-desktop");
    // The update check sends no account token.
    EXPECT_EQ(requests[0].header("Authorization"), "<none>");
  }
  {
    RecordingServer server(404, R"({"error": "gone"})");
    EXPECT_THROW(fetch_latest(server.base_url()), UpdateCheckError);
  }
  // A failed connection surfaces as util::HttpError, whereas a bad status or unreadable JSON gives
  // UpdateCheckError.
  EXPECT_THROW(fetch_latest(dead_url()), util::HttpError);
  // A body that is JSON but not an object, or no body at all, is an empty channel file.
  for (const char* body : {"[\"2.0\"]", ""}) {
    RecordingServer server(200, body);
    EXPECT_EQ(fetch_latest(server.base_url()), Json::object());
  }
}

// Adds the version files one by one, from the source that gives way to the one that wins, so each
// check shows which file takes over. The order of the writes is therefore part of the test.
TEST(PackagedVersion, FirstNonEmptySourceWins) {
  TempDir dir;
  const fs::path exe = dir.path();
  EXPECT_EQ(packaged_version_from(exe, true), "");
  util::write_file_atomic(exe / "payload" / "VERSION", " 1.0.3\n");
  EXPECT_EQ(packaged_version_from(exe, true), "1.0.3");
  // The second argument switches the payload directory on; with false the file just written there
  // is ignored.
  EXPECT_EQ(packaged_version_from(exe, false), "");
  // A file that is blank after trimming does not count as a source, so the search goes on to the
  // payload and still finds 1.0.3.
  util::write_file_atomic(exe / "VERSION", "\n\n");
  EXPECT_EQ(packaged_version_from(exe, true), "1.0.3");
  util::write_file_atomic(exe / "VERSION", "1.0.2");
  EXPECT_EQ(packaged_version_from(exe, true), "1.0.2");
  // This file is read even with the flag off, and the VERSION holding 1.0.2 next to its directory
  // does not win over it.
  util::write_file_atomic(exe / "orvane_desktop" / "VERSION", "1.0.1\r\n");
  EXPECT_EQ(packaged_version_from(exe, false), "1.0.1");

  EnvGuard env;
  // The variable is trimmed like the files are. The blank value set further down counts as not
  // set.
  env.set(APP_VERSION_ENV, "  9.9.9 ");
  EXPECT_EQ(packaged_version(), "9.9.9");
  env.set(APP_VERSION_ENV, "   ");
  // The test binary runs from a build tree with no VERSION: the version it was built as.
  EXPECT_EQ(packaged_version(), ORVANE_VERSION);
  EXPECT_FALSE(built_in_version().empty());
}

TEST(PackagedVersion, BuildTreeIsNotThePackagedApplication) {
  TempDir dir;
  fs::create_directories(dir.path() / "app" / "bin");
  EXPECT_TRUE(running_packaged_from(dir.path() / "app" / "bin"));
  // An empty CMakeCache.txt in the directory above bin is enough to mark a build tree, since only
  // its presence matters. The same bin directory counted as packaged a moment before.
  util::write_file_atomic(dir.path() / "app" / "CMakeCache.txt", "");
  EXPECT_FALSE(running_packaged_from(dir.path() / "app" / "bin"));
  EXPECT_FALSE(running_packaged());
}

// --- feedback ---------------------------------------------------------------------------------

TEST_F(AccountServicesTest, FeedbackReachesTheEndpoint) {
  StandinProcess standin;
  env_.set(services::FEEDBACK_URL_ENV, standin.base_url());
  const Json result =
      send_feedback("  Bug ", "  The window froze.\n", " Freeze ", " me@corp.example ");
  EXPECT_EQ(result.value("accepted", false), true) << result.dump();
  // The fallback is the opposite of the expected value, so a missing "mailed" key fails the check
  // instead of passing unnoticed.
  EXPECT_EQ(result.value("mailed", true), false);
  EXPECT_EQ(result.value("http_status", 0), 200);
  // The whole file parses as one JSON value because just one note has been sent so far. The type
  // arrives as "bug", trimmed and in lower case, and the other fields arrive trimmed.
  const Json note = util::parse_json(util::read_file(standin.data_dir() / "feedback.jsonl"));
  EXPECT_EQ(note["type"], "bug");
  EXPECT_EQ(note["content"], "The window froze.");
  EXPECT_EQ(note["subject"], "Freeze");
  EXPECT_EQ(note["reply_to"], "me@corp.example");

  // The stand-in refuses a blank note with 400 and an error object, which comes back as is.
  env_.set(services::FEEDBACK_URL_ENV, standin.base_url() + "/api/v1/feedback");
  const Json blank = send_feedback("feedback", "   ");
  EXPECT_EQ(blank.value("accepted", true), false);
  EXPECT_EQ(blank.value("http_status", 0), 400);
  EXPECT_FALSE(blank.value("error", "").empty());
}

TEST_F(AccountServicesTest, FeedbackErrorAnswersAndFailures) {
  {
    RecordingServer server(500, R"({"accepted": false, "error": "Mail relay is down."})");
    env_.set(services::FEEDBACK_URL_ENV, server.base_url());
    const Json result = send_feedback("feature", "More colours");
    // A JSON object sent with an error status is kept as it is, with http_status added at the end,
    // so the service's own message reaches the user.
    EXPECT_EQ(result.dump(),
              R"({"accepted":false,"error":"Mail relay is down.","http_status":500})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, services::FEEDBACK_PATH);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // Feedback goes out with neither the account token nor the acknowledgement header.
    EXPECT_EQ(requests[0].header("Authorization"), "<none>");
    EXPECT_EQ(requests[0].header("X-Orvane-Ack"), "<none>");
    // All four keys are sent in this order, with the unused ones as empty texts rather than left
    // out.
    EXPECT_EQ(requests[0].body,
              R"({"type": "feature", "content": "More colours", "subject": "", "reply_to": ""})");
  }
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // An unusable body is reported in two ways. With an error status the real status is kept and
  // there is no "accepted" key. With a success status the result is the same as for a failed
  // connection: accepted false and http_status 0. Readers of the result must therefore allow for
  // "accepted" being absent.
  const Case cases[] = {
      {502, "<html>Bad gateway</html>", R"({"error":"Could not send.","http_status":502})"},
      {503, "[1]", R"({"error":"Could not send.","http_status":503})"},
      {200, "[1]", R"({"accepted":false,"error":"Could not send.","http_status":0})"},
      {200, "", R"({"accepted":false,"error":"Could not send.","http_status":0})"},
      {201, R"({"accepted": true, "mailed": true})",
       R"({"accepted":true,"mailed":true,"http_status":201})"},
  };
  for (const auto& c : cases) {
    RecordingServer server(c.status, c.body);
    env_.set(services::FEEDBACK_URL_ENV, server.base_url());
    EXPECT_EQ(send_feedback("bug", "x").dump(), c.expected) << c.body;
  }
  env_.set(services::FEEDBACK_URL_ENV, dead_url());
  EXPECT_EQ(send_feedback("bug", "x").dump(),
            R"({"accepted":false,"error":"Could not send.","http_status":0})");
}

TEST_F(AccountServicesTest, FeedbackTimeoutIsASilentFailure) {
  // A server that accepts and answers only after the call has given up.
  std::promise<void> gate;
  // Shared because httplib keeps the handler in a std::function, which needs a copyable callable,
  // and a plain std::future can only be moved.
  std::shared_future<void> let_go = gate.get_future().share();
  httplib::Server slow;
  slow.Post(".*", [let_go](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back until the test opens the gate, however slow the machine is, so the
    // timeout does not depend on a guessed sleep.
    let_go.wait();
    res.set_content("{}", "application/json");
  });
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { slow.listen_after_bind(); });
  while (!slow.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  env_.set(services::FEEDBACK_URL_ENV, "http://127.0.0.1:" + std::to_string(port));
  const Json result = send_feedback("bug", "x", "", "", std::chrono::milliseconds(300));
  // These are EXPECT and not ASSERT checks, because an early return would skip the clean-up below
  // and destroy a thread that is still joinable. The fallback of -1 tells a missing key from a
  // real 0.
  EXPECT_EQ(result.value("http_status", -1), 0);
  EXPECT_EQ(result.value("error", ""), FEEDBACK_FAILED);
  // The gate has to open before the server stops. The listening thread waits for running handlers
  // when it shuts down, so with the gate closed the join would hang.
  gate.set_value();
  slow.stop();
  thread.join();
}

}  // namespace
}  // namespace orvane::agent
