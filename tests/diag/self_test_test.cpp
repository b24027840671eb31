// The self-test's decisions without peers: reading the kernel's socket table, the clock line,
// the report's marks and fixes, and the kept result. The checks against real servers run in
// tests/e2e/agent_cli_test.cpp.
#include "agent/diag/self_test.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/submit_socket.hpp"
#include "agent/diag/port_owner.hpp"
#include "agent/oauth/provider.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

// listening_inodes takes the whole table as text and keeps a row only when its local port matches
// and its state is LISTEN. The header line and the short garbage row must be skipped without
// stopping the scan.
TEST(SelfTestPortTable, FindsTheListeningRowsOfOnePort) {
  // Port 2525 is 09DD; state 0A is LISTEN, 01 an established connection on the same port.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:09DD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 4242 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:09DD 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 5151 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 777 1 0000000000000000 100 0 0 10 0\n"
      "   3: garbage\n";
  // The IPv6 table writes its addresses with 32 hex digits instead of 8, and this sample has no
  // header. A parser that relied on fixed columns, or dropped the first line unseen, would miss
  // this row.
  const std::string tcp6 =
      "   0: 00000000000000000000000001000000:09DD 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 9001 1 0000000000000000 100 0 0 10 "
      "0\n";
  // Rows 0 and 1 both have local port 09DD, which is 9*256 + 13*16 + 13 = 2525. Row 1 is in state
  // 01, so only inode 4242 is left.
  EXPECT_EQ(listening_inodes(tcp, 2525), (std::vector<unsigned long>{4242}));
  // 1F90 is 8080 in hex. The row is bound to the wildcard address, so a listener on all addresses
  // counts too.
  EXPECT_EQ(listening_inodes(tcp, 8080), (std::vector<unsigned long>{777}));
  EXPECT_EQ(listening_inodes(tcp6, 2525), (std::vector<unsigned long>{9001}));
  // 25 is the beginning of 2525 in decimal, yet no row has that port: ports are compared as whole
  // numbers.
  EXPECT_TRUE(listening_inodes(tcp, 25).empty());
}

// The helper's port from the side of the program that runs the helper: held by this very process
// is green; free while the helper should be listening is red, since mail cannot reach it.
TEST(SelfTestPort, ThisProcessHoldingThePortIsUsAndAFreePortIsRedWhileOurHelperShouldRun) {
  TempDir dir;
  int port = 0;
  // Port 0 lets the kernel pick a free port, which comes back in port. The listener must be open
  // before the settings below copy that number.
  const auto listener = agent::submit_net::open_listener("127.0.0.1", 0, port);
  AgentConfig config;
  config.state_dir = dir.path();
  config.base_url = "http://127.0.0.1:1";  // nothing listens: the other lines end at once
  config.outbound = OutboundSettings{};
  config.outbound->enabled = true;
  config.outbound->listen_port = port;
  // Runs the whole self-test and picks out the helper port's line. If the report lacks that line,
  // a default CheckLine comes back and the comparisons of detail fail.
  const auto helper_line = [&config](bool own_helper_running) {
    SelfTestOptions options;
    options.own_helper_running = own_helper_running;
    for (const CheckLine& line : run_self_test(config, options).lines)
      if (line.name == CHECK_HELPER_PORT) return line;
    return CheckLine{};
  };
  const std::string where = "127.0.0.1:" + std::to_string(port);

  const CheckLine held = helper_line(true);
  EXPECT_EQ(held.state, CheckState::ok);
  EXPECT_EQ(held.detail, where + " is held by this Orvane's helper");

  // Closing the listener turns the same port number from held to free, so it has to come after the
  // held check and before the two checks below.
  util::net::close_socket(listener);
  const CheckLine free_for_us = helper_line(false);
  EXPECT_EQ(free_for_us.state, CheckState::ok);
  EXPECT_EQ(free_for_us.detail, where + " is free for the helper");
  // The port is as free as in the check before; own_helper_running alone turns the line from green
  // to red.
  const CheckLine not_running = helper_line(true);
  EXPECT_EQ(not_running.state, CheckState::failed);
  EXPECT_EQ(not_running.detail, "nothing listens on " + where + ": the helper is not running");
  EXPECT_FALSE(not_running.fix.empty());
}

