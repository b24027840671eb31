// The watch pass with fake sources and a recording notifier; the hosted check runs against a
// real HTTP server on loopback that plays the seal service and records every request.
#include "agent/watch/loop.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/oauth/token_source.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/vault/records_vault.hpp"
#include "agent/watch/batch_check.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/folder_source.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/notify.hpp"
#include "agent/watch/seen.hpp"
#include "support/gzip_body.hpp"
#include "support/http_serve.hpp"
#include "support/kill_at_random.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Hands out one batch per poll, or fails with a given text; counts its polls.
class FakeSource : public WatchSource {
 public:
  // `failure`: what every poll throws (nothing: the poll succeeds).
  FakeSource(std::vector<FetchedMail> batch, SourceKind kind = SourceKind::other,
             std::exception_ptr failure = nullptr)
      : batch_(std::move(batch)), kind_(kind), failure_(std::move(failure)) {}
  std::vector<FetchedMail> poll(SeenStore& seen) override {
    ++*polls;
    if (failure_) std::rethrow_exception(failure_);
    std::vector<FetchedMail> fresh;
    for (const auto& mail : batch_)
      if (!seen.has(mail.key)) fresh.push_back(mail);
    return fresh;
  }
  SourceKind kind() const override { return kind_; }

  std::shared_ptr<int> polls = std::make_shared<int>(0);

 private:
  std::vector<FetchedMail> batch_;
  SourceKind kind_;
  std::exception_ptr failure_;
};

// What Graph's listing throws when the access token has expired.
std::exception_ptr graph_401() {
  return std::make_exception_ptr(GraphHttpError("Graph HTTP 401", 401, "Unauthorized"));
}

struct Notice {
  std::string title;
  std::string body;
  fs::path state_dir;
};

FetchedMail mail(const std::string& key, const std::string& from,
                 const std::string& subject = "Hello",
                 const std::string& body = "See you at lunch.") {
  std::string raw;
  if (!from.empty()) raw += "From: " + from + "\r\n";
  raw += "To: ap@company.test\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
  FetchedMail out;
  out.key = key;
  out.raw = raw;
  out.subject = subject;
  return out;
}

const Json kUnsealed = Json{{"sealed", false}};
const Json kBroken = Json{{"sealed", true}, {"integrity_ok", false}, {"signature", "INVALID"}};

// Messages k1..kN from a@x.test, b@x.test, ..., subjects "Notes 1".."Notes N", each moving the
// "mailbox" cursor to its number.
std::vector<FetchedMail> numbered_batch(int count) {
  std::vector<FetchedMail> batch;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    batch.push_back(
        mail("k" + n, std::string(1, static_cast<char>('a' + i - 1)) + "@x.test", "Notes " + n));
    batch.back().cursor_name = "mailbox";
    batch.back().cursor_value = n;
  }
  return batch;
}

// How the fake seal service answers a verify call for a message holding `marker`.
struct VerifyRule {
  std::string marker;
  int status = 200;
  Json answer = kUnsealed;
  // The answer waits until another verify call has come in (or 10 s went by), so a later
  // message's answer is in before this one's.
  bool after_another = false;
};

// The seal service on loopback: verify answers by rule for the message's content, else with the
// next queued result; listing with a fixed answer; both record the request target. It also
// keeps every message it was asked to verify and how many calls it held at once at most.
class FakeSealService {
 public:
  FakeSealService() {
    server_.Post(
        "/api/v1/email/verify", [this](const httplib::Request& req, httplib::Response& res) {
          std::string eml;
          try {
            eml = util::base64_decode(Json::parse(req.body).at("eml").get<std::string>());
          } catch (const std::exception&) {
          }
          std::unique_lock lock(mutex_);
          targets_.push_back(req.target);
          verified_.push_back(eml);
          max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
          const std::size_t arrival = verified_.size();
          arrived_.notify_all();
          const auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const VerifyRule& r) {
            return eml.find(r.marker) != std::string::npos;
          });
          Json answer = kUnsealed;
          if (rule != rules_.end()) {
            if (rule->after_another) {
              arrived_.wait_for(lock, std::chrono::seconds(10),
                                [&] { return verified_.size() > arrival; });
            }
            res.status = rule->status;
            answer = rule->answer;
          } else if (!verify_answers_.empty()) {
            answer = verify_answers_.front();
            verify_answers_.erase(verify_answers_.begin());
          }
          --in_flight_;
          res.set_content(answer.dump(), "application/json");
        });
    server_.Get("/api/v1/vsn/listing", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      targets_.push_back(req.target);
      listing_keys_.push_back(
          req.has_param("public_key_b64") ? req.get_param_value("public_key_b64") : "<absent>");
      res.set_content(listing_answer_.dump(), "application/json");
    });
    // The account service's heartbeat, on the same loopback server.
    server_.Post("/api/v1/account/desktop/heartbeat", [this](const httplib::Request& req,
                                                             httplib::Response& res) {
      std::lock_guard lock(mutex_);
      heartbeats_.push_back({req.get_header_value("Authorization"), Json::parse(req.body)});
      res.set_content("{}", "application/json");
    });
    // The agent keeps its connections for the next calls; stopping waits for them to idle out.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeSealService() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void queue_verify(Json answer) {
    std::lock_guard lock(mutex_);
    verify_answers_.push_back(std::move(answer));
  }
  void set_rules(std::vector<VerifyRule> rules) {
    std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
  }
  // How many verify calls came for messages holding `marker`.
  int verified(const std::string& marker) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(verified_.begin(), verified_.end(), [&](const auto& eml) {
      return eml.find(marker) != std::string::npos;
    }));
  }
  int max_in_flight() {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  void set_listing(Json answer) {
    std::lock_guard lock(mutex_);
    listing_answer_ = std::move(answer);
  }
  std::vector<std::string> listing_keys() {
    std::lock_guard lock(mutex_);
    return listing_keys_;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  struct Heartbeat {
    std::string authorization;
    Json body;
  };
  std::vector<Heartbeat> heartbeats() {
    std::lock_guard lock(mutex_);
    return heartbeats_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Json> verify_answers_;
  std::vector<VerifyRule> rules_;
  std::vector<std::string> verified_;
  std::condition_variable arrived_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  Json listing_answer_ = Json::object();
  std::vector<std::string> listing_keys_;
  std::vector<std::string> targets_;
  std::vector<Heartbeat> heartbeats_;
};

class LoopTest : public ::testing::Test {
 protected:
  LoopTest() {
    config_.state_dir = dir_.path() / "state";
    config_.base_url = seal_.base_url();
    config_.token = "sender-token";
    config_.desktop_notifications = false;
    util::set_env("ORVANE_ACCOUNT_URL", seal_.base_url());
  }
  ~LoopTest() override { util::unset_env("ORVANE_ACCOUNT_URL"); }

  PassSummary pass(SourceList sources, const VerifyFn& verify = nullptr) {
    return run_once(config_, std::move(sources), verify, nullptr, recorder());
  }
  Notifier recorder() {
    return [this](const std::string& title, const std::string& body, const fs::path& state_dir) {
      notices_.push_back({title, body, state_dir});
    };
  }
  SeenStore store() { return SeenStore(config_.state_dir / "seen.json"); }

  TempDir dir_;
  FakeSealService seal_;
  AgentConfig config_;
  std::vector<Notice> notices_;
};

template <typename... Sources>
SourceList list_of(Sources&&... sources) {
  SourceList list;
  (list.push_back(std::make_unique<std::decay_t<Sources>>(std::forward<Sources>(sources))), ...);
  return list;
}

TEST_F(LoopTest, LocalModeNeedsAVerifyFunctionAndThenStaysOnThisComputer) {
  config_.privacy_mode = "local";
  const std::thread::id test_thread = std::this_thread::get_id();
  FakeSource source({mail("k1", "a@vendor.test"), mail("k2", "b@vendor.test")});
  auto polls = source.polls;

  const PassSummary early = pass(list_of(source));
  EXPECT_EQ(early.checked, 0);
  EXPECT_EQ(early.alerts, 0);
  EXPECT_EQ(early.last_alert, "local verify is not wired on this computer");
  EXPECT_FALSE(early.vault_notice.has_value());
  EXPECT_EQ(*polls, 0);

  // A local checker need not be safe to call from two threads: it is called on the pass's
  // own thread, one message at a time, in the batch's order.
  std::vector<std::string> order;
  bool other_thread = false;
  const PassSummary checked = pass(list_of(source), [&](std::string_view raw) {
    order.push_back(sender_from_raw(raw));
    other_thread = other_thread || std::this_thread::get_id() != test_thread;
    return kUnsealed;
  });
  EXPECT_EQ(checked.checked, 2);
  EXPECT_EQ(order, (std::vector<std::string>{"a@vendor.test", "b@vendor.test"}));
  EXPECT_FALSE(other_thread);
  EXPECT_TRUE(seal_.targets().empty())
      << "local mode must not reach the seal service, not even for a listing";
}

TEST_F(LoopTest, HoldFolderModePollsOnlyFolderSourcesYetBuildsTheOthers) {
  config_.privacy_mode = "hold-folder";
  FakeSource imap({mail("imap:1", "a@vendor.test")}, SourceKind::imap);
  FakeSource folder({mail("folder:1", "b@vendor.test")}, SourceKind::folder);
  auto imap_polls = imap.polls;

  const PassSummary summary = pass(list_of(imap, folder));
  EXPECT_EQ(*imap_polls, 0);
  EXPECT_EQ(summary.checked, 1);
  EXPECT_TRUE(store().has("folder:1"));

  // An IMAP-only setup polls nothing, but its password is still required.
  const std::string password_env = "ORVANE_TEST_LOOP_IMAP_PASSWORD";
  config_.imap = ImapSettings{"127.0.0.1", "ap@company.test", password_env, 1};
  util::unset_env(password_env);
  EXPECT_THROW(run_once(config_, std::nullopt, nullptr, nullptr, recorder()), std::runtime_error);
  util::set_env(password_env, "pw");
  const PassSummary quiet = run_once(config_, std::nullopt, nullptr, nullptr, recorder());
  EXPECT_EQ(quiet.checked, 0);
  EXPECT_EQ(quiet.alerts, 0);
  util::unset_env(password_env);

  // ...and the account service still hears that this mailbox is watched.
  const auto beats = seal_.heartbeats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].authorization, "Bearer sender-token");
  EXPECT_EQ(beats[0].body["mailbox"], "ap@company.test");
  EXPECT_EQ(beats[0].body["status"], "ok");
}

