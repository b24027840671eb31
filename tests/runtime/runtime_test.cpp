// Totals, user texts, the watch runner and the single-instance lock the window and the headless
// agent share.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/hosted/client.hpp"
#include "agent/runtime/instance.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/runtime/stats.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/runtime/watch_runner.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/tls_stream.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/imap_source.hpp"
#include "agent/watch/seen.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

using agent::TempDir;

TEST(Stats, PassesAddUpAndTheLineNamesTheLastBreak) {
  TempDir dir;
  agent::util::FixedClock clock(agent::util::from_unix_seconds(1772355907));
  record_tick(dir.path(), {"e1", 10, 0}, std::nullopt, clock);
  const WatchStats totals =
      record_tick(dir.path(), {"e1", 13, 1}, "Orvane: suspected replay", clock);
  EXPECT_EQ(
      pass_status_line(totals, 3, 1),
      "Checked 13. Alerts 1. Last break: Orvane: suspected replay. This pass: 3 new, 1 alerts.");
  EXPECT_EQ(agent::util::read_file(dir.path() / "watch-stats.json"),
            "{\n  \"checked_total\": 13,\n  \"alerts_total\": 1,\n"
            "  \"last_alert\": \"Orvane: suspected replay\",\n"
            "  \"last_alert_at\": \"2026-03-01T09:05:07+00:00\",\n"
            "  \"counted_epoch\": \"e1\",\n  \"counted_checked\": 13,\n"
            "  \"counted_alerts\": 1\n}\n");

  // A later quiet pass keeps the last break; counts of the same epoch below the ones held (a
  // process that read the store before another's pass) add nothing and lower nothing.
  const WatchStats after = record_tick(dir.path(), {"e1", 9, 0}, "", clock);
  EXPECT_EQ(after.checked_total, 13);
  EXPECT_EQ(after.alerts_total, 1);
  EXPECT_EQ(after.last_alert, "Orvane: suspected replay");
  EXPECT_EQ(record_tick(dir.path(), {"e1", 14, 1}, "", clock).checked_total, 14);
  // A store that started counting again (a new epoch) adds all it counted; no counts, nothing.
  const WatchStats again = record_tick(dir.path(), {"e2", 2, 1}, std::nullopt, clock);
  EXPECT_EQ(again.checked_total, 16);
  EXPECT_EQ(again.alerts_total, 2);
  EXPECT_EQ(record_tick(dir.path(), {"e2", 3, 1}, std::nullopt, clock).checked_total, 17);
  EXPECT_EQ(record_tick(dir.path(), {}, std::nullopt, clock).checked_total, 17);
  // Negative counts (a hand-edited file) count as nothing; numbers no count can reach, in the
  // store or in the file, never overflow a total.
  EXPECT_EQ(record_tick(dir.path(), {"e3", -4, -1}, std::nullopt, clock).checked_total, 17);
  const long long most = std::numeric_limits<long long>::max();
  const WatchStats huge = record_tick(dir.path(), {"e4", most, most}, std::nullopt, clock);
  EXPECT_GT(huge.checked_total, 17);
  EXPECT_EQ(record_tick(dir.path(), {"e5", most, most}, std::nullopt, clock).checked_total,
            huge.checked_total);
  for (const char* count : {"1e300", "-1e300", "18446744073709551615", "-9223372036854775808"}) {
    agent::util::write_file_atomic(dir.path() / STATS_NAME,
                                   std::string(R"({"checked_total": )") + count +
                                       R"(, "counted_epoch": "e6", "counted_checked": )" + count +
                                       "}");
    const WatchStats odd = record_tick(dir.path(), {"e6", most, 1}, std::nullopt, clock);
    EXPECT_GE(odd.checked_total, 0) << count;
    EXPECT_GE(odd.counted.checked, 0) << count;
  }

  // A trouble that is over clears its own last break, and only its own.
  TempDir fresh;
  record_tick(fresh.path(), {"s1", 1, 0}, "Orvane: suspected replay", clock);
  EXPECT_EQ(record_tick(fresh.path(), {"s1", 2, 0}, std::nullopt, clock, "Sign in to Google again")
                .last_alert,
            "Orvane: suspected replay");
  record_tick(fresh.path(), {"s1", 2, 1}, "Sign in to Google again", clock);
  const WatchStats back =
      record_tick(fresh.path(), {"s1", 3, 1}, std::nullopt, clock, "Sign in to Google again");
  EXPECT_EQ(back.last_alert, "");
  EXPECT_EQ(back.alerts_total, 1);
  EXPECT_EQ(summary_line(back), "Checked 3. Alerts 1. Quiet is normal.");
}