// A Microsoft 365 mailbox: one listing of each watched mailbox with the watch's own token. Graph
// here lets "good-token" read the signed-in mailbox and ap@corp.test, refuses any other token,
// forbids boss@corp.test and knows no folder but the inbox.
TEST(SelfTestMailbox, GraphMailboxesAreReadWithTheWatchTokenAndEachRefusalIsRed) {
  httplib::Server graph;
  // The first capture is "me" or "users/<address>", the second is the folder. The /v1.0 prefix is
  // part of the route, so the service address set below must end with it.
  graph.Get(R"(/v1\.0/(me|users/[^/]+)/mailFolders/([^/]+)/messages)",
            [](const httplib::Request& req, httplib::Response& res) {
              // The token is tested first, so a bad one gives 401 whatever the mailbox or folder.
              // The mailbox comes before the folder, so a forbidden mailbox gives 403 even for an
              // unknown folder.
              if (req.get_header_value("Authorization") != "Bearer good-token") {
                res.status = 401;
              } else if (req.matches[1] == "users/boss@corp.test") {
                res.status = 403;
              } else if (req.matches[2] != "inbox") {
                res.status = 404;
              } else {
                // An empty listing is enough: a mailbox without mail still counts as readable.
                res.set_content(R"({"value":[]})", "application/json");
              }
            });
  // Binding before the thread starts makes the port known here. The wait for is_running keeps the
  // first request, and the later stop, from coming before the server runs.
  const int port = graph.bind_to_any_port("127.0.0.1");
  std::thread serving([&graph] { graph.listen_after_bind(); });
  while (!graph.is_running()) std::this_thread::sleep_for(5ms);

  TempDir dir;
  EnvGuard env;
  env.set("ORVANE_GRAPH_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1.0");
  struct Case {
    std::string token;
    std::vector<std::string> mailboxes;
    std::string folder;
    CheckState state;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"good-token",
       {},
       "inbox",
       CheckState::ok,
       "the signed-in mailbox can be read through Microsoft Graph"},
      {"good-token",
       {"ap@corp.test", " "},
       "inbox",
       CheckState::ok,
       "ap@corp.test can be read through Microsoft Graph"},
      {"old-token",
       {},
       "inbox",
       CheckState::failed,
       "Microsoft Graph refused the sign-in for the signed-in mailbox"},
      {"good-token",
       {"ap@corp.test", "boss@corp.test"},
       "inbox",
       CheckState::failed,
       "Microsoft Graph does not let this sign-in read boss@corp.test"},
      {"good-token",
       {},
       "Finance",
       CheckState::failed,
       "Microsoft Graph has no folder \"Finance\" in the signed-in mailbox"},
  };
  for (const Case& c : cases) {
    // The settings hold only the variable's name, so the token must be in the environment before
    // run_self_test reads it.
    env.set("TEST_GRAPH_TOKEN", c.token);
    AgentConfig config;
    config.state_dir = dir.path();
    config.base_url = "http://127.0.0.1:1";  // nothing listens: the other lines end at once
    config.graph = GraphSettings{
        .token_env = "TEST_GRAPH_TOKEN", .folder = c.folder, .mailboxes = c.mailboxes};
    // Declared anew for each case, so a missing line cannot pass with the result of the case
    // before.
    CheckLine mailbox;
    for (const CheckLine& line : run_self_test(config).lines)
      if (line.name == CHECK_MAILBOX) mailbox = line;
    EXPECT_EQ(mailbox.state, c.state) << c.token << " " << c.folder;
    EXPECT_EQ(mailbox.detail, c.detail);
    EXPECT_EQ(mailbox.fix.empty(), c.state == CheckState::ok) << mailbox.detail;
  }

  // The server must be stopped before the join, since the thread stays in listen_after_bind until
  // then. ORVANE_GRAPH_URL still names the closed port, which makes the next run meet a refused
  // connection.
  graph.stop();
  serving.join();
  // Graph gone: red, not "could not run", since the watch cannot read mail either.
  env.set("TEST_GRAPH_TOKEN", "good-token");
  AgentConfig config;
  config.state_dir = dir.path();
  config.base_url = "http://127.0.0.1:1";
  config.graph = GraphSettings{};
  config.graph->token_env = "TEST_GRAPH_TOKEN";
  for (const CheckLine& line : run_self_test(config).lines) {
    if (line.name != CHECK_MAILBOX) continue;
    EXPECT_EQ(line.state, CheckState::failed);
    // Only the start is compared, because the text after the colon is the connection error.
    EXPECT_EQ(line.detail.rfind("Microsoft Graph cannot be reached: ", 0), 0u) << line.detail;
  }
}