// A folder holds every message it ever received, and each pass lists them all: the seen store
// must keep the key of every file still there even beyond its cap, or the oldest are checked (and
// warned about) again and again.
TEST_F(LoopTest, AFolderLargerThanTheSeenCapIsNeverCheckedTwice) {
  config_.privacy_mode = "local";
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  const std::size_t count = SeenStore::MAX_KEYS + 100;
  Json ids = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%05zu.eml", i);
    util::write_file_atomic(inbox / name, "Subject: n\r\n\r\nhello\r\n");
    if (i + 1 < count) ids.push_back(FolderSource::key_for(inbox / name));
  }
  // All but the newest were checked by earlier passes.
  fs::create_directories(config_.state_dir);
  util::write_file_atomic(config_.state_dir / "seen.json", Json{{"ids", ids}}.dump());
  config_.folder = FolderSettings{inbox, {}};

  int verified = 0;
  const VerifyFn verify = [&](std::string_view) {
    ++verified;
    return kUnsealed;
  };
  EXPECT_EQ(run_once(config_, std::nullopt, verify, nullptr, recorder()).checked, 1);
  EXPECT_EQ(run_once(config_, std::nullopt, verify, nullptr, recorder()).checked, 0);
  EXPECT_EQ(verified, 1);

  // Keys of files that are gone are still let go of.
  for (std::size_t i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%05zu.eml", i);
    fs::remove(inbox / name);
  }
  for (int i = 0; i < 1200; ++i)
    util::write_file_atomic(inbox / ("n" + std::to_string(i) + ".eml"), "Subject: n\r\n\r\nhi\r\n");
  while (run_once(config_, std::nullopt, verify, nullptr, recorder()).checked > 0) {
  }
  EXPECT_EQ(verified, 1201);
  EXPECT_LE(store().ids().size(), SeenStore::MAX_KEYS);
}

// The store is damaged while a backlog of a folder waits (more files than one pass takes) and
// new files come in: every file is checked, or named in a notice, never passed over in silence,
// whether the store's previous copy is left to go on from or nothing is.
TEST_F(LoopTest, ADamagedStoreWithABacklogWaitingChecksOrNamesEveryFile) {
  for (const bool previous_copy : {true, false}) {
    SCOPED_TRACE(previous_copy ? "its previous copy is left" : "nothing is left");
    TempDir folder;
    const fs::path inbox = folder.path() / "inbox";
    config_.privacy_mode = "local";
    config_.folder = FolderSettings{inbox, {}};
    config_.state_dir = folder.path() / "state";
    notices_.clear();
    const auto write = [&](const std::string& name) {
      util::write_file_atomic(inbox / (name + ".eml"),
                              "From: a@vendor.test\r\nSubject: " + name + "\r\n\r\nNotes.\r\n");
    };
    for (int i = 0; i < 130; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "m%03d", i);
      write(name);
    }
    std::vector<std::string> checked;
    const VerifyFn verify = [&](std::string_view raw) {
      const auto at = raw.find("Subject: ") + 9;
      checked.emplace_back(raw.substr(at, raw.find('\r', at) - at));
      return kUnsealed;
    };
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(run_once(config_, std::nullopt, verify, nullptr, recorder()).checked, 50);
    std::set<std::string> unchecked;  // the 30 waiting, and 10 new
    for (int i = 100; i < 130; ++i) unchecked.insert("m" + std::to_string(i));
    for (int i = 0; i < 10; ++i) unchecked.insert("new" + std::to_string(i));

    if (!previous_copy) fs::remove(config_.state_dir / "seen.json.previous");
    util::write_file_atomic(config_.state_dir / "seen.json", "{\"ids\": [\"folder:");
    for (int i = 0; i < 10; ++i) write("new" + std::to_string(i));
    checked.clear();
    for (int pass = 0;
         pass < 10 && run_once(config_, std::nullopt, verify, nullptr, recorder()).checked > 0;
         ++pass) {
    }
    std::string named;
    for (const Notice& notice : notices_) {
      if (notice.title == SEEN_DAMAGED_TITLE) named += notice.body + "\n";
      EXPECT_EQ(notice.body.find("new mail is"), std::string::npos) << notice.body;
    }
    EXPECT_NE(named.find("could not be read"), std::string::npos);
    for (const std::string& name : unchecked) {
      const bool was_checked = std::count(checked.begin(), checked.end(), name) > 0;
      const bool was_named = named.find(name + ".eml") != std::string::npos;
      EXPECT_TRUE(was_checked || was_named) << name;
      if (name.starts_with("new")) {
        EXPECT_TRUE(was_checked) << name << " came in after";
      }
    }
    // Checked once at most after the damage, and nothing is named again in a later pass.
    for (const std::string& name : checked)
      EXPECT_LE(std::count(checked.begin(), checked.end(), name), 1) << name;
    const std::size_t notices = notices_.size();
    EXPECT_EQ(run_once(config_, std::nullopt, verify, nullptr, recorder()).checked, 0);
    EXPECT_EQ(notices_.size(), notices);
  }
}