TEST(Stats, QuietLineAndBrokenFileReadsAsZero) {
  TempDir dir;
  agent::util::write_file_atomic(dir.path() / "watch-stats.json", "{broken");
  EXPECT_EQ(load_stats(dir.path()).checked_total, 0);
  const WatchStats totals = record_tick(dir.path(), {"e1", 5, 0}, std::nullopt);
  EXPECT_EQ(pass_status_line(totals, 0, 0),
            "Checked 5. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.");
  // Members of the wrong type fall back one by one.
  agent::util::write_file_atomic(
      dir.path() / "watch-stats.json",
      R"({"checked_total": "7", "alerts_total": 2, "last_alert": "  "})");
  const WatchStats odd = load_stats(dir.path());
  EXPECT_EQ(odd.checked_total, 0);
  EXPECT_EQ(odd.alerts_total, 2);
  EXPECT_EQ(summary_line(odd), "Checked 0. Alerts 2. Quiet is normal.");
}

TEST(Stats, StatusLineSaysWhatWasNotCheckedAndWhatWaits) {
  // Every pass that leaves mail unchecked says so in the status line; a quiet pass adds nothing.
  const auto summary = [](int not_checked, long long waiting, std::string last_alert = {}) {
    agent::PassSummary s;
    s.not_checked = not_checked;
    s.waiting = waiting;
    s.last_alert = std::move(last_alert);
    return s;
  };
  struct Case {
    agent::PassSummary summary;
    std::string text;
  };
  // The non-empty texts start with a space because they are made to follow the status line
  // directly. The counts 1, 2 and 70 cover both the singular and plural wording, and the case with
  // both gaps fixes their order: unchecked mail first, then waiting mail.
  const std::vector<Case> cases = {
      {summary(0, 0), ""},
      {summary(0, 0, agent::LOCAL_VERIFY_MISSING),
       " Nothing is being checked: \"This computer\" has no checker on this computer yet. Choose "
       "Hosted or Folder on this computer in the setup."},
      {summary(1, 0), " 1 message was not checked (see the history)."},
      {summary(2, 70),
       " 2 messages were not checked (see the history). 70 more new messages wait for the next "
       "pass."},
      {summary(0, 1), " 1 more new message waits for the next pass."},
  };
  for (const Case& c : cases) EXPECT_EQ(pass_gaps_text(c.summary), c.text);
}