// A signed-in mailbox whose sign-in gave no token: "no longer valid" only when it is lost; a
// missing app registration is said as such.
TEST(SelfTestMailbox, ASignInWithoutATokenSaysWhy) {
  EnvGuard env;
  env.set("ORVANE_SECRET_BACKEND", "file");
  struct Case {
    const char* name;
    std::string refresh;  // stored refresh token; empty: none (signed out)
    std::string detail;
  };
  for (const Case& c : {Case{"signed out", "", "the Microsoft 365 sign-in is no longer valid"},
                        Case{"no registration", "refresh-1",
                             "This copy of Orvane has no app registration for Microsoft 365"}}) {
    SCOPED_TRACE(c.name);
    if (!oauth::built_in_client_id(oauth::ProviderKind::microsoft).empty())
      GTEST_SKIP() << "this build carries a registration";
    TempDir dir;
    AgentConfig config;
    config.state_dir = dir.path();
    config.base_url = "http://127.0.0.1:1";  // nothing listens: the other lines end at once
    config.graph = GraphSettings{};
    config.sign_in = SignInSettings{};
    config.sign_in->provider = "microsoft";
    config.sign_in->use = "graph";
    if (!c.refresh.empty()) put_secret(OAUTH_REFRESH_SECRET, c.refresh, dir.path());
    CheckLine mailbox;
    for (const CheckLine& line : run_self_test(config).lines)
      if (line.name == CHECK_MAILBOX) mailbox = line;
    EXPECT_EQ(mailbox.state, CheckState::failed);
    EXPECT_EQ(mailbox.detail.rfind(c.detail, 0), 0u) << mailbox.detail;
    EXPECT_FALSE(mailbox.fix.empty());
  }
}