// Passes over a folder, filing into an enabled vault, killed with SIGKILL at random instants, a
// few dozen times: after every kill seen.json, the warning history and the vault's index read
// cleanly, every message the store holds was checked and, when it raised an alert, has its
// history row and its vault record on disk; the passes after the kills check whatever the store
// does not hold, so in the end every message is checked and every alert is on record and filed
// exactly once. Both with a local checker (one message at a time) and with the seal service
// (a few at a time, answers taken in order, those after a kill lost with it).
TEST_F(LoopTest, PassesKilledAtRandomSkipNothingAndLoseNoAlert) {
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  constexpr int kMessages = 40;                   // alerts stay within the history's row limit
  std::map<std::string, std::string> subject_of;  // key -> subject
  std::set<std::string> alerting;                 // keys of messages that raise an alert
  for (int i = 0; i < kMessages; ++i) {
    char subject[8];
    std::snprintf(subject, sizeof subject, "m%02d", i);
    const fs::path file = inbox / (std::string(subject) + ".eml");
    util::write_file_atomic(file, "From: sender" + std::to_string(i) +
                                      "@vendor.test\r\nTo: ap@company.test\r\nSubject: " + subject +
                                      "\r\n\r\nThe notes from today.\r\n");
    const std::string key = FolderSource::key_for(file);
    subject_of[key] = subject;
    if (i % 2 == 1) alerting.insert(key);
  }
  std::set<std::string> alerting_subjects;
  std::vector<VerifyRule> broken_rules;  // the seal service's answers: broken for these
  for (const auto& key : alerting) {
    alerting_subjects.insert(subject_of[key]);
    broken_rules.push_back({"Subject: " + subject_of[key] + "\r\n", 200, kBroken});
  }
  config_.folder = FolderSettings{inbox, {}};
  config_.desktop_notifications = false;
  config_.token.clear();  // no heartbeat from the killed copies

  // Reports each check on `fd` (the subject), then answers as the seal service would: a broken
  // seal for the alerting messages, unsealed for the rest.
  const auto verify_reporting = [&](int fd) -> VerifyFn {
    return [&, fd](std::string_view raw) {
      const auto at = raw.find("Subject: ");
      const std::string subject(raw.substr(at + 9, 3));
      if (fd >= 0) acknowledge(fd, "checked " + subject);
      // Spreads a pass over some milliseconds, so kills land inside passes as well as between.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      return alerting_subjects.contains(subject) ? kBroken : kUnsealed;
    };
  };

  const fs::path seen_file = config_.state_dir / SEEN_NAME;
  const fs::path history_file = config_.state_dir / HISTORY_NAME;
  // A broken seal is filed: the alerting messages go to the vault, the others do not. A fresh
  // round starts from a copy of the empty vault, so a record found after it was filed by it.
  const fs::path vault_dir = config_.state_dir / "records-vault";
  const fs::path empty_vault = dir_.path() / "empty-vault";
  RecordsVault(config_.state_dir).create();
  fs::copy(vault_dir, empty_vault, fs::copy_options::recursive);
  const auto filed_subjects = [&] {
    std::map<std::string, int> filed;
    for (const Json& row : RecordsVault(config_.state_dir).load_index())
      ++filed[row.value("subject", "")];
    return filed;
  };
  const auto start_afresh = [&] {
    fs::remove(seen_file);
    fs::remove(history_file);
    fs::remove_all(vault_dir);
    fs::copy(empty_vault, vault_dir, fs::copy_options::recursive);
  };

  for (const bool hosted : {false, true}) {
    SCOPED_TRACE(hosted ? "checked by the seal service" : "checked on this computer");
    config_.privacy_mode = hosted ? "hosted" : "local";
    // A hosted round gets a seal service of its own, on its own port: a killed copy of this
    // process shares the connections this one kept, and must not leave one half used for the
    // next.
    const auto fresh_service = [&] {
      auto service = std::make_unique<FakeSealService>();
      service->set_rules(broken_rules);
      config_.base_url = service->base_url();
      return service;
    };
    const auto checker = [&](int fd) { return hosted ? VerifyFn() : verify_reporting(fd); };
    start_afresh();
    // One undisturbed first pass gives the scale over which the kills are spread (it checks
    // nothing about time).
    auto service = fresh_service();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_once(config_, std::nullopt, checker(-1)).checked, kMessages);
    const auto first_pass = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    std::set<std::string> checked;  // subjects some pass handed to the checker
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay_us(0, first_pass.count() * 3 / 2);
    for (int round = 0; round < 30; ++round) {
      const auto delay = std::chrono::microseconds(delay_us(random));
      SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                   std::to_string(delay.count()) + " us");
      // Most rounds start from a fresh store and history, so most kills land inside a first
      // pass, where the work is; the others carry on from what the last kill left.
      if (round % 4 != 3) start_afresh();
      if (hosted) service = fresh_service();
      const auto lines = run_and_kill(
          [&](int fd) {
            const VerifyFn verify = checker(fd);
            for (;;) run_once(config_, std::nullopt, verify);
          },
          delay);
      for (const std::string& line : lines)
        if (line.starts_with("checked ")) checked.insert(line.substr(8));
      if (hosted) {
        for (const auto& [key, subject] : subject_of)
          if (service->verified("Subject: " + subject + "\r\n") > 0) checked.insert(subject);
      }

      for (const fs::path& file : {seen_file, history_file}) {
        if (fs::exists(file)) {
          EXPECT_NO_THROW(util::parse_json(util::read_file(file))) << file;
        }
      }
      const SeenStore after(seen_file);
      EXPECT_TRUE(after.damaged_copy().empty());
      std::map<std::string, int> filed;
      EXPECT_NO_THROW(filed = filed_subjects());
      for (const std::string& key : after.ids()) {
        ASSERT_TRUE(subject_of.contains(key)) << key;
        EXPECT_TRUE(checked.contains(subject_of[key])) << "marked without a check: " << key;
        if (alerting.contains(key)) {
          EXPECT_TRUE(warned_about(config_.state_dir, key)) << "marked without its row: " << key;
          EXPECT_EQ(filed[subject_of[key]], 1) << "marked without its record: " << key;
        }
      }
    }

    // Undisturbed passes take up whatever the kills left: everything ends checked and on record.
    if (hosted) service = fresh_service();
    const VerifyFn verify = checker(-1);
    while (run_once(config_, std::nullopt, verify).checked > 0) {
    }
    const SeenStore done(seen_file);
    for (const auto& [key, subject] : subject_of) EXPECT_TRUE(done.has(key)) << subject;
    std::map<std::string, int> rows;
    for (const WarningRow& row : load_warning_history(config_.state_dir)) ++rows[row.key];
    for (const std::string& key : alerting) EXPECT_EQ(rows[key], 1) << subject_of[key];
    std::map<std::string, int> filed = filed_subjects();
    for (const std::string& key : alerting) EXPECT_EQ(filed[subject_of[key]], 1) << subject_of[key];
  }
  config_.base_url = seal_.base_url();
}