TEST(HumanError, LoginRefusalsNameTheRealServerOthersOneLine) {
  using agent::ImapLoginRefused;
  // The host column drives the login cases. "IMAP.GoogleMail.com." must still match Gmail despite
  // its capitals and trailing dot, while "mail.notgmail.com" must not, though it ends in the
  // letters "gmail.com". The last rows cover plain errors, whose text is shown as it is except
  // that a line break becomes a space and the invalid byte FF becomes the UTF-8 replacement
  // character, EF BF BD.
  const struct {
    // An exception_ptr keeps the concrete exception type, which a table of std::exception values
    // would slice away. The choice of text depends on that type.
    std::exception_ptr error;
    const char* host;  // the settings' IMAP host ("" for none)
    std::string shown;
  } cases[] = {
      {std::make_exception_ptr(ImapLoginRefused(
           "IMAP login failed: NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
           "AUTHENTICATIONFAILED")),
       "imap.gmail.com", GMAIL_APP_PASSWORD_HINT},
      {std::make_exception_ptr(ImapLoginRefused("IMAP login failed: NO Invalid credentials", "")),
       "IMAP.GoogleMail.com.", GMAIL_APP_PASSWORD_HINT},
      // A refusal by any other server is not Gmail's, whatever words it uses.
      {std::make_exception_ptr(ImapLoginRefused(
           "IMAP login failed: NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
           "AUTHENTICATIONFAILED")),
       "imap.company.example", MAILBOX_PASSWORD_REFUSED},
      {std::make_exception_ptr(ImapLoginRefused("IMAP login failed: BAD", "")), "mail.notgmail.com",
       MAILBOX_PASSWORD_REFUSED},
      // The words of a refusal decide nothing: only the type does.
      {std::make_exception_ptr(
           std::runtime_error("[AUTHENTICATIONFAILED] Invalid credentials, IMAP login failed")),
       "imap.gmail.com", "[AUTHENTICATIONFAILED] Invalid credentials, IMAP login failed"},
      {std::make_exception_ptr(agent::ImapBadPort("IMAP port must be between 1 and 65535")), "",
       "The mailbox server's port in the settings must be a number from 1 to 65535. Fix the Host "
       "field "
       "(host or host:port), then Save this company inbox."},
      {std::make_exception_ptr(std::runtime_error(
           "IMAP password missing. Set environment variable ORVANE_IMAP_PASSWORD.")),
       "", "IMAP password missing. Set environment variable ORVANE_IMAP_PASSWORD."},
      {std::make_exception_ptr(std::runtime_error("first line\nsecond line")), "",
       "first line second line"},
      {std::make_exception_ptr(std::runtime_error("No mailbox configured.")), "",
       "No mailbox configured."},
      {std::make_exception_ptr(std::runtime_error("bad byte \xff here")), "",
       "bad byte \xEF\xBF\xBD here"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so a host set by one row cannot leak into the next. An empty host
    // leaves mailbox_host at its default.
    ErrorContext context;
    if (*c.host != '\0') context.mailbox_host = c.host;
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(human_error(error, context), c.shown) << error.what();
    }
  }
}

TEST(HumanError, TransportAndServiceFailuresInTheUsersWords) {
  using agent::util::HttpError;
  using agent::util::StreamError;
  using agent::util::TransportFailure;
  ErrorContext context;
  context.mailbox_host = "imap.company.example";
  // The copy differs from context only in its service name. Where service is left unset, the
  // expected texts say "The seal service".
  ErrorContext download = context;
  download.service = "The download site";
  // The exception type picks the subject of the sentence: HttpError and OrvaneClientError speak of
  // the service, StreamError and StreamTimeout of the mailbox host. A known time limit is shown in
  // whole seconds, so 45003 ms reads as 45 s, and without one the text says "in time". Status 401
  // asks for a new token, while 503 only promises another try.
  const struct {
    std::exception_ptr error;
    const ErrorContext* context;
    const char* shown;
  } cases[] = {
      {std::make_exception_ptr(HttpError("Operation timed out", TransportFailure::timed_out,
                                         std::chrono::milliseconds(45003))),
       &context, "The seal service did not answer within 45 s."},
      {std::make_exception_ptr(HttpError("Resolving timed out", TransportFailure::timed_out,
                                         std::chrono::milliseconds(15000))),
       &download, "The download site did not answer within 15 s."},
      {std::make_exception_ptr(HttpError("timed out", TransportFailure::timed_out)), &context,
       "The seal service did not answer in time."},
      {std::make_exception_ptr(
           HttpError("Could not resolve host: seal.orvane.example", TransportFailure::unresolved)),
       &context,
       "The seal service could not be found: this computer could not look up its address. Check "
       "the internet "
       "connection."},
      // The words of curl's text decide nothing: only the kind does.
      {std::make_exception_ptr(HttpError("SSL timed out while resolving")), &download,
       "The download site could not be reached. Check the internet connection."},
      {std::make_exception_ptr(HttpError("SSL certificate problem: self-signed certificate",
                                         TransportFailure::insecure)),
       &context,
       "The seal service could not be reached securely: its certificate or secure connection was "
       "not accepted."},
      {std::make_exception_ptr(agent::OrvaneClientError(401, "{\"error\": \"bad token\"}")),
       &context,
       "The seal service refused the Orvane token. Click Orvane Token, paste a current sender "
       "token, then Save "
       "this company inbox."},
      {std::make_exception_ptr(agent::OrvaneClientError(503, "busy")), &context,
       "The seal service had a problem (HTTP 503). Orvane tries again at the next check."},
      {std::make_exception_ptr(StreamError("cannot connect to imap.company.example:993: refused")),
       &context,
       "The mailbox server imap.company.example could not be reached. Check the internet "
       "connection."},
      {std::make_exception_ptr(agent::util::StreamTimeout("connecting timed out")), &context,
       "The mailbox server imap.company.example did not answer in time."},
      {std::make_exception_ptr(
           StreamError("the certificate of x is not trusted", TransportFailure::insecure)),
       &context,
       "The mailbox server imap.company.example could not be reached securely: its certificate or "
       "secure connection was not accepted."},
  };
  for (const auto& c : cases) {
    try {
      // Rethrowing lets the handler catch by base reference while the object keeps its real type,
      // just as a caller of human_error would see it.
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(human_error(error, *c.context), c.shown) << error.what();
    }
  }
}