// A notify-send of the test's own, first on the search path: it records its arguments and ends
// as `script` says (a notification service that is missing exits 1, as the real tool does).
void fake_notify_send(const TempDir& dir, const std::string& script) {
  const std::filesystem::path tool = dir.path() / "notify-send";
  util::write_file_atomic(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                    (dir.path() / "args").string() + "\"\n" + script + "\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

TEST(SelfTestPopups, GreenOnlyWhenATestPopupWasShown) {
  struct Case {
    const char* name;
    const char* script;  // empty: no notify-send at all
    CheckState state;
    const char* detail;
  };
  const Case cases[] = {
      {"shown", "exit 0", CheckState::ok, "a test popup was shown with notify-send"},
      {"no notification service",
       "echo 'GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable'"
       " >&2; exit 1",
       CheckState::failed,
       "notify-send could not show a popup (exit 1: GDBus.Error:org.freedesktop.DBus.Error."
       "ServiceUnknown: The name is not activatable)"},
      {"killed", "kill -9 $$", CheckState::failed, "notify-send could not show a popup (exit -1)"},
      {"missing", "", CheckState::failed, "this computer has no tool to show a popup warning"},
  };
  for (const Case& c : cases) {
    TempDir bin;
    if (*c.script) fake_notify_send(bin, c.script);
    EnvGuard env;
    env.set("PATH", bin.path().string());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    AgentConfig config;
    config.desktop_notifications = true;
    const CheckLine line = popups_line(config);
    EXPECT_EQ(line.state, c.state) << c.name << ": " << line.detail;
    EXPECT_EQ(line.detail, c.detail) << c.name;
    if (c.state != CheckState::ok) {
      EXPECT_FALSE(line.fix.empty()) << c.name;
    }
    if (std::string(c.name) == "shown") {
      // A quiet test popup that leaves nothing behind, with the app's name.
      const std::string args = util::read_file(bin.path() / "args");
      EXPECT_NE(args.find("--urgency=low\n"), std::string::npos) << args;
      EXPECT_NE(args.find("--hint=int:transient:1\n"), std::string::npos) << args;
      EXPECT_NE(args.find("--app-name=Orvane\n"), std::string::npos) << args;
      EXPECT_EQ(args.find("critical"), std::string::npos) << args;
      EXPECT_NE(args.find(std::string(POPUP_PROBE_BODY) + "\n"), std::string::npos) << args;
    }
  }
  // Popups turned off: the line says they are not used, and nothing is run.
  AgentConfig off;
  off.desktop_notifications = false;
  EXPECT_EQ(popups_line(off).state, CheckState::not_used);
}

TEST(SelfTestClock, GreenWithinTheToleranceRedPastItUnknownWithoutTheServiceTime) {
  const util::TimePoint ours = util::from_unix_seconds(1'800'000'000);
  // The offset is the service's time minus ours, so a positive one means our clock is behind. The
  // limit of 300 seconds is itself green; 301 is red but still reads "5 minutes", as 301 / 60 is
  // cut to whole minutes.
  const struct {
    std::chrono::seconds service_offset;
    CheckState state;
    std::string detail;
  } cases[] = {
      {0s, CheckState::ok, "within 0 seconds of the seal service"},
      {-300s, CheckState::ok, "within 5 minutes of the seal service"},
      {301s, CheckState::failed, "this computer's clock is 5 minutes behind the seal service"},
      {-7200s, CheckState::failed,
       "this computer's clock is 120 minutes ahead of the seal service"},
  };
  for (const auto& c : cases) {
    const CheckLine line = clock_line(ours, ours + c.service_offset);
    EXPECT_EQ(line.state, c.state) << c.service_offset.count();
    EXPECT_EQ(line.detail, c.detail);
    EXPECT_EQ(line.fix.empty(), c.state == CheckState::ok);
  }
  // With no service time there is nothing to compare, so the line is neither green nor red.
  EXPECT_EQ(clock_line(ours, std::nullopt).state, CheckState::not_run);
}

TEST(SelfTestClock, ReadsTheHttpDateHeader) {
  EXPECT_EQ(parse_http_date("Thu, 15 Jan 2027 08:00:00 GMT"),
            util::parse_rfc3339("2027-01-15T08:00:00Z"));
  // Text that is no date gives an empty optional, the same value clock_line takes as an unknown
  // service time.
  EXPECT_EQ(parse_http_date("yesterday-ish"), std::nullopt);
}

// A check that could not run is never green: it counts against "all green" like a failure.
TEST(SelfTestReport, MarksEachLineAndGivesTheFixOfRedOnes) {
  SelfTestResult result;
  result.at = "2026-12-15T21:00:00Z";
  // One line of each state. not_run and failed make up the "2 of the checks" in the closing
  // sentence; not_used is left out of that count. An empty fix prints no Fix line.
  result.lines = {{"Seal service", CheckState::ok, "answers", ""},
                  {"Clock", CheckState::not_run, "the service did not say its time", "Try later."},
                  {"Upstream SMTP login", CheckState::not_used, "auto-seal is off", ""},
                  {"Mailbox login", CheckState::failed, "refused", "Enter the password again."}};
  EXPECT_FALSE(result.all_green());
  EXPECT_EQ(self_test_report(result),
            "[ OK ] Seal service: answers\n"
            "[ ?? ] Clock: the service did not say its time\n"
            "       Fix: Try later.\n"
            "[ -- ] Upstream SMTP login: auto-seal is off\n"
            "[FAIL] Mailbox login: refused\n"
            "       Fix: Enter the password again.\n"
            "2 of the checks need attention.");

  // Removes Clock and then Mailbox login, leaving one ok and one not_used line: a check that is
  // not in use does not prevent all green.
  result.lines.erase(result.lines.begin() + 1);
  result.lines.pop_back();
  EXPECT_TRUE(result.all_green());
  EXPECT_TRUE(self_test_report(result).ends_with("All checks passed."));
}

TEST(SelfTestReport, TheKeptResultReadsBackAndADamagedOneReadsAsNone) {
  TempDir dir;
  SelfTestResult result;
  result.at = "2026-12-15T21:00:00Z";
  result.lines = {{"Helper port", CheckState::failed, "held by python3 (process 7)", "Quit it."},
                  {"Clock", CheckState::not_run, "no answer", "Again."}};
  save_self_test(result, dir.path());
  const auto loaded = load_self_test(dir.path());
  // Must stop the test on failure, since the lines below dereference loaded.
  ASSERT_TRUE(loaded);
  // Comparing the two reports covers the names, states, details and fixes at once. The time is not
  // printed in a report, so it gets its own comparison.
  EXPECT_EQ(self_test_report(*loaded), self_test_report(result));
  EXPECT_EQ(loaded->at, result.at);

  // This is valid JSON, but the time is a number and there are no lines. A file of the wrong shape
  // must read as no result rather than throw or give a half-filled one.
  util::write_file_atomic(dir.path() / SELF_TEST_NAME, "{\"at\": 1}");
  EXPECT_FALSE(load_self_test(dir.path()).has_value());
}

}  // namespace
}  // namespace orvane::agent