// A process keeps its seen store from one pass to the next, but marks another process wrote to
// the files in between (a second agent, a restored copy) are read, not overwritten.
TEST_F(LoopTest, MarksWrittenBetweenPassesByAnotherStoreAreKept) {
  for (const std::size_t keys : {std::size_t{0}, SeenStore::JOURNAL_FROM}) {
    SCOPED_TRACE(keys);
    fs::remove_all(config_.state_dir);
    fs::create_directories(config_.state_dir);
    Json ids = Json::array();
    for (std::size_t i = 0; i < keys; ++i) ids.push_back("old" + std::to_string(i));
    util::write_file_atomic(config_.state_dir / SEEN_NAME, Json{{"ids", ids}}.dump());
    EXPECT_EQ(pass(list_of(FakeSource({mail("k1", "a@vendor.test")}))).checked, 1);
    store().add("k2");
    EXPECT_EQ(pass(list_of(FakeSource({mail("k1", "a@vendor.test"), mail("k2", "b@vendor.test"),
                                       mail("k3", "c@vendor.test")})))
                  .checked,
              1);
    const SeenStore after = store();
    for (const char* key : {"k1", "k2", "k3"}) EXPECT_TRUE(after.has(key)) << key;
  }
}

TEST_F(LoopTest, HeartbeatSaysAlertAfterAHitAndIsSkippedWithoutAToken) {
  config_.imap = ImapSettings{"127.0.0.1", "ap@company.test", "UNUSED_PASSWORD_ENV", 1};
  seal_.queue_verify(kBroken);
  pass(list_of(FakeSource({mail("k1", "a@vendor.test")})));
  auto beats = seal_.heartbeats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].body["status"], "alert");

  config_.token.clear();
  pass(list_of(FakeSource({mail("k2", "a@vendor.test")})));
  EXPECT_EQ(seal_.heartbeats().size(), 1u) << "no token, no heartbeat";
}

TEST_F(LoopTest, ExpiredLoginIsOneNoticeAndTheNextSourceIsStillPolled) {
  FakeSource expired({}, SourceKind::graph, graph_401());
  FakeSource next({mail("k1", "a@vendor.test")});
  auto next_polls = next.polls;

  const PassSummary summary = pass(list_of(expired, next));
  EXPECT_EQ(summary.alerts, 1);
  EXPECT_EQ(summary.checked, 1);
  EXPECT_EQ(summary.last_alert, "Orvane: mailbox login expired");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].title, "Orvane: mailbox login expired");
  EXPECT_EQ(notices_[0].state_dir, config_.state_dir);
  EXPECT_EQ(*next_polls, 1);
  EXPECT_FALSE(fs::exists(config_.state_dir / LAST_ALERT_SENDER_NAME))
      << "login notices name no sender";

  // Any other source error ends the pass before the next source.
  FakeSource refused({}, SourceKind::imap,
                     std::make_exception_ptr(std::runtime_error("connection refused")));
  FakeSource after({mail("k2", "a@vendor.test")});
  auto after_polls = after.polls;
  EXPECT_THROW(pass(list_of(refused, after)), std::runtime_error);
  EXPECT_EQ(*after_polls, 0);
}

TEST_F(LoopTest, AnExpiredLoginPopsUpOncePerExpiryAndStaysInTheStatus) {
  for (int pass_number = 0; pass_number < 3; ++pass_number) {
    const PassSummary summary = pass(list_of(FakeSource({}, SourceKind::graph, graph_401())));
    EXPECT_EQ(summary.alerts, 1);
    EXPECT_EQ(summary.last_alert, "Orvane: mailbox login expired");
  }
  EXPECT_EQ(notices_.size(), 1u) << "not every 60 seconds";

  // The login works again, then expires again: that is a new expiry, said again.
  pass(list_of(FakeSource({}, SourceKind::graph)));
  pass(list_of(FakeSource({}, SourceKind::graph, graph_401())));
  EXPECT_EQ(notices_.size(), 2u);
}

// A mailbox that signs in; its sign-in is lost while `lost` says so, and its renewal fails with
// the provider's `trouble` code when one is given.
class SignedInSource : public FakeSource {
 public:
  explicit SignedInSource(bool lost, std::string trouble = "")
      : FakeSource({}, SourceKind::graph), lost_(lost), trouble_(std::move(trouble)) {}
  std::vector<FetchedMail> poll(SeenStore& seen) override {
    if (lost_) throw oauth::SignInNeeded("Microsoft 365", "the sign-in was revoked");
    if (!trouble_.empty()) throw oauth::OAuthError(trouble_, "the sign-in service refused");
    return FakeSource::poll(seen);
  }

 private:
  bool lost_;
  std::string trouble_;
};

TEST_F(LoopTest, ALostSignInIsOneNoticeWhileEveryPassSaysMailWasNotChecked) {
  const auto count = [this] {
    return std::count_if(notices_.begin(), notices_.end(), [](const Notice& notice) {
      return notice.title == "Sign in to Microsoft 365 again";
    });
  };
  // Two mailboxes share the lost sign-in, beside one read with a password.
  for (int pass_number = 0; pass_number < 3; ++pass_number) {
    const PassSummary summary =
        pass(list_of(FakeSource({}, SourceKind::imap), SignedInSource(true), SignedInSource(true)));
    EXPECT_EQ(summary.sign_in_needed, "Sign in to Microsoft 365 again");
    EXPECT_EQ(summary.to_json().value("sign_in_needed", ""), "Sign in to Microsoft 365 again");
    // One alert for the loss, not one more every minute it lasts.
    EXPECT_EQ(summary.alerts, pass_number == 0 ? 1 : 0);
    EXPECT_FALSE(summary.sign_in_back);
  }
  EXPECT_EQ(count(), 1) << "one notice, not one per mailbox or per minute";

  // Signed in again, then lost again: a new loss, told again.
  const PassSummary back = pass(list_of(FakeSource({}, SourceKind::imap), SignedInSource(false)));
  EXPECT_TRUE(back.sign_in_needed.empty());
  EXPECT_TRUE(back.sign_in_back);
  pass(list_of(FakeSource({}, SourceKind::imap), SignedInSource(true)));
  EXPECT_EQ(count(), 2);
}

// A renewal that failed without losing the sign-in (the provider down, the registration
// refused): the pass says in the user's words that the mail was not checked, every pass, and
// the other mailboxes are read; no notice, and the sign-in is not taken as lost.
TEST_F(LoopTest, ARenewalThatFailedSaysMailWasNotCheckedInTheUsersWords) {
  config_.sign_in = SignInSettings{};
  config_.sign_in->provider = "microsoft";
  struct Case {
    const char* code;
    const char* words;
  };
  for (const Case& c :
       {Case{"temporarily_unavailable", "Microsoft 365's sign-in service is not working just now"},
        Case{"invalid_client", "Microsoft 365 does not accept the app registration"},
        Case{"network", "Cannot reach Microsoft 365 to sign in"}}) {
    SCOPED_TRACE(c.code);
    for (int pass_number = 0; pass_number < 2; ++pass_number) {
      const PassSummary summary = pass(
          list_of(FakeSource({mail(std::string("k-") + c.code, "a@vendor.test", "Hi", "Hello.")},
                             SourceKind::imap),
                  SignedInSource(false, c.code)));
      EXPECT_EQ(summary.checked, pass_number == 0 ? 1 : 0);
      EXPECT_EQ(summary.sign_in_needed.find(c.words), 0u) << summary.sign_in_needed;
      EXPECT_NE(summary.sign_in_needed.back(), '.') << "the pass line adds its own full stop";
      EXPECT_EQ(summary.alerts, 0);
    }
  }
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(store().cursor(SIGN_IN_LOST_MARK).empty());
}