// Each failure names the service it came from: a Graph failure is Microsoft Graph's, an answer
// of the seal service that is no check result is the seal service's, never parser text.
TEST(HumanError, NamesTheServiceThatFailed) {
  using agent::util::HttpError;
  using agent::util::TransportFailure;
  using Problem = agent::VerifyAnswerError::Problem;
  const struct {
    std::exception_ptr error;
    const char* starts;
  } cases[] = {
      {std::make_exception_ptr(
           HttpError("Connection refused", TransportFailure::failed, std::nullopt,
                     agent::util::url_origin("https://GRAPH.microsoft.com/v1.0/me"))),
       "Microsoft Graph could not be reached."},
      {std::make_exception_ptr(HttpError("timed out", TransportFailure::timed_out, std::nullopt,
                                         "https://seal.orvane.example")),
       "The seal service did not answer in time."},
      {std::make_exception_ptr(agent::GraphHttpError("Graph HTTP 503", 503, "Service Unavailable")),
       "Microsoft Graph had a problem (HTTP 503 Service Unavailable)"},
      {std::make_exception_ptr(agent::GraphAnswerError("Graph listing is not JSON: parse_error")),
       "Microsoft Graph sent an answer Orvane cannot read"},
      {std::make_exception_ptr(agent::VerifyAnswerError(Problem::empty, "an empty body")),
       "The seal service sent an empty answer, so the message was not checked."},
      {std::make_exception_ptr(agent::VerifyAnswerError(
           Problem::not_json, "[json.exception.parse_error.101] parse error")),
       "The seal service sent an answer Orvane cannot read"},
      {std::make_exception_ptr(
           agent::VerifyAnswerError(Problem::wrong_shape, "\"sealed\" is a string")),
       "The seal service sent an answer that is not a check result"},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      const std::string shown = human_error(error);
      EXPECT_TRUE(shown.starts_with(c.starts)) << shown;
      EXPECT_EQ(shown.find("json.exception"), std::string::npos) << shown;
    }
  }
}

// A stop the test drives: requested once `waits` waits between passes have gone by.
class StopAfterWaits : public WatchStop {
 public:
  explicit StopAfterWaits(int waits) : left_(waits) {}
  // A count of zero or less means stopped, so StopAfterWaits(0) is already stopped before any
  // wait.
  bool requested() const override { return left_ <= 0; }
  // Returns at once instead of sleeping, and reports whether the stop has now been reached.
  // Starting from 3, the calls return false, false, true.
  bool wait_for(std::chrono::milliseconds) override { return --left_ <= 0; }

