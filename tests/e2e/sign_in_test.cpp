// Signing a mailbox in with OAuth 2.0 the way users do, against real peers: the stand-in playing
// Microsoft 365, a real Dovecot that checks bearer tokens with the stand-in, an aiosmtpd upstream
// that does the same, and a real Secret Service holding the refresh token. The command line's
// device flow, the watch's passes, auto-seal's forward, an access token that ends between passes,
// a revoked sign-in, and afterwards no token or code in any file the run wrote.
#include "agent/oauth/sign_in.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/runtime/stats.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/watch/notify.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/keyring_session.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_browser.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

const std::string kAgent = (fs::path(ORVANE_BIN_DIR) / "orvane-agent").string();
const std::string kNotice = "Sign in to Microsoft 365 again";

std::string letter(const std::string& subject) {
  return "From: Office Weekly <news@office-weekly.example>\r\nTo: alice@example.test\r\n"
         "Subject: " +
         subject + "\r\nMessage-ID: <" + subject +
         "@office-weekly.example>\r\n\r\nDesk plants.\r\n";
}

class SignInE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_.ready()) GTEST_SKIP() << keyring_.skip_reason();
    if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
    env_.set("ORVANE_MICROSOFT_LOGIN_URL", standin_.base_url());
    env_.set("ORVANE_GOOGLE_OAUTH_URL", standin_.base_url());
    // The refresh token goes to the Secret Service, never to a file of ours.
    env_.set("ORVANE_SECRET_BACKEND", "keyring");
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "xdg-config").string());
    env_.set("XDG_STATE_HOME", (dir_.path() / "xdg-state").string());
    env_.set("ORVANE_API_TOKEN", "e2e-sender-token");
    DovecotOptions options;
    options.oauth2_introspection_url = standin_.base_url() + "/oauth/introspect";
    dovecot_ = std::make_unique<DovecotServer>(options);
  }

  fs::path config_path() const { return dir_.path() / "xdg-config" / "orvane" / "agent.json"; }
  fs::path state_dir() const { return dir_.path() / "state"; }

  void write_settings(Json extra = Json::object()) {
    Json settings{{"base_url", standin_.base_url()},
                  {"desktop_notifications", false},
                  {"state_dir", state_dir().string()},
                  {"imap",
                   {{"host", dovecot_->host()},
                    {"user", dovecot_->user()},
                    {"port", dovecot_->imap_port()},
                    {"ssl", false}}},
                  {"sign_in", {{"provider", "microsoft"}, {"client_id", "orvane-test-client"}}}};
    for (auto& [key, value] : extra.items()) settings[key] = value;
    util::write_file_atomic(config_path(), settings.dump(2));
  }

  Json admin(const std::string& what) {
    httplib::Client client("127.0.0.1", standin_.port());
    auto answer =
        what == "stats" || what == "handed-out"
            ? client.Get("/oauth/admin/" + what)
            : client.Post("/oauth/admin/" + what, "", "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer && answer->status == 200) << what;
    return answer ? Json::parse(answer->body) : Json();
  }
  int refresh_grants() { return admin("stats")["refresh_grants"].get<int>(); }

  // The window's sign-in: the browser flow through our loopback listener, the user's browser
  // following the consent page's redirect; then saved as the window saves it.
  void browser_sign_in(AgentConfig& config) {
    const oauth::TokenSet tokens =
        oauth::sign_in_with_browser(oauth::provider_for(*config.sign_in),
                                    oauth::BrowserSignIn{.open_browser = open_in_test_browser,
                                                         .login_hint = dovecot_->user(),
                                                         .limit = 20s,
                                                         .cancel = nullptr});
    oauth::save_sign_in(config, config_path(), tokens.refresh_token, dovecot_->user());
  }

  struct DeviceRun {
    int exit_code = -1;
    std::string output;  // standard output and error
  };

  // `orvane-agent --sign-in PROVIDER` in a terminal: the user reads the code it prints and
  // answers on the provider's device page with `answer` ("login=..." approves, "deny=1" declines).
  DeviceRun device_sign_in(const std::string& provider, const std::string& answer) {
    const fs::path out = dir_.path() / ("sign-in-" + provider + ".out");
    const std::vector<std::string> args{kAgent, "--sign-in", provider, "--config",
                                        config_path().string()};
    std::vector<std::string> env = util::child_environment();
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kAgent.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start orvane-agent";
      return {};
    }
    std::string code;
    for (int i = 0; i < 300 && code.empty(); ++i) {
      const std::string text = util::read_file_if_exists(out).value_or("");
      const auto at = text.find("enter the code ");
      const auto end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) code = text.substr(at + 15, end - at - 15);
      if (code.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(code.empty()) << util::read_file_if_exists(out).value_or("(no output)");
    httplib::Client client("127.0.0.1", standin_.port());
    auto page = client.Get("/oauth/device?user_code=" + code + "&" + answer);
    EXPECT_TRUE(page && page->status == 200);
    int status = 0;
    DeviceRun run;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.output = util::read_file(out);
    return run;
  }

  // `orvane-agent --sign-in PROVIDER [--browser]` on a computer without a desktop: it prints the
  // address to open, the user's browser (on this computer) follows it through the consent page
  // back to the agent's listener. Its output is read from a pipe as it comes.
  DeviceRun browser_sign_in_cli(const std::vector<std::string>& sign_in) {
    std::vector<std::string> args{kAgent};
    args.insert(args.end(), sign_in.begin(), sign_in.end());
    args.insert(args.end(), {"--config", config_path().string()});
    std::vector<std::string> env = util::child_environment();
    // No desktop: the address is only printed, never handed to a real browser.
    std::erase_if(env, [](const std::string& e) {
      return e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_DISPLAY=");
    });
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kAgent.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    DeviceRun run;
    if (spawned != 0) {
      ::close(out[0]);
      ADD_FAILURE() << "cannot start orvane-agent";
      return run;
    }
    bool opened = false;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      run.output.append(buffer, static_cast<std::size_t>(n));
      const auto at = run.output.find("\nhttp");
      const auto end = at == std::string::npos ? at : run.output.find('\n', at + 1);
      if (!opened && end != std::string::npos) {
        opened = true;
        open_in_test_browser(run.output.substr(at + 1, end - at - 1));
      }
    }
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
  }

  util::ProcessResult agent(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kAgent};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--config", config_path().string()});
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 120s;
    std::vector<std::string> env = util::child_environment();
    env.push_back("ORVANE_API_TOKEN=e2e-sender-token");
    options.environment = env;
    return util::run_process(argv, options);
  }

  std::vector<WarningRow> notices_titled(const std::string& title) {
    std::vector<WarningRow> rows = load_warning_history(state_dir());
    std::erase_if(rows, [&](const WarningRow& row) { return row.title != title; });
    return rows;
  }

  // Every token and code the stand-in handed out, looked for in every file under the test's
  // folder: the settings, the state folder (seen store, history, desktop.log, smtp-relay.log)
  // and the default state folder.
  void expect_no_secret_in_any_file() {
    const Json handed_out = admin("handed-out")["secrets"];
    ASSERT_GE(handed_out.size(), 2u);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string text = util::read_file(entry.path());
      for (const auto& secret : handed_out) {
        EXPECT_EQ(text.find(secret.get<std::string>()), std::string::npos)
            << entry.path() << " holds a token or code";
      }
    }
    EXPECT_GT(files, 3);
  }

  KeyringSession keyring_;
  TempDir dir_;
  StandinProcess standin_{StandinOptions{.quiet = true}};
  EnvGuard env_;
  std::unique_ptr<DovecotServer> dovecot_;
};