// A message read only in part: a request past what the check reads (after 512 KiB of filler
// in one part, in a part past the count read) must not pass as checked. One pass: each such
// message is named as not checked unless what was read warned already (that alert says it was
// not read whole); a short message stays silent.
TEST_F(LoopTest, AMessageReadOnlyInPartIsNamedAsNotCheckedFullyInOnePass) {
  const std::string request = "Please note that our bank details have changed.";
  std::string many_parts = "Content-Type: multipart/mixed; boundary=S\r\n\r\n";
  for (std::size_t i = 0; i < SEEN_PARTS_LIMIT; ++i)
    many_parts += "--S\r\nContent-Type: text/plain\r\n\r\nPart " + std::to_string(i) + ".\r\n";
  many_parts += "--S\r\nContent-Type: text/plain\r\n\r\n" + request + "\r\n--S--\r\n";
  FetchedMail parts = mail("k-parts", "c@vendor.test", "Many parts", "");
  parts.raw =
      "From: c@vendor.test\r\nTo: ap@company.test\r\nSubject: Many parts\r\n"
      "MIME-Version: 1.0\r\n" +
      many_parts;
  struct Case {
    FetchedMail mail;
    std::string title;  // of its notice; "" for none
    std::string says;   // in its body
  };
  const Case cases[] = {
      {mail("k-filler", "a@vendor.test", "Long report",
            std::string(SEEN_PART_BYTES + 1024, 'x') + "\r\n" + request),
       NOT_CHECKED_TITLE, "only its beginning was checked"},
      {parts, NOT_CHECKED_TITLE, "only its beginning was checked"},
      {mail("k-early", "b@vendor.test", "Bank details",
            request + "\r\n" + std::string(SEEN_PART_BYTES + 1024, 'x')),
       "", "Not read whole"},
      {mail("k-short", "d@vendor.test", "Lunch", "See you at noon."), "", ""},
  };
  std::vector<FetchedMail> batch;
  for (const Case& c : cases) batch.push_back(c.mail);
  const PassSummary summary = pass(list_of(FakeSource(batch)));
  EXPECT_EQ(summary.checked, 4);
  EXPECT_EQ(summary.not_checked, 2);
  EXPECT_EQ(summary.alerts, 1);
  // Two "not checked" notices, naming their messages, and the one alert.
  ASSERT_EQ(notices_.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mail.key);
    if (c.title.empty()) continue;
    const auto notice = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) {
      return n.body.find("Subject: " + c.mail.subject + ".") != std::string::npos;
    });
    ASSERT_NE(notice, notices_.end());
    EXPECT_EQ(notice->title, c.title);
    EXPECT_NE(notice->body.find(c.says), std::string::npos) << notice->body;
  }
  EXPECT_EQ(std::count_if(notices_.begin(), notices_.end(),
                          [](const Notice& n) { return n.title != NOT_CHECKED_TITLE; }),
            1);
  // The alert's reasons say what was not read.
  const auto explained = explain_alert(kUnsealed, read_mail_text(cases[2].mail.raw));
  ASSERT_TRUE(explained.has_value());
  EXPECT_NE(
      std::find(explained->reasons.begin(), explained->reasons.end(), std::string(NOT_READ_WHOLE)),
      explained->reasons.end());
  EXPECT_TRUE(store().has("k-filler"));
}

TEST_F(LoopTest, EnabledVaultFilesMoneyMailAndALockedOneIsOneNoticePerPass) {
  RecordsVault(config_.state_dir).create();
  const FetchedMail invoice =
      mail("k1", "a@vendor.test", "Invoice 4411",
           "Please pay EUR 4,200.00 to our new bank account, IBAN DE89370400440532013000.");
  pass(list_of(FakeSource({invoice, mail("k2", "b@vendor.test", "Lunch", "See you at noon.")})));
  const Json index = RecordsVault(config_.state_dir).load_index();
  ASSERT_EQ(index.size(), 1u) << index.dump();
  for (const auto& notice : notices_) EXPECT_NE(notice.title, "Company records vault");

  // Without this computer's local key the vault is locked: filing fails, the pass goes on, and
  // the pass ends with one vault notice however many messages it handled.
  fs::remove(config_.state_dir / "records-vault" / "local.secret");
  notices_.clear();
  const PassSummary summary =
      pass(list_of(FakeSource({mail("k3", "c@vendor.test", "Invoice 9", "Pay EUR 10.00 now."),
                               mail("k4", "d@vendor.test", "Invoice 10", "Pay EUR 12.00 now.")})));
  EXPECT_EQ(summary.checked, 2);
  int vault_notices = 0;
  for (const auto& notice : notices_) {
    if (notice.title != "Company records vault") continue;
    ++vault_notices;
    EXPECT_NE(notice.body.find("Unlock the vault"), std::string::npos) << notice.body;
  }
  EXPECT_EQ(vault_notices, 1);
  ASSERT_TRUE(summary.vault_notice.has_value());
  EXPECT_TRUE(store().has("k4")) << "a locked vault must not end the pass";
}

TEST_F(LoopTest, ListingIsCompletedOnlyWhenTheResultHasNone) {
  // The result names its listing: no lookup.
  seal_.queue_verify(Json{{"sealed", false}, {"listing_code", "listing_matches"}});
  EXPECT_EQ(pass(list_of(FakeSource({mail("k1", "Vendor <billing@vendor.test>")}))).checked, 1);
  EXPECT_TRUE(seal_.listing_keys().empty());

  // No listing and no public key: a lookup with an empty key, whose answer is what classifies.
  seal_.queue_verify(kUnsealed);
  seal_.set_listing(
      Json{{"code", "listing_does_not_match"}, {"label", "Listing doesn't match this address."}});
  const PassSummary summary =
      pass(list_of(FakeSource({mail("k2", "Vendor <billing@vendor.test>")})));
  ASSERT_EQ(seal_.listing_keys(), std::vector<std::string>{""});
  EXPECT_EQ(summary.alerts, 1);
  EXPECT_EQ(summary.last_alert, "Orvane: listing doesn\u2019t match this address");

  // A supplied verify function means no hosted service at all: no lookup.
  pass(list_of(FakeSource({mail("k3", "Vendor <billing@vendor.test>")})),
       [](std::string_view) { return kUnsealed; });
  EXPECT_EQ(seal_.listing_keys().size(), 1u);

  // Within a pass each sender is looked up once, however many of its messages come.
  pass(list_of(
      FakeSource({mail("k4", "Vendor <billing@vendor.test>"), mail("k5", "Other <ops@other.test>"),
                  mail("k6", "Vendor <billing@vendor.test>")})));
  EXPECT_EQ(seal_.listing_keys().size(), 3u);
}

TEST_F(LoopTest, LastAlertSenderIsTheWholeFromHeaderAndOnlyWhenThereIsOne) {
  const fs::path sender_file = config_.state_dir / LAST_ALERT_SENDER_NAME;
  const VerifyFn broken = [](std::string_view) { return kBroken; };

  pass(list_of(FakeSource({mail("k1", "\"Acme Billing\" <billing@acme.test>")})), broken);
  EXPECT_EQ(util::read_file(sender_file), "\"Acme Billing\" <billing@acme.test>\n");

  const PassSummary summary = pass(list_of(FakeSource({mail("k2", "")})), broken);
  EXPECT_EQ(summary.alerts, 1);
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_EQ(util::read_file(sender_file), "\"Acme Billing\" <billing@acme.test>\n")
      << "an alert without From keeps the file";
}