 private:
  int left_;
};

// A pass that fails is logged, shown in the user's words, and the watch goes on to the next pass
// until the stop; a watch whose listener is gone ends after the pass it could not show.
TEST(WatchRunner, FailedPassesAreShownAndTheWatchGoesOnUntilTheStop) {
  TempDir home;
  agent::EnvGuard env;
  // The log is read back below from the state directory set here, so these variables must be in
  // place before the first run_watch.
  env.set("HOME", home.path().string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  // This file is not created, so each pass fails in the same way while looking for its settings.
  const std::filesystem::path missing = home.path() / "absent.json";
  // The expected line goes through human_error too, so it follows the same text clean-up as the
  // line the runner shows.
  const std::string shown_error =
      human_error(std::runtime_error("No settings file at " + missing.string() + "."));

  std::vector<std::string> lines;
  StopAfterWaits stop(3);
  run_watch(missing, stop, [&](const std::string& line) {
    lines.push_back(line);
    return true;
  });
  // Each pass is followed by one wait: after the third pass the count falls from 1 to 0 and the
  // watch ends, leaving three identical lines.
  EXPECT_EQ(lines, std::vector<std::string>(3, shown_error));
  const std::string log =
      agent::util::read_file(home.path() / "state" / "orvane" / agent::LOG_NAME);
  EXPECT_NE(log.find("watch-failed"), std::string::npos);

  lines.clear();
  StopAfterWaits later(3);
  run_watch(missing, later, [&](const std::string& line) {
    lines.push_back(line);
    // Returning false tells the runner that nobody is listening any more.
    return false;
  });
  EXPECT_EQ(lines.size(), 1u);
  // Shows that the watch ended because of the callback: the stop still had waits left and was not
  // the cause.
  EXPECT_FALSE(later.requested());

  // The stop has to be looked at before the first pass, not only between passes.
  StopAfterWaits already(0);
  run_watch(missing, already, [&](const std::string&) {
    ADD_FAILURE() << "a pass ran after the stop";
    return true;
  });
}

// The wait after each pass follows the settings' poll_seconds as they are at that pass, held
// between 15 seconds and an hour; settings that cannot be read wait the default minute.
TEST(WatchRunner, WaitsThePollSecondsOfTheSettings) {
  TempDir home;
  agent::EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  struct Recorder : WatchStop {
    bool requested() const override { return false; }
    bool wait_for(std::chrono::milliseconds limit) override {
      waits.push_back(limit);
      return true;
    }
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::filesystem::path settings = home.path() / "agent.json";
  struct Case {
    std::string text;
    std::chrono::seconds wait;
  };
  for (const Case& c : {Case{R"({"poll_seconds": 120})", std::chrono::seconds(120)},
                        Case{R"({"poll_seconds": "300"})", std::chrono::seconds(300)},
                        Case{R"({"poll_seconds": 0})", std::chrono::seconds(60)},
                        Case{R"({"poll_seconds": 1})", std::chrono::seconds(15)},
                        Case{R"({"poll_seconds": -40})", std::chrono::seconds(15)},
                        Case{R"({"poll_seconds": 86400})", std::chrono::seconds(3600)},
                        Case{R"({"poll_seconds": "soon"})", std::chrono::seconds(60)}}) {
    SCOPED_TRACE(c.text);
    agent::util::write_file_atomic(settings, c.text);
    Recorder stop;
    std::vector<std::string> lines;
    // No mailbox is configured: the pass fails, and the wait still follows the settings.
    run_watch(settings, stop, [&](const std::string& line) {
      lines.push_back(line);
      return true;
    });
    ASSERT_EQ(stop.waits.size(), 1u);
    EXPECT_EQ(stop.waits[0], std::chrono::milliseconds(c.wait));
    EXPECT_EQ(lines.size(), 1u);
  }
  // An interval the caller names wins over the settings.
  agent::util::write_file_atomic(settings, R"({"poll_seconds": 120})");
  Recorder stop;
  run_watch(
      settings, stop, [](const std::string&) { return true; }, std::chrono::milliseconds(5));
  ASSERT_EQ(stop.waits.size(), 1u);
  EXPECT_EQ(stop.waits[0], std::chrono::milliseconds(5));
}

// A damaged totals file is kept aside (its bytes as they were), the totals start again from the
// pass, and the next pass finds nothing to set aside.
TEST(Stats, ADamagedTotalsFileIsKeptAsideOnce) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated", "{\"checked_total\": 26"},
      {"a list", "[1, 2]"},
      {"garbled", std::string("\x7b\x00\xff\x13junk", 9)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    agent::util::write_file_atomic(dir.path() / STATS_NAME, text);
    const WatchStats first = record_tick(dir.path(), {"e1", 5, 2}, "Orvane: suspected replay");
    ASSERT_FALSE(first.damaged_copy.empty());
    EXPECT_EQ(agent::util::read_file(first.damaged_copy), text);
    EXPECT_EQ(first.checked_total, 5);
    const WatchStats second = record_tick(dir.path(), {"e1", 6, 2}, std::nullopt);
    EXPECT_TRUE(second.damaged_copy.empty());
    EXPECT_EQ(second.checked_total, 6);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      aside += entry.path().filename().string().starts_with("watch-stats.json.damaged-") ? 1 : 0;
    EXPECT_EQ(aside, 1);
  }
  // Zero totals written by an earlier pass are no damage.
  TempDir zero;
  record_tick(zero.path(), {"e1", 0, 0}, std::nullopt);
  EXPECT_TRUE(record_tick(zero.path(), {"e1", 0, 0}, std::nullopt).damaged_copy.empty());
}

// The seal service fails on the third of five messages: the pass ends with the failure, yet the
// two messages handled before it are in the totals; the next pass checks the other three, and
// the totals end at five checked and five alerts, as many as were checked and recorded.
TEST(Tick, TotalsCountWhatAPassHandledBeforeTheSealServiceFailed) {
  TempDir home;
  agent::EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  bool outage = true;
  std::mutex mutex;
  httplib::Server server;
  server.Post("/api/v1/email/verify", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string eml;
    try {
      eml = agent::util::base64_decode(
          agent::util::parse_json(req.body).at("eml").get<std::string>());
    } catch (const std::exception&) {
    }
    if (outage && eml.find("Subject: Notes 3") != std::string::npos) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"sealed": true, "integrity_ok": false, "signature": "INVALID"})",
                    "application/json");
  });
  server.Get("/api/v1/vsn/listing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.Post("/api/v1/account/desktop/heartbeat",
              [](const httplib::Request&, httplib::Response& res) {
                res.set_content("{}", "application/json");
              });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  env.set("ORVANE_ACCOUNT_URL", base);

  const std::filesystem::path inbox = home.path() / "inbox";
  const std::filesystem::path state = home.path() / "orvane-state";
  std::filesystem::create_directories(inbox);
  for (int i = 1; i <= 5; ++i) {
    agent::util::write_file_atomic(inbox / ("m" + std::to_string(i) + ".eml"),
                                   "From: v" + std::to_string(i) +
                                       "@x.test\r\nTo: ap@company.test\r\nSubject: Notes " +
                                       std::to_string(i) + "\r\n\r\nLunch.\r\n");
  }
  const agent::util::Json settings{
      {"base_url", base},
      {"token", "sender-token"},
      {"desktop_notifications", false},
      {"state_dir", state.string()},
      {"folder", {{"inbox", inbox.string()}, {"reports", (home.path() / "reports").string()}}}};
  const std::filesystem::path settings_file = home.path() / "agent.json";
  agent::util::write_file_atomic(settings_file, settings.dump());

  std::optional<std::filesystem::path> state_dir;
  EXPECT_THROW(run_tick(settings_file, state_dir), std::exception);
  const WatchStats after_outage = load_stats(state);
  const SeenStore seen(state / "seen.json");
  EXPECT_EQ(after_outage.checked_total, static_cast<long long>(seen.ids().size()));
  EXPECT_EQ(after_outage.checked_total, 2);
  EXPECT_EQ(after_outage.alerts_total, 2);

  {
    std::lock_guard lock(mutex);
    outage = false;
  }
  const TickResult next = run_tick(settings_file, state_dir);
  EXPECT_EQ(next.summary.checked, 3);
  const WatchStats totals = load_stats(state);
  EXPECT_EQ(totals.checked_total, 5);
  EXPECT_EQ(totals.alerts_total, 5);
  EXPECT_EQ(next.line.rfind("Checked 5. Alerts 5.", 0), 0u) << next.line;
  server.stop();
  serving.join();
}