// The headless agent end to end: --sign-in prints the address and code of the device flow, the
// user approves on the stand-in's page, the agent keeps the refresh token in the Secret Service
// and names the account in the settings; the next passes read Dovecot with bearer tokens. After
// --sign-out every pass says the mail was not checked and exits 1, with one notice in all.
TEST_F(SignInE2E, CommandLineDeviceSignInThenPassesOverDovecotThenSignOut) {
  write_settings();
  // Declined on the provider's page: told in the user's words, nothing saved.
  const std::string before = util::read_file(config_path());
  const DeviceRun declined = device_sign_in("microsoft", "deny=1");
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_NE(declined.output.find("The sign-in to Microsoft 365 was declined."), std::string::npos)
      << declined.output;
  EXPECT_EQ(util::read_file(config_path()), before);

  const DeviceRun approved = device_sign_in("microsoft", "login=" + dovecot_->user());
  EXPECT_EQ(approved.exit_code, 0) << approved.output;
  EXPECT_NE(approved.output.find("open " + standin_.base_url() + "/oauth/device"),
            std::string::npos);
  EXPECT_NE(approved.output.find("Signed in to Microsoft 365 as " + dovecot_->user()),
            std::string::npos);

  const AgentConfig saved = load_config(config_path());
  ASSERT_TRUE(saved.sign_in);
  EXPECT_EQ(saved.sign_in->account, dovecot_->user());
  EXPECT_EQ(saved.sign_in->provider, "microsoft");
  EXPECT_FALSE(get_secret(OAUTH_REFRESH_SECRET, state_dir()).value_or("").empty());

  dovecot_->deliver(letter("before"));
  const auto first = agent({"--once"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  dovecot_->deliver(letter("after"));
  const auto second = agent({"--once"});
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  EXPECT_NE(second.output.find("This pass: 1 new"), std::string::npos) << second.output;
  // The diagnostics report says how the mailbox signs in, and (checked at the end) holds no token.
  const auto report = agent({"--diagnostics"});
  ASSERT_EQ(report.exit_code, 0) << report.errors;
  std::string report_text;
  for (const auto& entry : fs::directory_iterator(state_dir())) {
    if (entry.path().filename().string().starts_with("diagnostics-"))
      report_text = util::read_file(entry.path());
  }
  EXPECT_NE(report_text.find("sign_in: microsoft mail (signed in), tenant organizations, "
                             "registration from the settings"),
            std::string::npos)
      << report.output << report_text;

  const auto signed_out = agent({"--sign-out"});
  ASSERT_EQ(signed_out.exit_code, 0) << signed_out.errors;
  EXPECT_NE(signed_out.output.find("Signed out on this computer."), std::string::npos)
      << signed_out.output;
  EXPECT_EQ(load_config(config_path()).sign_in->account, "");
  EXPECT_EQ(get_secret(OAUTH_REFRESH_SECRET, state_dir()).value_or(""), "");

  dovecot_->deliver(letter("unread"));
  for (int pass = 0; pass < 3; ++pass) {
    const auto run = agent({"--once"});
    EXPECT_EQ(run.exit_code, 1) << "a pass that read nothing must not pass for fine";
    EXPECT_NE(run.output.find("Mail was not checked: " + kNotice + "."), std::string::npos)
        << run.output << run.errors;
  }
  EXPECT_EQ(notices_titled(kNotice).size(), 1u);
  EXPECT_EQ(agent({"--sign-out"}).output, "Not signed in: nothing to sign out.\n");

  expect_no_secret_in_any_file();
}

// The command line's browser sign-in: Google always (its device flow refuses the mail scope),
// Microsoft with --browser, here for a personal account. Without a registration nothing starts,
// and the user is told what to do.
TEST_F(SignInE2E, CommandLineBrowserSignInAndNoRegistration) {
  for (const char* provider : {"microsoft", "google"}) {
    SCOPED_TRACE(provider);
    write_settings({{"sign_in", {{"provider", provider}}}});
    const auto refused = agent({"--sign-in", provider});
    EXPECT_EQ(refused.exit_code, 1);
    const std::string name = std::string(provider) == "google" ? "Google" : "Microsoft 365";
    EXPECT_NE(refused.errors.find("no app registration for " + name), std::string::npos)
        << refused.output << refused.errors;
    EXPECT_NE(refused.errors.find("docs/sign-in.md"), std::string::npos) << refused.errors;
  }

  struct Case {
    Json sign_in;
    std::vector<std::string> args;
    const char* signed_in;
  };
  const std::vector<Case> cases = {
      {{{"provider", "google"}, {"client_id", "orvane-test-google"}, {"client_secret", "s"}},
       {"--sign-in", "google"},
       "Signed in to Google as "},
      {{{"provider", "microsoft"}, {"client_id", "orvane-test-client"}, {"tenant", "consumers"}},
       {"--sign-in", "microsoft", "--browser"},
       "Signed in to Microsoft 365 as "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    write_settings({{"sign_in", c.sign_in}});
    const DeviceRun run = browser_sign_in_cli(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("open this address in a browser on this computer"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("No browser could be opened here"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.signed_in + dovecot_->user()), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("enter the code"), std::string::npos) << "not the device flow";
    const AgentConfig saved = load_config(config_path());
    ASSERT_TRUE(saved.sign_in);
    EXPECT_EQ(saved.sign_in->provider, c.sign_in["provider"].get<std::string>());
    EXPECT_EQ(saved.sign_in->tenant, c.sign_in.value("tenant", ""));
    EXPECT_EQ(saved.sign_in->account, dovecot_->user());
    EXPECT_FALSE(get_secret(OAUTH_REFRESH_SECRET, state_dir()).value_or("").empty());
  }
  EXPECT_NE(browser_sign_in_cli({"--sign-in", "microsoft", "--browser"})
                .output.find("(personal Microsoft account)"),
            std::string::npos);
  // The sign-in serves the passes: Dovecot takes its token.
  dovecot_->deliver(letter("first"));
  const auto once = agent({"--once"});
  EXPECT_EQ(once.exit_code, 0) << once.output << once.errors;
  expect_no_secret_in_any_file();
}

// In one process, as the window runs them: the watch and auto-seal share one sign-in. The access
// token ends between two passes; the pass (IMAP refused by Dovecot) and a forward (535 from the
// upstream) both ask at once, and one renewal serves both. Then the provider revokes the sign-in:
// the forward refuses to send and three passes give one notice and say mail was not checked.
TEST_F(SignInE2E, WatchAndAutoSealShareOneRenewalAndALostSignInGivesOneNotice) {
  SmtpUpstreamOptions upstream_options;
  upstream_options.auth = SmtpAuthMode::required;
  upstream_options.oauth_introspection_url = standin_.base_url() + "/oauth/introspect";
  SmtpUpstream upstream(upstream_options);
  write_settings({{"outbound",
                   {{"enabled", true},
                    {"smtp_host", "127.0.0.1"},
                    {"smtp_port", upstream.port()},
                    {"starttls", false}}}});

  AgentConfig config = load_config(config_path());
  browser_sign_in(config);

  std::optional<fs::path> tick_state;
  const auto pass = [&] { return agent::run_tick(config_path(), tick_state); };
  const auto forward = [&](const std::string& subject) {
    AgentConfig current = load_config(config_path());
    apply_stored_secrets(current);
    agent::forward_smtp(letter(subject), dovecot_->user(), {"vendor@example.net"},
                        agent::submit_settings_for(current));
  };
  dovecot_->deliver(letter("before"));
  pass();
  forward("first-send");

  const int grants = refresh_grants();
  admin("expire");
  dovecot_->deliver(letter("after-expiry"));
  auto watch = std::async(std::launch::async, pass);
  auto seal = std::async(std::launch::async, [&] { forward("second-send"); });
  EXPECT_EQ(watch.get().summary.checked, 1);
  seal.get();
  EXPECT_EQ(refresh_grants(), grants + 1) << "the watch and auto-seal renewed separately";
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 2u) << upstream.error_output();
  EXPECT_EQ(received.back().auth_user.value_or(""), dovecot_->user());
  EXPECT_EQ(received.back().bytes, letter("second-send"));

  // Revoked at the provider (the user removed the app, an administrator ended the session).
  {
    httplib::Client client("127.0.0.1", standin_.port());
    ASSERT_TRUE(client.Post(
        "/revoke",
        util::form_encode({{"token", get_secret(OAUTH_REFRESH_SECRET, state_dir()).value()}}),
        "application/x-www-form-urlencoded"));
  }
  admin("expire");
  dovecot_->deliver(letter("unread"));
  EXPECT_THROW(forward("not-sent"), oauth::SignInNeeded);
  {
    // As the mail program meets it: the helper seals, cannot forward, answers 451 and tells the
    // user; nothing reaches the mail server.
    // The helper seals with the test's sender token, enrolled for the letter's From.
    standin_.enrol("e2e-sender-token", {"news@office-weekly.example"});
    AgentConfig current = load_config(config_path());
    apply_stored_secrets(current);
    agent::SubmitSettings settings = agent::submit_settings_for(current);
    settings.listen_port = 0;
    agent::SubmitListeners helper = agent::start_submit_server(settings);
    const fs::path outgoing = dir_.path() / "outgoing.eml";
    util::write_file_atomic(outgoing, letter("refused"));
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 90s;
    const auto sent = util::run_process(
        {"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
         std::to_string(helper.servers().front()->port()), "file", outgoing.string(),
         dovecot_->user(), "vendor@example.net", "anyone", agent::helper_password(state_dir())},
        options);
    EXPECT_NE(sent.output.find("DATA 451 " + kNotice), std::string::npos)
        << sent.output << sent.errors;
    const auto history = load_warning_history(state_dir());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().title,
              "Outgoing message not sent: the sign-in failed (" + kNotice + ")");
  }
  EXPECT_EQ(upstream.received().size(), 2u);
  const long long alerts_before = agent::load_stats(state_dir()).alerts_total;
  for (int i = 0; i < 3; ++i) {
    const agent::TickResult result = pass();
    EXPECT_EQ(result.summary.checked, 0);
    EXPECT_EQ(result.summary.sign_in_needed, kNotice);
    EXPECT_NE(result.line.find("Mail was not checked: " + kNotice + "."), std::string::npos)
        << result.line;
    EXPECT_NE(result.line.find("Last break: " + kNotice + "."), std::string::npos) << result.line;
  }
  EXPECT_EQ(agent::load_stats(state_dir()).alerts_total, alerts_before + 1)
      << "one alert for the lost sign-in, not one per pass";
  const auto notices = notices_titled(kNotice);
  ASSERT_EQ(notices.size(), 1u);
  const std::string log = util::read_file(state_dir() / "desktop.log");
  EXPECT_NE(log.find("\"sign-in-needed\""), std::string::npos);
  EXPECT_EQ(log.find("sign-in-needed"), log.rfind("sign-in-needed")) << "one event row";

  // Signing in again brings the mailbox back: its mail is checked and the notice may come again
  // should the new sign-in be lost too.
  browser_sign_in(config);
  const agent::TickResult back = pass();
  EXPECT_EQ(back.summary.checked, 1);
  EXPECT_TRUE(back.summary.sign_in_needed.empty());
  EXPECT_EQ(back.line.find("Last break: " + kNotice), std::string::npos) << back.line;

  // Signed out in this process: its watch stops at once, not when the access token would end.
  EXPECT_TRUE(oauth::sign_out(config, config_path()).had_sign_in);
  EXPECT_EQ(pass().summary.sign_in_needed, kNotice);

  expect_no_secret_in_any_file();
}

}  // namespace
}  // namespace orvane::agent