// A failure midway through a batch ends the pass; the marks follow the batch's order and stop
// at the first message it left unhandled, so the source's cursor never passes one. The service
// failing on the third check leaves the two before it filed, warned about and marked; a vault
// that cannot file the batch leaves none of it marked (and gives no warning yet). The next pass
// handles the rest.
TEST_F(LoopTest, VerifyFailureEndsThePassAndKeepsWhatWasDone) {
  struct Case {
    const char* name;
    bool vault_fails;
    std::vector<std::string> marked;
    std::string cursor;
  };
  for (const Case& c : {Case{"the third check fails", false, {"k1", "k2"}, "2"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.state_dir);
    notices_.clear();
    RecordsVault(config_.state_dir).create();
    const fs::path blobs = config_.state_dir / "records-vault" / "blobs";
    fs::remove_all(blobs);
    if (c.vault_fails) util::write_file_atomic(blobs, "not a folder");
    int calls = 0;
    const VerifyFn third_fails = [&](std::string_view) -> Json {
      if (++calls == 3 && !c.vault_fails) throw std::runtime_error("seal service unreachable");
      return kBroken;
    };
    FakeSource source(numbered_batch(4));

    EXPECT_THROW(pass(list_of(source), third_fails), std::exception);
    const SeenStore after = store();
    EXPECT_EQ(after.ids(), c.marked);
    EXPECT_EQ(after.cursor("mailbox"), c.cursor);
    EXPECT_EQ(RecordsVault(config_.state_dir).load_index().size(), c.marked.size());
    EXPECT_EQ(notices_.size(), c.marked.size()) << "notices already given stay given";
    if (!c.vault_fails) {
      EXPECT_EQ(util::read_file(config_.state_dir / LAST_ALERT_SENDER_NAME), "b@x.test\n");
    }

    if (c.vault_fails) fs::remove(blobs);
    EXPECT_EQ(pass(list_of(source), third_fails).checked, 4 - static_cast<int>(c.marked.size()));
    EXPECT_EQ(store().cursor("mailbox"), "4");
    EXPECT_EQ(RecordsVault(config_.state_dir).load_index().size(), 4u);
    EXPECT_EQ(notices_.size(), 4u) << "one warning per message, none twice";
  }
}

// The seal service checks a few messages of a batch at a time and its answers come back in any
// order (here the first message's answer comes after a later one's). The pass still handles
// them in the batch's order: the warnings, the last alerting sender and the marks follow the
// batch, never the answers. A service failure on the third message leaves exactly the two
// before it handled, checks no message twice, and the next pass takes up the rest; a refusal
// about the message itself is a "not checked" row and the pass goes on.
TEST_F(LoopTest, HostedAnswersInAnyOrderAreHandledInTheBatchOrder) {
  const std::string broken = "Orvane: protected parts do not match";
  struct Case {
    const char* name;
    int third_status;
    std::vector<std::string> marked;
    std::vector<std::string> titles;  // the notices of the first pass, in order
  };
  const std::vector<std::string> all = {"k1", "k2", "k3", "k4", "k5", "k6"};
  for (const Case& c :
       {Case{"every message answered", 200, all, {broken, broken}},
        Case{"the service fails on the third", 503, {"k1", "k2"}, {broken}},
        Case{"the third is refused as a message", 422, all, {broken, NOT_CHECKED_TITLE, broken}}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.state_dir);
    notices_.clear();
    FakeSealService seal;
    config_.base_url = seal.base_url();
    const auto rules = [&](int third_status) {
      return std::vector<VerifyRule>{
          {"Notes 1", 200, kBroken, true},
          {"Notes 3", third_status, third_status == 200 ? kUnsealed : Json{{"error", "no"}}},
          {"Notes 5", 200, kBroken}};
    };
    seal.set_rules(rules(c.third_status));
    FakeSource source(numbered_batch(6));

    PassSummary summary;
    if (c.third_status == 503) {
      EXPECT_THROW(pass(list_of(source)), OrvaneClientError);
    } else {
      summary = pass(list_of(source));
    }
    const SeenStore after = store();
    EXPECT_EQ(after.ids(), c.marked);
    EXPECT_EQ(after.cursor("mailbox"), c.marked.empty() ? "" : c.marked.back().substr(1));
    std::vector<std::string> titles;
    for (const Notice& notice : notices_) titles.push_back(notice.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(util::read_file(config_.state_dir / LAST_ALERT_SENDER_NAME),
              c.third_status == 503 ? "a@x.test\n" : "e@x.test\n");
    if (c.third_status == 422) {
      EXPECT_EQ(summary.not_checked, 1);
      EXPECT_EQ(summary.checked, 5);
    }
    for (int i = 1; i <= 6; ++i)
      EXPECT_LE(seal.verified("Notes " + std::to_string(i)), 1) << "checked twice: " << i;
    EXPECT_GE(seal.max_in_flight(), 2) << "the checks went one after another";
    EXPECT_LE(seal.max_in_flight(), static_cast<int>(BatchCheck::MAX_PARALLEL));

    if (c.third_status == 503) {
      seal.set_rules(rules(200));
      EXPECT_EQ(pass(list_of(source)).checked, 4);
      EXPECT_EQ(store().ids(), all);
      EXPECT_EQ(store().cursor("mailbox"), "6");
      EXPECT_EQ(notices_.size(), 2u) << "one warning per message, none twice";
      EXPECT_EQ(seal.verified("Notes 1") + seal.verified("Notes 2"), 2)
          << "handled messages are not checked again";
    }
  }
  config_.base_url = seal_.base_url();
}

// A seal service that answers every verify call with the same broken answer: a success status
// and a body that is no verify result.
class BrokenVerifyService {
 public:
  BrokenVerifyService(std::string body, std::string type) {
    server_.Post("/api/v1/email/verify",
                 [body, type](const httplib::Request&, httplib::Response& res) {
                   res.status = 200;
                   res.set_content(body, type.c_str());
                   // Stops at once instead of waiting for a kept connection to idle out.
                   res.set_header("Connection", "close");
                   if (body.starts_with("\x1f\x8b")) res.set_header("Content-Encoding", "gzip");
                 });
    server_.Get("/api/v1/vsn/listing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serve_on_loopback(server_, port_, thread_);
  }
  ~BrokenVerifyService() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A genuinely sealed message whose body was changed warns against the stand-in. A service that
// answers it with a success status but no verify result has checked nothing: the pass fails in
// the user's words naming the seal service and offers the message again, and after the last
// try the message is named in a "not checked" row. Never quiet, never "0 alerts" alone.
TEST_F(LoopTest, AVerifyAnswerOfTheWrongShapeIsNeverQuietAndTheMessageIsNamed) {
  StandinProcess standin;
  const std::string sealed = standin.seal(
      "From: Acme Billing <billing@acme.example>\r\nTo: ap@company.test\r\n"
      "Subject: Invoice 42\r\n\r\nPlease pay invoice 42 as usual.\r\n");
  std::string tampered = sealed;
  tampered.replace(tampered.find("as usual"), 8, "to IBAN X");
  FetchedMail letter;
  letter.key = "k-tampered";
  letter.raw = tampered;
  letter.subject = "Invoice 42";

  config_.base_url = standin.base_url();
  const PassSummary real = pass(list_of(FakeSource({letter})));
  EXPECT_EQ(real.alerts, 1) << "the stand-in finds the change";
  ASSERT_EQ(notices_.size(), 1u);

  const std::string gzip = gzip_sealed_true();
  const struct {
    const char* name;
    std::string body;
    const char* type;
  } cases[] = {
      {"an empty 200", "", "application/json"},
      {"sealed as a text", R"({"sealed":"yes"})", "application/json"},
      {"integrity as a text", R"({"sealed":true,"integrity_ok":"true","signature":"VALID"})",
       "application/json"},
      {"signature as a list", R"({"sealed":true,"integrity_ok":false,"signature":["VALID"]})",
       "application/json"},
      {"a web page", "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"},
      {"a gzip body", gzip, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.state_dir);
    notices_.clear();
    BrokenVerifyService broken(c.body, c.type);
    config_.base_url = broken.base_url();
    for (int attempt = 1; attempt < VERIFY_ANSWER_TRIES; ++attempt) {
      try {
        pass(list_of(FakeSource({letter})));
        ADD_FAILURE() << "a pass took the answer as a check";
      } catch (const VerifyAnswerError& error) {
        const std::string shown = human_error(error);
        EXPECT_TRUE(shown.starts_with("The seal service sent ")) << shown;
        EXPECT_NE(shown.find("not checked"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("json.exception"), std::string::npos) << shown;
      }
      EXPECT_FALSE(store().has(letter.key)) << "offered again";
    }
    const PassSummary last = pass(list_of(FakeSource({letter})));
    EXPECT_EQ(last.checked, 0);
    EXPECT_EQ(last.not_checked, 1);
    EXPECT_NE(pass_gaps_text(last).find("1 message was not checked"), std::string::npos);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, NOT_CHECKED_TITLE);
    EXPECT_NE(notices_[0].body.find("Invoice 42"), std::string::npos) << notices_[0].body;
    EXPECT_NE(notices_[0].body.find("billing@acme.example"), std::string::npos);
    EXPECT_TRUE(store().has(letter.key));
    EXPECT_EQ(store().attempts("verify-answer:" + letter.key), 0);
  }
}

// The answer of a message that got a broken answer once and a good one after: checked and
// warned about, its count of tries forgotten.
TEST_F(LoopTest, AGoodAnswerAfterABrokenOneChecksTheMessage) {
  FakeSource source({mail("k1", "a@x.test")});
  {
    BrokenVerifyService broken("", "application/json");
    config_.base_url = broken.base_url();
    EXPECT_THROW(pass(list_of(source)), VerifyAnswerError);
  }
  EXPECT_EQ(store().attempts("verify-answer:k1"), 1);
  config_.base_url = seal_.base_url();
  seal_.queue_verify(kBroken);
  const PassSummary summary = pass(list_of(source));
  EXPECT_EQ(summary.checked, 1);
  EXPECT_EQ(summary.alerts, 1);
  EXPECT_EQ(store().attempts("verify-answer:k1"), 0);
}

// A records vault on a full disk: the blob of a 200 KB money mail cannot be written. The
// warning is given all the same and recorded, the user is told the record could not be kept,
// and once there is space again the next pass files it without warning twice.
TEST_F(LoopTest, AFullDiskNeverHoldsAWarningBackAndTheRecordIsFiledOnceThereIsSpace) {
  const fs::path disk = dir_.path() / "small-disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  config_.state_dir = disk / "state";
  RecordsVault(config_.state_dir).create();
  // Fill the disk but for about 57 KB: the history and the store still fit, the blob does not.
  const fs::path filler = disk / "filler";
  std::string block(4096, 'x');
  {
    std::FILE* out = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    while (fs::space(disk).available > 60 * 1024 &&
           std::fwrite(block.data(), 1, block.size(), out) == block.size())
      std::fflush(out);
    std::fclose(out);
  }
  FakeSource source({mail("k1", "a@x.test", "New bank details",
                          "Please update our IBAN for invoice 7. " + std::string(200000, 'p'))});
  seal_.queue_verify(kBroken);
  seal_.queue_verify(kBroken);
  // The real notifier: it keeps the history that says which message was already warned about.
  const PassSummary full = run_once(config_, list_of(source), nullptr, nullptr, nullptr);
  EXPECT_EQ(full.alerts, 1) << "the warning did not wait for the disk";
  ASSERT_TRUE(full.vault_notice.has_value());
  EXPECT_EQ(*full.vault_notice, VAULT_UNFILED_NOTICE);
  EXPECT_TRUE(RecordsVault(config_.state_dir).load_index().empty());
  EXPECT_FALSE(store().has("k1")) << "kept pending until it is filed";
  const auto history = load_warning_history(config_.state_dir);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].title, VAULT_NOTICE_TITLE);
  EXPECT_EQ(history[1].key, "k1");

  fs::remove(filler);
  const PassSummary freed = run_once(config_, list_of(source), nullptr, nullptr, nullptr);
  EXPECT_EQ(freed.checked, 1);
  EXPECT_FALSE(freed.vault_notice.has_value());
  EXPECT_EQ(RecordsVault(config_.state_dir).load_index().size(), 1u);
  EXPECT_TRUE(store().has("k1"));
  EXPECT_EQ(load_warning_history(config_.state_dir).size(), 2u) << "no warning twice";
}

// A burst of warnings in one pass: the first few pop up, each naming its sender and subject and
// its own history row; the next one comes as one summary and the rest do not pop up. The next
// pass counts afresh.
TEST_F(LoopTest, ABusyPassPopsUpAFewWarningsAndOneSummary) {
  std::vector<Popup> recorded;
  std::mutex shown_mutex;
  set_popup_presenter([&](const Popup& popup) {
    std::lock_guard lock(shown_mutex);
    recorded.push_back(popup);
    return std::string("recorded");
  });
  const auto popups = [&] {
    std::lock_guard lock(shown_mutex);
    return recorded;
  };
  struct Reset {
    ~Reset() { set_popup_presenter(nullptr); }
  } reset;
  config_.desktop_notifications = true;
  const int count = POPUPS_PER_PASS + 4;
  for (int i = 0; i < count; ++i) seal_.queue_verify(kBroken);
  FakeSource source(numbered_batch(count));
  const PassSummary summary = run_once(config_, list_of(source), nullptr, nullptr, nullptr);
  EXPECT_EQ(summary.alerts, count);

  const auto history = load_warning_history(config_.state_dir);
  ASSERT_EQ(history.size(), static_cast<std::size_t>(count));
  std::vector<Popup> shown = popups();
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(POPUPS_PER_PASS + 1));
  for (int i = 0; i < POPUPS_PER_PASS; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i + 1);
    const std::string sender = std::string(1, static_cast<char>('a' + i)) + "@x.test";
    EXPECT_EQ(shown[i].body.rfind("From: " + sender + "\nSubject: Notes " + n + "\n", 0), 0u)
        << shown[i].body;
    // Its row in the history, so a click opens the right "Why?".
    const auto row = std::find_if(history.begin(), history.end(),
                                  [&](const WarningRow& r) { return r.id == shown[i].row_id; });
    ASSERT_NE(row, history.end());
    EXPECT_EQ(row->key, "k" + n);
  }
  EXPECT_TRUE(shown.back().summary);
  EXPECT_EQ(shown.back().row_id, 0);

  seal_.queue_verify(kBroken);
  FakeSource next({mail("k-next", "z@x.test", "Later")});
  run_once(config_, list_of(next), nullptr, nullptr, nullptr);
  shown = popups();
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(POPUPS_PER_PASS + 2));
  EXPECT_FALSE(shown.back().summary) << "a new pass shows its first warning as itself";
}