TEST(InstanceLock, SecondTakerIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  auto first = take_instance_lock(dir.path());
  // An ASSERT, because without a first holder the refusal below would prove nothing.
  ASSERT_NE(first, nullptr);
  // The lock file holds exactly one NUL byte. The count-and-character constructor is needed, since
  // a string built from the literal "\0" would be empty.
  EXPECT_EQ(agent::util::read_file(lock_path(dir.path())), std::string(1, '\0'));
  // The refusal applies even within one process and is reported as a null pointer, not an
  // exception.
  EXPECT_EQ(take_instance_lock(dir.path()), nullptr);
  // Destroying the holder is what releases the lock, so a caller must keep the returned pointer
  // for as long as it needs to be the single instance.
  first.reset();
  auto again = take_instance_lock(dir.path());
  EXPECT_NE(again, nullptr);
  // The one-byte file is not grown by later takers.
  EXPECT_EQ(agent::util::read_file(lock_path(dir.path())).size(), 1u);
}

// Only a holder file that names the watch without a window and a process that runs now (not
// this one) stops the window; every other file, whatever it holds, leaves the usual hand-off.
TEST(InstanceLock, TheWindowBelievesAHeadlessWatchOnlyWhileItsProcessRuns) {
  const long parent = static_cast<long>(::getppid());  // runs for as long as this test does
  const long self = agent::util::current_process_id();
  const auto holder = [](const std::string& program, long pid) {
    return agent::util::Json{{"program", program}, {"pid", pid}}.dump();
  };
  struct Case {
    const char* what;
    std::optional<std::string> text;  // nothing: no file at all
    std::optional<long> expected;
  };
  const std::vector<Case> cases{
      {"no file", std::nullopt, std::nullopt},
      {"the running watch", holder("orvane-agent --watch", parent), parent},
      {"the window", holder("orvane-desktop", parent), std::nullopt},
      {"this very process", holder("orvane-agent --watch", self), std::nullopt},
      {"a process that is gone", holder("orvane-agent --watch", 0x7ffffff0), std::nullopt},
      {"a negative pid", holder("orvane-agent --watch", -1), std::nullopt},
      {"pid as text",
       R"({"program": "orvane-agent --watch", "pid": ")" + std::to_string(parent) + "\"}",
       std::nullopt},
      {"an array", "[\"orvane-agent --watch\", " + std::to_string(parent) + "]", std::nullopt},
      {"torn", holder("orvane-agent --watch", parent).substr(0, 30), std::nullopt},
      {"huge", holder("orvane-agent --watch", parent) + std::string(8000, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.text) agent::util::write_file_atomic(dir.path() / HOLDER_NAME, *c.text);
    EXPECT_EQ(headless_watch_holding(dir.path()), c.expected) << c.what;
  }
  // A link in its place is not followed, even to a file that would be believed.
  TempDir dir;
  agent::util::write_file_atomic(dir.path() / "elsewhere", holder("orvane-agent --watch", parent));
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / HOLDER_NAME);
  EXPECT_EQ(headless_watch_holding(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace orvane::agent