// The payment language of each message is found beside its check, on the check's own thread,
// while the next messages are checked on others: every warning quotes its own message's words,
// in the order of the messages, and a message without payment language gives none.
TEST_F(LoopTest, EachWarningQuotesItsOwnMessagesPaymentLanguage) {
  struct Case {
    const char* subject;
    const char* body;
    const char* words;  // quoted in its warning; nullptr: no payment language, no warning
  };
  const Case cases[] = {
      {"Note 1", "Please note that our bank details have changed.", "bank details have changed"},
      {"Note 2", "Lunch on Friday at noon?", nullptr},
      {"Note 3", "Kindly remit payment to the new account shown below.", "new account"},
      {"Note 4", "I would like to update my direct deposit before payroll.", "direct deposit"},
      {"Note 5", "The minutes of Tuesday's meeting are attached.", nullptr},
  };
  std::vector<FetchedMail> batch;
  std::vector<const Case*> warned;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    seal_.queue_verify(kUnsealed);
    batch.push_back(mail("k" + std::to_string(i), "a@x.test", cases[i].subject, cases[i].body));
    if (cases[i].words != nullptr) warned.push_back(&cases[i]);
  }
  // No notifier of the test's own: the pass writes its warning rows as the watch does.
  const PassSummary summary = run_once(config_, list_of(FakeSource(batch)), nullptr, nullptr, {});
  EXPECT_EQ(summary.checked, static_cast<int>(std::size(cases)));
  const std::vector<WarningRow> rows = load_warning_history(config_.state_dir);
  ASSERT_EQ(rows.size(), warned.size());
  // Each row quotes the words of exactly one message, and each such message has its row.
  std::map<const Case*, int> quoted;
  for (const WarningRow& row : rows) {
    std::string reasons;
    for (const std::string& reason : row.reasons) reasons += reason + "\n";
    int found = 0;
    for (const Case* c : warned) {
      if (reasons.find(c->words) == std::string::npos) continue;
      ++found;
      ++quoted[c];
    }
    EXPECT_EQ(found, 1) << reasons;
  }
  for (const Case* c : warned) EXPECT_EQ(quoted[c], 1) << c->subject;
}

// A damaged vault settings file is set aside and told; the pass checks and warns as before, and
// the vault goes on filing.
TEST_F(LoopTest, ADamagedVaultSettingsFileIsSetAsideAndMailIsStillChecked) {
  RecordsVault(config_.state_dir).create();
  const fs::path settings = config_.state_dir / "records-vault" / "settings.json";
  util::write_file_atomic(settings, "{\"enabled\": tru");
  seal_.queue_verify(kBroken);
  const PassSummary summary =
      pass(list_of(FakeSource({mail("k1", "a@x.test", "New bank details", "New IBAN below.")})));
  EXPECT_EQ(summary.checked, 1);
  EXPECT_EQ(summary.alerts, 1);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0].title, VAULT_NOTICE_TITLE);
  EXPECT_NE(notices_[0].body.find("settings could not be read"), std::string::npos)
      << notices_[0].body;
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(settings.parent_path()))
    aside += entry.path().filename().string().starts_with("settings.json.damaged-") ? 1 : 0;
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(util::read_file(settings).find("tru\n"), std::string::npos);
  EXPECT_TRUE(RecordsVault(config_.state_dir).is_enabled());
  EXPECT_EQ(RecordsVault(config_.state_dir).load_index().size(), 1u);
}

// A damaged file of "not fraud" judgements is kept aside as it was and told once; it quiets
// nothing meanwhile, and marking a row afterwards never writes over the kept copy.
TEST_F(LoopTest, ADamagedJudgementsFileIsKeptAsideAndToldOnce) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated", R"([{"address": "a@x.test", "ro)"},
      {"an object", R"({"address": "a@x.test"})"},
      {"garbled", std::string("[\x00\xfe\x13", 4)},
  };
  int n = 0;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    config_.state_dir = dir_.path() / ("state-" + std::to_string(++n));
    notices_.clear();
    fs::create_directories(config_.state_dir);
    const fs::path file = config_.state_dir / FALSE_ALARMS_NAME;
    util::write_file_atomic(file, text);
    pass(list_of(FakeSource({})));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, FALSE_ALARMS_DAMAGED_TITLE);
    EXPECT_NE(notices_[0].body.find("false-alarms.json.damaged-"), std::string::npos);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(config_.state_dir))
      if (entry.path().filename().string().starts_with("false-alarms.json.damaged-"))
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(util::read_file(aside[0]), text);
    EXPECT_FALSE(fs::exists(file));
    notices_.clear();
    pass(list_of(FakeSource({})));
    EXPECT_TRUE(notices_.empty()) << "told once";
  }
  // Damaged again before a row is marked: set aside there too, and the mark starts a new list.
  WarningRow row;
  row.title = "Orvane: payment language";
  row.rule = std::string(RULE_PAYMENT_LANGUAGE);
  row.sender = "a@x.test";
  const auto rows = append_warning_row(config_.state_dir, row);
  util::write_file_atomic(config_.state_dir / FALSE_ALARMS_NAME, "[{");
  mark_not_fraud(config_.state_dir, rows.front().id);
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(config_.state_dir))
    aside += entry.path().filename().string().starts_with("false-alarms.json.damaged-") ? 1 : 0;
  EXPECT_EQ(aside, 2);
  EXPECT_EQ(quiet_senders(config_.state_dir), std::vector<std::string>{"a@x.test"});
}

TEST_F(LoopTest, TooManyMailboxesEndThePassBeforeAnyPoll) {
  config_.graph = GraphSettings{"ORVANE_TEST_LOOP_GRAPH_TOKEN", "inbox", {}};
  for (int i = 0; i < 21; ++i)
    config_.graph->mailboxes.push_back("box" + std::to_string(i) + "@company.test");
  util::set_env("ORVANE_TEST_LOOP_GRAPH_TOKEN", "tok");
  EXPECT_THROW(run_once(config_, std::nullopt, nullptr, nullptr, recorder()), TooManyInboxes);
  util::unset_env("ORVANE_TEST_LOOP_GRAPH_TOKEN");
  EXPECT_TRUE(seal_.targets().empty());
  EXPECT_TRUE(notices_.empty());
}

TEST(LoopSources, BuildOrderAndHeartbeatMailbox) {
  TempDir dir;
  AgentConfig config;
  config.state_dir = dir.path();
  config.graph = GraphSettings{
      "ORVANE_TEST_LOOP_GRAPH_TOKEN", "inbox", {" ", " ap@company.test ", "ar@company.test"}};
  config.folder = FolderSettings{dir.path() / "inbox", {}};
  util::set_env("ORVANE_TEST_LOOP_GRAPH_TOKEN", "tok");
  const SourceList sources = build_sources(config);
  util::unset_env("ORVANE_TEST_LOOP_GRAPH_TOKEN");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0]->kind(), SourceKind::graph);
  EXPECT_EQ(sources[1]->kind(), SourceKind::graph);
  EXPECT_EQ(sources[2]->kind(), SourceKind::folder);
  EXPECT_EQ(heartbeat_mailbox(config), "ap@company.test");

  config.imap = ImapSettings{"imap.company.test", "imap@company.test", "X"};
  EXPECT_EQ(heartbeat_mailbox(config), "imap@company.test");
  config.imap->user.clear();
  EXPECT_EQ(heartbeat_mailbox(config), "ap@company.test");

  // Without a token a Graph setup cannot be watched at all.
  config.imap.reset();
  EXPECT_THROW(build_sources(config), std::runtime_error);
}

TEST(LoopProcessMail, RecordsTheKeyAndClassifiesWithTheSenderOnly) {
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  std::vector<std::string> titles;
  const Notifier record = [&](const std::string& title, const std::string&, const fs::path&) {
    titles.push_back(title);
  };

  // Payment language alone does not speak here: process_mail passes no subject or body.
  const FetchedMail payment =
      mail("p1", "a@x.test", "New bank details", "Please wire the payment to our new account.");
  EXPECT_FALSE(process_mail(payment, kUnsealed, dir.path(), seen, record));
  EXPECT_TRUE(process_mail(mail("p2", "a@x.test"), kBroken, dir.path(), seen, record));
  EXPECT_EQ(seen.ids(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(titles, std::vector<std::string>{"Orvane: protected parts do not match"});
}

}  // namespace
}  // namespace orvane::agent
