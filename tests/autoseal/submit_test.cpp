// The local submit helper against real mail clients (swaks, Python's smtplib) and a raw socket
// client for the exchanges a mail program rarely produces (hang-ups, oversize data, silence).
#include "agent/autoseal/submit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "agent/settings/event_log.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/util/socket.hpp"
#include "agent/util/text.hpp"
#include "agent/watch/notify.hpp"
#include "support/raw_smtp_client.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
namespace net = agent::util::net;
using agent::TempDir;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// 36700160 is 35 * 1024 * 1024, the same number the default limits put in the 552 reply. The
// hyphen after 250 marks a line with more to follow; the last line has a space there, which is
// where RawClient::reply stops.
constexpr std::string_view kEhloReply =
    "250-orvane.localhost Hello\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-SIZE "
    "36700160\r\n"
    "250-AUTH PLAIN LOGIN\r\n250 AUTH=PLAIN LOGIN\r\n";
// Expected both when the sealing step declines a message and when it throws. The code is in the
// 5xx range, a permanent failure, so a mail program should hand the error to its user and not keep
// retrying by itself.
constexpr std::string_view kRefusal =
    "554 5.7.0 Seal failed; not forwarded. In Orvane: Retry, or Send unsigned with a reason, then "
    "resend.\r\n";

// The helper password the scripted handler accepts (with any user name), as the fixture clients
// (smtplib_client.py, swaks below) present it.
constexpr std::string_view kPassword = "Hunter2-Secret-Pw";

// Carries its own CR LF, so a test can put it in front of or behind other commands in a single
// write.
const std::string kLogin = plain_login("user@company.example", kPassword);

// What the scripted sealing and forwarding steps saw and how they answer.
struct Script : std::enable_shared_from_this<Script> {
  struct Delivery {
    std::string bytes, from;
    std::vector<std::string> recipients;
  };
  std::mutex mutex;
  std::vector<std::string> sealed;  // messages handed to the sealing step
  std::vector<Delivery> forwarded;
  std::vector<SubmitRefusal> refusals;  // what the user was told of
  std::function<SealDecision(const std::string&)> seal = [](const std::string& raw) {
    return SealDecision{"X-Test-Seal: yes\r\n" + raw, "sealed"};
  };
  std::function<void()> forward_fails;        // throws when set
  std::vector<std::size_t> guessing_notices;  // failures counted at each notice

  SubmitHandler handler(std::size_t password_chars = 0) {
    // The connection threads may outlive a test's locals; they hold the script themselves.
    auto self = shared_from_this();
    SubmitHandler h;
    h.seal = [self](const std::string& raw) {
      std::function<SealDecision(const std::string&)> seal;
      {
        std::lock_guard lock(self->mutex);
        self->sealed.push_back(raw);
        seal = self->seal;
      }
      return seal(raw);
    };
    h.forward = [self](const std::string& bytes, const std::string& from,
                       const std::vector<std::string>& to) {
      std::function<void()> fails;
      {
        std::lock_guard lock(self->mutex);
        fails = self->forward_fails;
      }
      if (fails) fails();
      std::lock_guard lock(self->mutex);
      self->forwarded.push_back({bytes, from, to});
    };
    h.smtp_password_chars = password_chars;
    h.credentials = {"", std::string(kPassword)};
    h.refused = [self](const SubmitRefusal& refusal) {
      std::lock_guard lock(self->mutex);
      self->refusals.push_back(refusal);
    };
    h.login_guessing = [self](std::size_t failures) {
      std::lock_guard lock(self->mutex);
      self->guessing_notices.push_back(failures);
    };
    return h;
  }
};

// The raw client, logged in as the scripted handler accepts.
class RawClient : public RawSmtpClient {
 public:
  using RawSmtpClient::RawSmtpClient;
  void greet_and_login() { RawSmtpClient::greet_and_login("user@company.example", kPassword); }
};

// VmHWM is the highest resident memory of the process so far, in kB. Six characters skip the
// label, and stol passes over the blanks and stops before the unit. The result is -1 when the line
// is missing.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// On Linux, writing 5 here lowers the recorded peak to the present memory use. Without it a higher
// peak from an earlier test in the same process would hide growth in this one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Gives each test its own folder, script and environment. The server runs inside the test process,
// on its own threads. The usual order is start(), then the client exchange, then
// wait_for_connections_to_end(), and only then the logs and the script, because a client can have
// its last reply before the server has finished with the connection.
class SubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relay log and event log land in the default state directory: point it into the test's
    // own folder.
    set_env("HOME", (dir_.path() / "home").string());
    set_env("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    set_env("XDG_STATE_HOME", (dir_.path() / "state").string());
    // A new script for each test: a connection that outlived an earlier test still holds its own
    // script and cannot write into this one.
    script_ = std::make_shared<Script>();
  }

  // The order matters: stop listening, let running connections end, drop the listeners, and only
  // then restore the environment, so that a connection still being served does not find the user's
  // own state folder. Some tests have already called shutdown(), so it has to be harmless a second
  // time.
  void TearDown() override {
    if (gmail_listeners_) gmail_listeners_->shutdown();
    if (listeners_) listeners_->shutdown();
    wait_for_connections_to_end();
    listeners_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value)
        agent::util::set_env(name, *value);
      else
        agent::util::unset_env(name);
    }
  }

  void set_env(const std::string& name, const std::string& value) {
    // Only the first call for a name saves the old value; a later one would otherwise store the
    // test's own setting as the original. An empty optional means the variable was not set, and
    // TearDown then removes it.
    if (!saved_env_.count(name)) saved_env_[name] = agent::util::get_env(name);
    agent::util::set_env(name, value);
  }

  // Starts the server with the script's current handler and returns the port to connect to. Limits
  // not set by the caller keep their defaults.
  int start(SubmitLimits limits = {}, std::size_t password_chars = 0,
            std::string host = "127.0.0.1") {
    SubmitServerOptions options;
    options.listen_host = std::move(host);
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the real
    // number is read back from the first server.
    options.listen_port = 0;
    options.limits = limits;
    listeners_.emplace(start_submit_server(options, script_->handler(password_chars)));
    return listeners_->servers().front()->port();
  }

  void wait_for_connections_to_end() {
    // Waits at most 500 * 10 ms = 5 seconds and then returns without complaint, so a test that
    // depends on the count being zero must check it as well. Connections of gmail_listeners_ are
    // not counted.
    for (int i = 0; i < 500 && listeners_ && listeners_->open_connections() > 0; ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Both paths follow from the XDG_STATE_HOME value set in SetUp and must stay in step with it.
  fs::path relay_log() const { return dir_.path() / "state" / "orvane" / "smtp-relay.log"; }
  fs::path event_log() const { return dir_.path() / "state" / "orvane" / "desktop.log"; }
  std::string read_or_empty(const fs::path& path) const {
    return agent::util::read_file_if_exists(path).value_or("");
  }

  // Runs a client program and returns its standard output and error together.
  agent::util::ProcessResult run(const std::vector<std::string>& argv) {
    agent::util::ProcessOptions options;
    // Standard output and error arrive in separate fields: the tests compare output exactly and
    // look for error codes in errors.
    options.capture_output = true;
    options.time_limit = 60s;
    return agent::util::run_process(argv, options);
  }

  // Takes the script's lock itself, so it must not be called while the test holds that lock: the
  // mutex is not recursive. An index past the end gives an empty list, which fails the comparison
  // instead of reading out of bounds.
  std::vector<std::string> recipients_of(std::size_t index) {
    std::lock_guard lock(script_->mutex);
    return index < script_->forwarded.size() ? script_->forwarded[index].recipients
                                             : std::vector<std::string>{};
  }

  // Declared first and so destroyed last, after the listeners that write into the folder.
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::shared_ptr<Script> script_;
  // Empty until start() is called; emplace lets a test replace the server with one that has
  // another handler.
  std::optional<SubmitListeners> listeners_;
  std::optional<SubmitListeners> gmail_listeners_;
};

// The envelope is exactly what the mail program named, or the command is refused: never the
// part before a NUL, never one address of two, never replacement characters.
TEST(ParseSmtpPath, NamesExactlyOneAddressOrNothing) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"MAIL FROM:<a@b.example>", "a@b.example"},
      {"MAIL FROM:<a@b.example> SIZE=100 BODY=8BITMIME", "a@b.example"},
      {"mail from: <a@b.example>", "a@b.example"},
      {"MAIL FROM:<>", ""},
      {"RCPT TO:c@d.example NOTIFY=NEVER", "c@d.example"},
      {"MAIL FROM:<\"odd:name\"@x.example>", "\"odd:name\"@x.example"},
      {"RCPT TO:<\"a>,b\"@x.example>", "\"a>,b\"@x.example"},  // quoted: one address
      {"RCPT TO:<j\xc3\xb6rg@m\xc3\xbcller.example>", "j\xc3\xb6rg@m\xc3\xbcller.example"},
      {"RCPT TO:<ap@[192.0.2.1]>", "ap@[192.0.2.1]"},
      {std::string("RCPT TO:<ap@buy\0er.example>", 27), std::nullopt},  // NUL
      {"RCPT TO:<ap@buyer.example\r>", std::nullopt},                   // CR
      {"RCPT TO:<ap@buy\ner.example>", std::nullopt},                   // LF
      {"RCPT TO:<ap@buyer\t.example>", std::nullopt},                   // other controls
      {"RCPT TO:<a@x.example>,<b@y.example>", std::nullopt},            // a second address
      {"RCPT TO:<a@x.example,b@y.example>", std::nullopt},
      {"RCPT TO:<a@x.example> <b@y.example>", std::nullopt},
      {"RCPT TO:a@x.example,b@y.example", std::nullopt},
      {"RCPT TO:a@x.example b@y.example", std::nullopt},
      {"RCPT TO:<a@x.example@y.example>", std::nullopt},
      {"RCPT TO:<@relay.example:a@x.example>", std::nullopt},  // source route
      {"RCPT TO:<<c@d.example>>", std::nullopt},
      {"RCPT TO:<c@d.example", std::nullopt},
      {"RCPT TO:c@d.example>", std::nullopt},
      {"RCPT TO:<j\xf6rg@x.example>", std::nullopt},  // Latin-1, not UTF-8
      {"RCPT TO:<ap@buyer.example> NOTIFY", "ap@buyer.example"},
      {"RCPT TO:<ap@buyer.example> =x", std::nullopt},
      {"RCPT TO:   ", std::nullopt},
      {"RCPT TO:<ap@>", std::nullopt},
      {"RCPT TO:<@x.example>", std::nullopt},
      {"MAIL FROM", std::nullopt},
  };
  for (const auto& [command, path] : cases) {
    EXPECT_EQ(parse_smtp_path(command), path) << agent::util::utf8_with_replacement(command);
  }
}

// Recipients come out in the order To, Cc, Bcc. The second To header adds nothing, the group name
// "Team:" and its semicolon are stripped, and bob appears twice because both To and Bcc name him.
TEST(ExtractEnvelope, ReadsFromToCcBccInOrderKeepingDuplicates) {
  const Envelope envelope = extract_envelope(
      "From: \"Billing, Team\" <billing@vendor.example>\r\n"
      "To: \"Doe, Jane\" <jane@a.example>, bob@b.example\r\n"
      "Cc: Team: carol@c.example, dave@d.example;\r\n"
      "Bcc: bob@b.example\r\n"
      "To: ignored@second-to.example\r\n"
      "Subject: hi\r\n\r\nbody\r\n");
  EXPECT_EQ(envelope.sender, "billing@vendor.example");
  // The quoted comma does not split Jane's entry (which would lose her address).
  EXPECT_THAT(envelope.recipients, ElementsAre("jane@a.example", "bob@b.example", "carol@c.example",
                                               "dave@d.example", "bob@b.example"));

  // Missing address headers are not an error: the sender is empty and so is the list.
  const Envelope none = extract_envelope("Subject: nothing\r\n\r\nbody\r\n");
  EXPECT_EQ(none.sender, "");
  EXPECT_TRUE(none.recipients.empty());
}

// Either usual name for the local machine gives both the IPv4 and the IPv6 loopback address. A
// wildcard or network address is replaced by IPv4 loopback alone, not widened, and an explicit ::1
// stays as it is.
TEST(SubmitAddresses, StayOnLoopback) {
  EXPECT_THAT(submit_addresses("::1"), ElementsAre("::1"));
  EXPECT_THAT(submit_addresses("localhost"), ElementsAre("127.0.0.1", "::1"));
  EXPECT_THAT(submit_addresses("127.0.0.1"), ElementsAre("127.0.0.1", "::1"));
  EXPECT_THAT(submit_addresses("0.0.0.0"), ElementsAre("127.0.0.1"));
  EXPECT_THAT(submit_addresses("192.168.1.20"), ElementsAre("127.0.0.1"));
}

TEST_F(SubmitTest, BindsOnlyLoopbackAndReportsEveryFailedAddress) {
  auto context = std::make_shared<SubmitContext>();
  try {
    // The server class itself refuses a non-loopback address, while start_submit_server, tested at
    // the end, narrows the address first and so succeeds. Two separate layers thus keep the helper
    // local.
    LocalSubmitServer server(context, "0.0.0.0", 0);
    FAIL() << "bound a non-loopback address";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Outbound helper binds localhost only.");
  }

  const int port = start();
  const auto& servers = listeners_->servers();
  ASSERT_GE(servers.size(), 1u);
  EXPECT_EQ(servers[0]->host(), "127.0.0.1");
  // Both addresses share one port, so "localhost" reaches the helper either way (when the
  // machine has IPv6 at all; without it the start still succeeds on 127.0.0.1 alone).
  if (servers.size() == 2) {
    EXPECT_EQ(servers[1]->host(), "::1");
    EXPECT_EQ(servers[1]->port(), port);
    RawClient v6(port, "::1");
    EXPECT_EQ(v6.reply(), "220 orvane.localhost ready\r\n");
  }

  SubmitServerOptions same_port;
  same_port.listen_port = port;
  try {
    start_submit_server(same_port, script_->handler());
    FAIL() << "bound a port already in use";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // Only the start is compared, since the rest is the system's own error text and differs
    // between machines.
    EXPECT_EQ(text.rfind("Outbound helper failed to bind localhost: 127.0.0.1: ", 0), 0u) << text;
    EXPECT_THAT(text, HasSubstr("; ::1: ")) << "both addresses' errors are reported";
  }

  // A non-loopback listen host still binds 127.0.0.1 only.
  SubmitServerOptions wide;
  wide.listen_host = "0.0.0.0";
  wide.listen_port = 0;
  // A local object that TearDown knows nothing of, so the test shuts it down itself.
  SubmitListeners other = start_submit_server(wide, script_->handler());
  ASSERT_EQ(other.servers().size(), 1u);
  EXPECT_EQ(other.servers()[0]->host(), "127.0.0.1");
  other.shutdown();
}

TEST_F(SubmitTest, AnswersCommandsAsTabled) {
  const int port = start();
  RawClient client(port);
  EXPECT_EQ(client.reply(), "220 orvane.localhost ready\r\n");
  // The rows run in order on one connection and depend on the state left by those before them: the
  // 530 rows must come before the login, and a bare base64 line makes sense only as the answer to
  // the 334 above it. A new row has to fit the state at its place.
  const std::pair<std::string, std::string> exchange[] = {
      {"helo client.example\r\n", "250 orvane.localhost\r\n"},
      {"ehlo client.example\r\n", std::string(kEhloReply)},
      {"STARTTLS\r\n", "502 TLS is not used on this localhost hop\r\n"},
      {"VRFY someone\r\n", "502 5.5.1 Command not implemented\r\n"},
      {"BDAT 10 LAST\r\n", "502 5.5.1 Command not implemented\r\n"},
      {"\x01\xff junk\r\n", "500 5.5.2 Command not recognized\r\n"},
      {"\r\n", "500 5.5.2 Command not recognized\r\n"},
      {"NOOP\r\n", "250 ok\r\n"},
      {"RSET\r\n", "250 ok\r\n"},
      // Nothing is taken before a login.
      {"MAIL FROM:<a@b.example>\r\n", "530 5.7.0 Authentication required\r\n"},
      {"RCPT TO:<c@d.example>\r\n", "530 5.7.0 Authentication required\r\n"},
      {"DATA\r\n", "530 5.7.0 Authentication required\r\n"},
      {"AUTH XOAUTH2 dXNlcj1hAWF1dGg9QmVhcmVyIHRvawEB\r\n",
       "504 5.5.4 Unrecognized authentication type; use PLAIN or LOGIN\r\n"},
      {"AUTH PLAIN\r\n", "334 \r\n"},
      {"AGFsaWNlAHMzY3JldA==\r\n",
       "535 5.7.8 Authentication credentials invalid\r\n"},  // alice / s3cret
      {"AUTH PLAIN not-base64!\r\n", "501 5.5.2 Cannot decode the response\r\n"},
      {"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
      {"*\r\n", "501 5.7.0 Authentication cancelled\r\n"},
      // LOGIN with the user name in the command: the password line is still part of AUTH.
      {"AUTH LOGIN " + agent::util::base64_encode("user@company.example") + "\r\n",
       "334 UGFzc3dvcmQ6\r\n"},
      {agent::util::base64_encode(kPassword) + "\r\n", "235 2.7.0 Authentication successful\r\n"},
      {"AUTH PLAIN\r\n", "503 5.5.1 Already authenticated\r\n"},
      {"MAIL FROM a@b.example\r\n", "501 5.5.4 Syntax: MAIL FROM:<address>\r\n"},
      {"MAIL FROM:<a@b.example>\r\n", "250 ok\r\n"},
      {"RCPT TO:<no-at-sign>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"QUIT\r\n", "221 bye\r\n"},
  };
  for (const auto& [command, reply] : exchange) {
    client.send(command);
    EXPECT_EQ(client.reply(), reply) << command;
  }
  EXPECT_TRUE(client.closed_by_server());
  wait_for_connections_to_end();

  const std::string log = read_or_empty(relay_log());
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [^\n]*\n)");
  std::string rest = log;
  // Strips one well-formed line at a time from the front and stops at the first text that does not
  // start with one, which the failure message then shows. The suffix is turned into a new string
  // before rest is overwritten, so the match does not lose the text it points into.
  for (std::smatch m; std::regex_search(rest, m, line) && m.position(0) == 0;) rest = m.suffix();
  EXPECT_EQ(rest, "") << "every relay line is a UTC time stamp, a space and the entry";
  for (const char* entry :
       {"Z connect from 127.0.0.1\n", "Z HELO\n", "Z EHLO\n", "Z STARTTLS\n", "Z MAIL\n",
        "Z AUTH PLAIN\n", "Z AUTH ?\n", "Z AUTH LOGIN\n", "Z AUTH failed\n", "Z AUTH ok\n",
        "Z AUTH cancelled\n", "Z QUIT\n", "Z refused 3 line(s) without a known command or login\n"})
    EXPECT_THAT(log, HasSubstr(entry));
  // Nothing a client sent during AUTH, in any form (the old fault wrote the password line,
  // upper-cased, as a command).
  const std::string password_b64 = agent::util::base64_encode(kPassword);
  for (std::string secret :
       {std::string("AGFsaWNl"), std::string("dXNlcj1h"), std::string("YWxpY2U"), password_b64,
        agent::util::base64_encode("user@company.example"), std::string("NOT-BASE64")}) {
    // The first ten characters are enough to look for, so a secret that was cut short in the log
    // is found as well.
    EXPECT_THAT(log, Not(HasSubstr(secret.substr(0, 10))));
    for (char& c : secret) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_THAT(log, Not(HasSubstr(secret.substr(0, 10))));
  }
  EXPECT_THAT(read_or_empty(event_log()), HasSubstr(R"("event": "submit-auth-failed")"));
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->sealed.empty());
}

// A client that is not this user gets nothing sealed or sent: no login, a wrong password, a web
// page posting SMTP commands over HTTP, or guessing until the helper hangs up.
TEST_F(SubmitTest, StrangersGetNothingSealedOrSent) {
  const int port = start();
  const std::string message =
      "MAIL FROM:<x@evil.example>\r\nRCPT TO:<victim@bank.example>\r\nDATA\r\n"
      "Subject: pay\r\n\r\nwire it\r\n.\r\nQUIT\r\n";
  {
    // DATA is refused here too, so the lines after it are not taken as a message. Just the three
    // 530 replies to MAIL, RCPT and DATA matter; what the remaining lines get is left unread.
    RawClient none(port);
    none.reply();
    none.send(message);
    EXPECT_EQ(none.reply(), "530 5.7.0 Authentication required\r\n");
    EXPECT_EQ(none.reply(), "530 5.7.0 Authentication required\r\n");
    EXPECT_EQ(none.reply(), "530 5.7.0 Authentication required\r\n");
  }
  {
    // A browser's cross-protocol POST: the connection ends at the request line.
    RawClient browser(port);
    browser.reply();
    // The correct login and a complete message follow in the same write. They must have no effect,
    // because the connection ends at the first line and the rest is not carried out.
    browser.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:2525\r\nContent-Type: text/plain\r\n\r\n" +
                 kLogin + message);
    EXPECT_TRUE(browser.closed_by_server());
    RawClient header(port);
    header.reply();
    // An HTTP header line alone is enough to end the connection, even with no request line before
    // it and a correct login behind it.
    header.send("User-Agent: Mozilla/5.0\r\n" + kLogin);
    EXPECT_TRUE(header.closed_by_server());
  }
  {
    RawClient guesser(port);
    guesser.reply();
    for (int i = 0; i < 2; ++i) {
      guesser.send(plain_login("user@company.example", "guess" + std::to_string(i)));
      EXPECT_EQ(guesser.reply(), "535 5.7.8 Authentication credentials invalid\r\n");
    }
    // The third failure in a row closes the connection. The right login sits directly behind it in
    // the same write, so this also shows that input already received is not processed after the
    // 421.
    guesser.send(plain_login("user@company.example", "guess2") + kLogin);
    EXPECT_EQ(guesser.reply(),
              "421 4.7.0 orvane.localhost too many failed logins, closing connection\r\n");
    EXPECT_TRUE(guesser.closed_by_server());
  }
  // A named user must match too (any case); the password alone is not enough.
  listeners_->shutdown();
  auto handler = script_->handler();
  handler.credentials = {"Owner@Company.example", std::string(kPassword)};
  SubmitServerOptions options;
  options.listen_port = 0;
  listeners_.emplace(start_submit_server(options, handler));
  const int named = listeners_->servers().front()->port();
  RawClient other(named);
  other.reply();
  // The right password with the wrong name gets the same 535 as a wrong password, so the reply
  // does not reveal which part was wrong.
  other.send(plain_login("someone@company.example", kPassword));
  EXPECT_EQ(other.reply(), "535 5.7.8 Authentication credentials invalid\r\n");
  other.send(plain_login("owner@company.EXAMPLE", kPassword));
  EXPECT_EQ(other.reply(), "235 2.7.0 Authentication successful\r\n");
  other.send("QUIT\r\n");
  other.reply();
  wait_for_connections_to_end();

  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->sealed.empty());
  EXPECT_TRUE(script_->forwarded.empty());
  EXPECT_THAT(read_or_empty(relay_log()), HasSubstr("Z HTTP request, closed\n"));
  EXPECT_THAT(read_or_empty(relay_log()), Not(HasSubstr("HUNTER2")));
}

TEST_F(SubmitTest, PythonSmtplibSendsTwoMessagesWithTheirOwnEnvelopes) {
  const int port = start();
  // The fixture script takes the port and the kind of exchange. It prints one line per step, so
  // comparing its output checks the replies as a real client library understood them.
  const auto result = run({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                           std::to_string(port), "plain"});
  ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "AUTH 235\nDATA 250 queued sealed\nDATA 250 queued sealed\n");
  wait_for_connections_to_end();

  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->forwarded.size(), 2u);
  const auto& first = script_->forwarded[0];
  EXPECT_EQ(first.from, "sender@company.example");
  EXPECT_THAT(first.recipients, ElementsAre("first@vendor.example"));
  // Dot-unstuffed: the client doubled the leading dots, we get the mail program's own lines.
  EXPECT_EQ(
      script_->sealed[0],
      "From: Sender <sender@company.example>\r\nTo: first@vendor.example\r\nSubject: One\r\n\r\n"
      "..double dot line\r\n.single\r\nend\r\n");
  EXPECT_EQ(first.bytes, "X-Test-Seal: yes\r\n" + script_->sealed[0])
      << "the sealed bytes go on unchanged";
  // There is one AUTH line for two messages, so both went over the same session. The first
  // recipient must not carry over into the second envelope.
  EXPECT_THAT(script_->forwarded[1].recipients, ElementsAre("second@vendor.example"));

  const std::string log = read_or_empty(relay_log());
  // The logged size is that of the message given to the sealing step, before the seal header was
  // added.
  EXPECT_THAT(log, HasSubstr("Z DATA " + std::to_string(script_->sealed[0].size()) +
                             " bytes seal=sealed from=sender@company.example\n"));
  EXPECT_THAT(log, HasSubstr("Z forward ok\n"));
  EXPECT_THAT(log, HasSubstr("Z AUTH PLAIN\n"));
  EXPECT_THAT(log, Not(HasSubstr("Hunter2")));
  EXPECT_THAT(read_or_empty(event_log()), HasSubstr(R"("event": "forward-ok", "seal": "sealed")"));
}

TEST_F(SubmitTest, PythonSmtplibLoginIsAcceptedAndXoauth2Refused) {
  const int port = start();
  const auto login = run({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                          std::to_string(port), "login"});
  ASSERT_EQ(login.exit_code, 0) << login.output << login.errors;
  EXPECT_EQ(login.output, "AUTH 235\nDATA 250 queued sealed\n");
  // A bearer token is nothing the helper can check: refused, and nothing is sent.
  const auto xoauth2 = run({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                            std::to_string(port), "xoauth2"});
  // The client itself has to fail, with the server's 504 in its error text. A client that quietly
  // went on without a login would pass for success.
  EXPECT_NE(xoauth2.exit_code, 0) << xoauth2.output;
  EXPECT_THAT(xoauth2.errors, HasSubstr("504"));
  wait_for_connections_to_end();
  const std::string log = read_or_empty(relay_log());
  EXPECT_THAT(log, HasSubstr("Z AUTH LOGIN\n"));
  EXPECT_THAT(log, HasSubstr("Z AUTH ?\n"));
  for (const char* secret : {"Hunter2", "HUNTER2", "Oauth-Token", "SHVudGVy", "DXNLCJ1", "dXNlcj1"})
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  std::lock_guard lock(script_->mutex);
  // The single delivery comes from the login run; the refused client added none.
  EXPECT_EQ(script_->forwarded.size(), 1u);
}

TEST_F(SubmitTest, SwaksPipelinedWithAuthIsDelivered) {
  const int port = start();
  for (const char* mechanism : {"PLAIN", "LOGIN"}) {
    const auto result =
        run({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--from",
             "me@company.example", "--to", "you@vendor.example,cc@vendor.example", "--auth",
             mechanism, "--auth-user", "me@company.example", "--auth-password",
             std::string(kPassword), "--pipeline", "--body", "Hello from swaks"});
    ASSERT_EQ(result.exit_code, 0) << mechanism << result.output << result.errors;
    EXPECT_THAT(result.output, HasSubstr("250 queued sealed"));
  }
  wait_for_connections_to_end();
  // Index 0 is the PLAIN run and index 1 the LOGIN run, since the second client starts only after
  // the first has exited. No lock is held here because recipients_of takes it.
  EXPECT_THAT(recipients_of(0), ElementsAre("you@vendor.example", "cc@vendor.example"));
  EXPECT_THAT(recipients_of(1), ElementsAre("you@vendor.example", "cc@vendor.example"));
  EXPECT_THAT(read_or_empty(relay_log()), Not(HasSubstr("Hunter2")));
}

TEST_F(SubmitTest, PipelinedTransactionsEndOnlyAtCrLfDotCrLf) {
  const int port = start();
  RawClient client(port);
  client.greet_and_login();
  // Everything in one write: each command is answered in turn. Only <CR><LF>.<CR><LF> ends a
  // message: a full stop after white space (quoted text), with spaces or a tab after it, with a
  // bare LF after it, or after a bare LF, is message text, and so is what follows it, however
  // much it looks like commands. A bare LF becomes CR LF; a full stop that starts a line after
  // CR LF is the client's stuffing, one after a bare LF is the letter's own.
  client.send(
      "EHLO x\r\nMAIL FROM:<boss@company.example>\r\nRCPT TO:<jane@a.example>\r\nDATA\r\n"
      "From: Boss <boss@company.example>\r\nTo: jane@a.example\r\n\r\n"
      "hi\r\n \t. \r\n .\r\n\t.\r\n. \t\r\n.\n\n.\r\n"
      "MAIL FROM:<attacker@evil.example>\r\nRCPT TO:<victim@bank.example>\r\nDATA\r\n"
      "Smuggled\r\n.\r\n"
      "MAIL FROM:<me@company.example> SIZE=10\r\nRCPT TO:<only@z.example>\r\nDATA\r\n"
      "To: header@ignored.example\r\n\r\nlf only line\n..after lf\r\n..after crlf\r\n.\r\n"
      "QUIT\r\n");
  for (const std::string_view reply :
       {kEhloReply, std::string_view("250 ok\r\n"), std::string_view("250 ok\r\n"),
        std::string_view("354 go\r\n"), std::string_view("250 queued sealed\r\n"),
        std::string_view("250 ok\r\n"), std::string_view("250 ok\r\n"),
        std::string_view("354 go\r\n"), std::string_view("250 queued sealed\r\n"),
        std::string_view("221 bye\r\n")})
    EXPECT_EQ(client.reply(), reply);
  wait_for_connections_to_end();

  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->forwarded.size(), 2u) << "exactly one message per DATA, none smuggled";
  EXPECT_EQ(script_->sealed[0],
            "From: Boss <boss@company.example>\r\nTo: jane@a.example\r\n\r\n"
            "hi\r\n \t. \r\n .\r\n\t.\r\n \t\r\n\r\n\r\n.\r\n"
            "MAIL FROM:<attacker@evil.example>\r\nRCPT TO:<victim@bank.example>\r\nDATA\r\n"
            "Smuggled\r\n");
  EXPECT_EQ(script_->forwarded[0].from, "boss@company.example");
  EXPECT_THAT(script_->forwarded[0].recipients, ElementsAre("jane@a.example"));
  EXPECT_EQ(script_->forwarded[1].from, "me@company.example");
  EXPECT_THAT(script_->forwarded[1].recipients, ElementsAre("only@z.example"));
  EXPECT_EQ(script_->sealed[1],
            "To: header@ignored.example\r\n\r\nlf only line\r\n..after lf\r\n.after crlf\r\n");
}

// A message with a CR that is not part of a line end is refused, never rewritten: the helper
// may not change the mail program's text (s-nail sends "Hello,\r\r\n" for a CR LF file).
TEST_F(SubmitTest, BareCrIsRefusedAndTheDialogueStaysInStep) {
  const int port = start();
  RawClient client(port);
  client.greet_and_login();
  for (const std::string body : {"Hello,\r\r\nline two\r\n", "a\rb\r\n", "tail\r"}) {
    client.send(
        "MAIL FROM:<me@company.example>\r\nRCPT TO:<you@vendor.example>\r\nDATA\r\n"
        "Subject: cr\r\n\r\n" +
        body + "\r\n.\r\n");
    client.reply();
    client.reply();
    client.reply();
    EXPECT_EQ(client.reply(),
              "554 5.6.0 Message holds a CR without a line feed; Orvane sends your text "
              "unchanged, so it was not forwarded. Send it again with normal line ends.\r\n")
        << agent::util::utf8_with_replacement(body);
  }
  client.send(
      "MAIL FROM:<me@company.example>\r\nRCPT TO:<you@vendor.example>\r\nDATA\r\n"
      "Subject: fine\r\n\r\nok\r\n.\r\n");
  client.reply();
  client.reply();
  client.reply();
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->sealed.size(), 1u) << "nothing with a bare CR reached the sealing step";
  ASSERT_EQ(script_->refusals.size(), 3u) << "each refusal was told to the user";
  EXPECT_EQ(script_->refusals[0].reason,
            "it holds a CR without a line feed, which Orvane may not change");
}

// The envelope is exactly what the mail program named, or the command is refused; a message
// goes only to the recipients RCPT TO accepted, never to its headers' addresses instead.
TEST_F(SubmitTest, EnvelopeIsExactlyWhatTheMailProgramNamed) {
  const int port = start({.max_recipients = 2});
  RawClient client(port);
  client.greet_and_login();
  const std::string letter =
      "From: Boss <boss@company.example>\r\nTo: header-to@evil.example\r\n"
      "Cc: header-cc@evil.example\r\nBcc: header-bcc@evil.example\r\n\r\nbody\r\n.\r\n";
  const std::pair<std::string, std::string> exchange[] = {
      {"DATA\r\n", "554 5.5.1 No valid recipients\r\n"},  // no MAIL, no RCPT
      {"RCPT TO:<a@x.example>\r\n", "503 5.5.1 MAIL first\r\n"},
      {"MAIL FROM:<me@company.example\r>\r\n", "501 5.1.7 Bad sender address syntax\r\n"},
      {"MAIL FROM:<me@company.example>\r\n", "250 ok\r\n"},
      {"MAIL FROM:<other@company.example>\r\n", "503 5.5.1 Nested MAIL command\r\n"},
      {std::string("RCPT TO:<ap@buy\0er.example>\r\n", 29),
       "501 5.5.2 Command holds a NUL byte\r\n"},
      {"RCPT TO:<a@x.example>,<b@y.example>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"RCPT TO:<a@x.example> <b@y.example>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"RCPT TO:<ap@buy\rer.example>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"RCPT TO:<j\xf6rg@buyer.example>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"RCPT TO:<>\r\n", "501 5.1.3 Bad recipient address syntax\r\n"},
      {"DATA\r\n", "554 5.5.1 No valid recipients\r\n"},  // every RCPT was refused
      {"RCPT TO:<ok@buyer.example>\r\n", "250 ok\r\n"},
      {"RCPT TO:<two@buyer.example>\r\n", "250 ok\r\n"},
      {"RCPT TO:<three@buyer.example>\r\n", "452 4.5.3 Too many recipients\r\n"},
      {"DATA\r\n", "354 go\r\n"},
      {letter, "250 queued sealed\r\n"},
      {"DATA\r\n", "554 5.5.1 No valid recipients\r\n"},  // the transaction is over
      {"MAIL FROM:<>\r\n", "250 ok\r\n"},                 // the null sender stays null
      {"RCPT TO:<j\xc3\xb6rg@buyer.example>\r\n", "250 ok\r\n"},
      {"DATA\r\n", "354 go\r\n"},
      {letter, "250 queued sealed\r\n"},
  };
  for (const auto& [command, reply] : exchange) {
    client.send(command);
    EXPECT_EQ(client.reply(), reply) << agent::util::utf8_with_replacement(command);
  }
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->forwarded.size(), 2u);
  EXPECT_EQ(script_->forwarded[0].from, "me@company.example");
  EXPECT_THAT(script_->forwarded[0].recipients,
              ElementsAre("ok@buyer.example", "two@buyer.example"));
  EXPECT_EQ(script_->forwarded[1].from, "");
  EXPECT_THAT(script_->forwarded[1].recipients, ElementsAre("j\xc3\xb6rg@buyer.example"));
}

TEST(SubmitDataLines, EndLineAndCanonicalLineEnds) {
  // Only ".\r\n" after a CR LF ends DATA.
  for (const auto& [line, after_crlf, ends] :
       std::vector<std::tuple<std::string, bool, bool>>{{".\r\n", true, true},
                                                        {".\r\n", false, false},
                                                        {".\n", true, false},
                                                        {".\n", false, false},
                                                        {". \r\n", true, false},
                                                        {".\t\r\n", true, false},
                                                        {" .\r\n", true, false},
                                                        {"..\r\n", true, false},
                                                        {".\r\r\n", true, false},
                                                        {".", true, false}})
    EXPECT_EQ(is_data_end_line(line, after_crlf), ends) << line << after_crlf;
  EXPECT_EQ(canonical_line_ends("a\nb\rc\r\nd\r\r\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n\r\n");
  EXPECT_EQ(canonical_line_ends("no end"), "no end");
  for (const char* http : {"GET / HTTP/1.1\r\n", "post /x HTTP/1.1\r\n", "CONNECT a:1 HTTP/1.1\r\n",
                           "Host: 127.0.0.1\r\n", "user-agent: x\r\n"})
    EXPECT_TRUE(looks_like_http(http)) << http;
  for (const char* smtp : {"EHLO x\r\n", "MAIL FROM:<a@b>\r\n", "HELO GET\r\n", "GETX\r\n"})
    EXPECT_FALSE(looks_like_http(smtp)) << smtp;
  EXPECT_TRUE(secrets_equal("same", "same"));
  EXPECT_FALSE(secrets_equal("same", "Same"));
  EXPECT_FALSE(secrets_equal("same", "same "));
  EXPECT_FALSE(secrets_equal("", "x"));
}

TEST_F(SubmitTest, RefusalsAndForwardFailuresGetTheirReplies) {
  const int port = start({}, 9);
  const int gmail_port = [&] {
    auto handler = script_->handler(9);
    handler.upstream_is_gmail = true;
    SubmitServerOptions options;
    options.listen_port = 0;
    gmail_listeners_.emplace(start_submit_server(options, handler));
    return gmail_listeners_->servers().front()->port();
  }();
  struct Case {
    std::string name;
    std::function<SealDecision(const std::string&)> seal;
    std::function<void()> forward_fails;
    std::string reply;
    std::string status;
  };
  const auto sealed = [](const std::string& raw) { return SealDecision{raw, "sealed"}; };
  const std::string long_error = "Upstream said: caf\xc3\xa9 \xe2\x82\xac " + std::string(300, 'x');
  const std::vector<Case> cases = {
      {"refused",
       [](const std::string&) {
         return SealDecision{std::nullopt, "refused-no-token"};
       },
       nullptr, std::string(kRefusal), "refused-no-token"},
      {"seal throws",
       [](const std::string&) -> SealDecision {
         throw std::invalid_argument("counter file broken");
       },
       nullptr, std::string(kRefusal), "refused-seal-failed"},
      // Classified by the reply's code, never by "535" or "BadCredentials" somewhere in the text.
      {"535", sealed, [] { throw ForwardFailure("Login denied: 535 5.7.8 Bad creds", 535); },
       "554 5.7.8 Your mail server rejected Orvane SMTP password. Enter the account's password in "
       "Orvane and Save.\r\n",
       "sealed"},
      {"535 in a request id", sealed,
       [] { throw ForwardFailure("Graph send HTTP 503 request-id 5350-aa BadCredentials?", 0); },
       "451 Graph send HTTP 503 request-id 5350-aa BadCredentials?\r\n", "sealed"},
      {"recipient refused for good", sealed,
       [] {
         throw ForwardFailure("RCPT failed: 550 5.1.1 <you@vendor.example>: User unknown", 550);
       },
       "554 RCPT failed: 550 5.1.1 <you@vendor.example>: User unknown\r\n", "sealed"},
      {"non-ASCII and long", sealed, [&] { throw std::runtime_error(long_error); },
       "451 " + ("Upstream said: caf? ? " + std::string(300, 'x')).substr(0, 180) + "\r\n",
       "sealed"},
      {"line breaks", sealed, [] { throw std::runtime_error("550 first\r\n550 second"); },
       "451 550 first  550 second\r\n", "sealed"},
      {"unsigned",
       [](const std::string& raw) {
         return SealDecision{raw, "unsigned-override"};
       },
       nullptr, "250 queued unsigned-override\r\n", "unsigned-override"},
  };
  RawClient client(port);
  client.greet_and_login();
  for (const Case& c : cases) {
    {
      std::lock_guard lock(script_->mutex);
      script_->seal = c.seal;
      script_->forward_fails = c.forward_fails;
    }
    client.send(
        "MAIL FROM:<me@company.example>\r\nRCPT TO:<you@vendor.example>\r\nDATA\r\nSubject: "
        "x\r\n\r\nhi\r\n.\r\n");
    client.reply();
    client.reply();
    client.reply();
    const std::string reply = client.reply();
    EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_LE(reply.size(), 4u + 180u + 2u) << c.name;
  }
  client.send("QUIT\r\n");
  client.reply();

  // Only a Gmail upstream's 535 is reported as Gmail's.
  {
    std::lock_guard lock(script_->mutex);
    script_->seal = sealed;
    script_->forward_fails = [] {
      throw ForwardFailure("535 5.7.8 Username and Password not accepted", 535);
    };
  }
  RawClient gmail(gmail_port);
  gmail.greet_and_login();
  gmail.send(
      "MAIL FROM:<me@company.example>\r\nRCPT TO:<you@vendor.example>\r\nDATA\r\nSubject: "
      "x\r\n\r\nhi\r\n.\r\n");
  gmail.reply();
  gmail.reply();
  gmail.reply();
  EXPECT_EQ(gmail.reply(),
            "554 5.7.8 Gmail rejected Orvane SMTP password. Set a 16-character Gmail app password "
            "in Orvane and Save.\r\n");
  gmail.send("QUIT\r\n");
  gmail.reply();
  wait_for_connections_to_end();
  gmail_listeners_->shutdown();

  const std::string log = read_or_empty(relay_log());
  for (const char* status : {"refused-no-token", "refused-seal-failed", "unsigned-override"})
    EXPECT_THAT(log,
                HasSubstr(std::string(" bytes seal=") + status + " from=me@company.example\n"));
  EXPECT_THAT(
      log, HasSubstr("Z forward failed: Login denied: 535 5.7.8 Bad creds smtp_password_len=9\n"));
  EXPECT_THAT(log, HasSubstr("Z forward failed: 550 first  550 second smtp_password_len=9\n"));
  const std::string events = read_or_empty(event_log());
  EXPECT_THAT(
      events,
      HasSubstr(
          R"("event": "seal-failed", "error": "counter file broken", "error_type": "invalid_argument")"));
  EXPECT_THAT(events, HasSubstr(R"("event": "forward-failed", "error": "Login denied:)"));
  EXPECT_THAT(events, HasSubstr(R"("error_type": "runtime_error")"));
  EXPECT_THAT(events, HasSubstr(R"("event": "forward-ok", "seal": "unsigned-override")"));
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->forwarded.size(), 1u) << "only the unsigned send reached the forward";
  // Every message not sent was told to the user, not only to the mail program.
  ASSERT_EQ(script_->refusals.size(), cases.size() - 1 + 1);
  EXPECT_EQ(script_->refusals[0].reason, "it could not be sealed (refused-no-token)");
  EXPECT_EQ(script_->refusals[0].subject, "x");
  EXPECT_THAT(script_->refusals[0].recipients, ElementsAre("you@vendor.example"));
}

TEST_F(SubmitTest, HangUpInsideDataDropsThePartialMessage) {
  const int port = start();
  {
    // The inner block closes the socket when it ends, with the message started but no final full
    // stop sent.
    RawClient client(port);
    client.greet_and_login();
    client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n");
    client.reply();
    client.reply();
    EXPECT_EQ(client.reply(), "354 go\r\n");
    client.send("Subject: half\r\n\r\nthe first half of a message\r\n");
  }
  wait_for_connections_to_end();
  // The wait gives up silently after five seconds, so this confirms that the hang-up really ended
  // the connection.
  EXPECT_EQ(listeners_->open_connections(), 0);
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->sealed.empty());
  EXPECT_TRUE(script_->forwarded.empty());
  EXPECT_THAT(read_or_empty(relay_log()), Not(HasSubstr(" DATA ")));
}

TEST_F(SubmitTest, OversizeMessageIsReadToItsEndAndRefusedWith552) {
  const int port = start();
  RawClient client(port);
  client.greet_and_login();
  client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n");
  client.reply();
  client.reply();
  client.reply();
  const std::string line = std::string(998, 'a') + "\r\n";
  for (std::size_t sent = 0; sent <= SUBMIT_MAX_MESSAGE_BYTES; sent += line.size())
    client.send(line);
  client.send(".\r\n");
  EXPECT_EQ(client.reply(60s), "552 5.3.4 Message larger than 36700160 bytes; not forwarded.\r\n");
  // The dialogue stays in step and the envelope starts afresh.
  client.send(
      "MAIL FROM:<a@b.example>\r\nRCPT TO:<next@d.example>\r\nDATA\r\nSubject: "
      "small\r\n\r\nok\r\n.\r\nQUIT\r\n");
  client.reply();
  client.reply();
  client.reply();
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  client.reply();
  wait_for_connections_to_end();
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->sealed.size(), 1u) << "the oversize message was never sealed";
  EXPECT_THAT(script_->forwarded[0].recipients, ElementsAre("next@d.example"));
}

TEST_F(SubmitTest, SizeLimitIsExactAndFloodsStayBoundedInMemory) {
  SubmitLimits limits;
  limits.max_message_bytes = 1000;
  limits.max_line_bytes = 64 * 1024;
  const int port = start(limits);
  RawClient client(port);
  client.greet_and_login();
  for (const auto& [size, reply] :
       {std::pair<std::size_t, std::string>{1000, "250 queued sealed\r\n"},
        {1001, "552 5.3.4 Message larger than 1000 bytes; not forwarded.\r\n"}}) {
    client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n" +
                std::string(size - 2, 'm') + "\r\n.\r\n");
    client.reply();
    client.reply();
    client.reply();
    EXPECT_EQ(client.reply(), reply) << size;
  }
  // A size announced over the limit is refused before the message is uploaded (RFC 1870).
  client.send("MAIL FROM:<a@b.example> SIZE=1001\r\nMAIL FROM:<a@b.example> SIZE=1000\r\n");
  EXPECT_EQ(client.reply(), "552 5.3.4 Message larger than 1000 bytes; not forwarded.\r\n");
  EXPECT_EQ(client.reply(), "250 ok\r\n");

  // 256 MB inside DATA and then 256 MB on a command line without a line feed: the helper holds
  // a bounded amount whatever the client sends.
  const std::string chunk(1 << 20, 'z');
  reset_peak_rss();
  const long before = peak_rss_kb();
  client.send("RCPT TO:<c@d.example>\r\nDATA\r\n");
  client.reply();
  client.reply();
  for (int i = 0; i < 256; ++i) {
    client.send(chunk);
    if (i % 2) client.send("\r\n");
  }
  client.send("\r\n.\r\n");
  EXPECT_EQ(client.reply(60s), "552 5.3.4 Message larger than 1000 bytes; not forwarded.\r\n");
  for (int i = 0; i < 256; ++i) client.send(chunk);
  client.send("\r\nNOOP\r\n");
  EXPECT_EQ(client.reply(60s), "500 5.5.2 Line too long\r\n");
  EXPECT_EQ(client.reply(), "250 ok\r\n");
  const long growth_mb = (peak_rss_kb() - before) / 1024;
  EXPECT_LT(growth_mb, 64) << "peak memory grew by " << growth_mb << " MB while 512 MB were sent";
}

TEST_F(SubmitTest, SilentClientIsClosedAfterTheIdleLimit) {
  SubmitLimits limits;
  limits.idle_timeout = 300ms;
  const int port = start(limits);
  RawClient client(port);
  client.greet_and_login();
  // Nothing else would ever speak to a logged-in client that says nothing: the 421 can only
  // come from the idle limit.
  EXPECT_EQ(client.reply(60s), "421 4.4.2 orvane.localhost idle too long, closing connection\r\n");
  EXPECT_TRUE(client.closed_by_server());
}

// A connection that has not logged in has a short time for its first command and a bounded one
// for its login, however busily it sends other commands meanwhile.
TEST_F(SubmitTest, ConnectionsNotLoggedInHaveShortLimits) {
  const int port =
      start({.max_bad_commands = 1000000, .first_command_timeout = 100ms, .login_timeout = 300ms});
  const std::string too_slow =
      "421 4.7.0 orvane.localhost no login in time, closing connection\r\n";
  RawClient silent(port);
  silent.reply();
  EXPECT_EQ(silent.reply(5s), too_slow);
  EXPECT_TRUE(silent.closed_by_server());

  // Busy but never logging in: NOOP after NOOP is answered until the login time is over.
  RawClient busy(port);
  busy.reply();
  std::string got;
  int answered = 0;
  for (; answered < 1000000; ++answered) {
    busy.send("NOOP\r\n");
    got = busy.reply();
    if (got != "250 ok\r\n") break;
  }
  EXPECT_EQ(got, too_slow);
  EXPECT_GT(answered, 0);
  EXPECT_TRUE(busy.closed_by_server());

  // Logged in in time, the connection then has the ordinary limits.
  RawClient user(port);
  user.greet_and_login();
  user.send("NOOP\r\n");
  EXPECT_EQ(user.reply(), "250 ok\r\n");
  EXPECT_THAT(read_or_empty(relay_log()), HasSubstr("Z no login in time, closed\n"));
}

// 64 connections that trickle bytes and never log in cannot keep the user's mail program out:
// not-logged-in connections have their share of the slots, and a new one pushes the oldest of
// them out, so the mail program (swaks, a real client) always gets in and sends.
TEST_F(SubmitTest, TricklersCannotKeepTheMailProgramOut) {
  SubmitLimits limits;
  limits.max_connections = 64;
  limits.max_unauthenticated = 48;
  limits.unauthenticated_grace = 0ms;
  const int port = start(limits);
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < 64; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(port));
    EXPECT_EQ(tricklers.back()->reply(), "220 orvane.localhost ready\r\n") << i;
    tricklers.back()->send("N");  // a byte of a command that never ends
  }
  const auto result = run({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port),
                           "--from", "me@company.example", "--to", "you@vendor.example", "--auth",
                           "PLAIN", "--auth-user", "me@company.example", "--auth-password",
                           std::string(kPassword), "--body", "Still here"});
  ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_THAT(result.output, HasSubstr("250 queued sealed"));
  // The oldest 17 tricklers made room (16 for the later tricklers, 1 for swaks).
  int pushed_out = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string reply = tricklers[i]->reply(i < 17 ? 5000ms : 50ms);
    if (reply.empty()) continue;
    EXPECT_EQ(reply,
              "421 4.7.0 orvane.localhost too many connections waiting to log in, closing\r\n");
    EXPECT_LT(i, 17) << "a newer trickler went before an older one";
    ++pushed_out;
  }
  EXPECT_EQ(pushed_out, 17);
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->forwarded.size(), 1u);
}

// With the default grace, connections younger than it are not pushed out: a full share of
// young ones turns the next away with a clear 421 instead.
TEST(WaitingConnections, PushOutOldestOnlyPastTheGrace) {
  WaitingConnections waiting;
  const auto t0 = std::chrono::steady_clock::now();
  auto a = waiting.admit(t0, 2, 1000ms);
  auto b = waiting.admit(t0 + 10ms, 2, 1000ms);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(waiting.admit(t0 + 500ms, 2, 1000ms)) << "both still within their grace";
  auto c = waiting.admit(t0 + 1000ms, 2, 1000ms);
  ASSERT_TRUE(c);
  EXPECT_TRUE(a->push_out->load()) << "the oldest goes";
  EXPECT_FALSE(b->push_out->load());
  waiting.leave(b->id);  // logged in: no longer counted
  EXPECT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting.admit(t0 + 1001ms, 2, 1000ms));
  EXPECT_FALSE(c->push_out->load());
}

// Guessing the login from 8 connections at once for a few seconds: every guess is counted by
// the one throttle of the helper, which ends up imposing its longest delay on each next login;
// the user is told once, and the logs get one line for the run instead of one per guess.
TEST_F(SubmitTest, GuessingFromEightConnectionsIsSlowedToldOnceAndLoggedOnce) {
  SubmitLimits limits;
  limits.login_delay = 50ms;
  limits.login_delay_max = 1000ms;
  const int port = start(limits);
  std::atomic<int> answered{0};
  const auto until = std::chrono::steady_clock::now() + 4s;  // how long they guess, not a check
  std::vector<std::thread> guessers;
  for (int g = 0; g < 8; ++g) {
    guessers.emplace_back([&, g] {
      for (int n = 0; std::chrono::steady_clock::now() < until;) {
        RawClient client(port);
        client.reply();
        for (;;) {
          client.send(plain_login("user@company.example",
                                  "guess-" + std::to_string(g) + "-" + std::to_string(n++)));
          const std::string reply = client.reply(5s);
          if (reply.starts_with("535") || reply.starts_with("421 4.7.0")) ++answered;
          if (!reply.starts_with("535") || std::chrono::steady_clock::now() >= until) break;
        }
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  std::cout << answered.load() << " guesses were answered in about 4 s from 8 connections\n";
  EXPECT_EQ(listeners_->failed_logins(), static_cast<std::size_t>(answered.load()))
      << "a guess the throttle did not count";
  EXPECT_EQ(listeners_->login_delay(), 1000ms);
  wait_for_connections_to_end();

  // The user's mail program still logs in, after the same wait.
  RawClient user(port);
  user.greet_and_login();
  {
    std::lock_guard lock(script_->mutex);
    ASSERT_EQ(script_->guessing_notices.size(), 1u);
    EXPECT_EQ(script_->guessing_notices[0], limits.login_notice_after);
  }
  const std::string log = read_or_empty(relay_log());
  std::size_t failed_lines = 0;
  for (auto at = log.find(" AUTH failed"); at != std::string::npos;
       at = log.find(" AUTH failed", at + 1))
    ++failed_lines;
  EXPECT_EQ(failed_lines, 1u) << log.size() << " bytes of relay log";
  const std::string events = read_or_empty(event_log());
  EXPECT_EQ(events.find(R"("event": "submit-auth-failed")"),
            events.rfind(R"("event": "submit-auth-failed")"))
      << "more than one event line for one minute of guessing";
  std::cout << "relay log " << log.size() << " bytes, event log " << events.size() << " bytes\n";
}

TEST(SubmitLoginNotice, TellsOfGuessingInTheHistory) {
  TempDir dir;
  login_guessing_notifier(dir.path(), false)(5);
  const auto rows = agent::load_warning_history(dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Someone on this computer is guessing Orvane's mail login");
  EXPECT_THAT(rows[0].body, HasSubstr("5 wrong passwords"));
  EXPECT_THAT(agent::util::read_file(dir.path() / agent::LATEST_ALERT_NAME),
              HasSubstr("Someone on this computer is guessing Orvane's mail login"));
}

// Failed logins of all connections slow every next attempt: a doubling delay per failure up
// to the cap, forgotten after a quiet time; one notice per run; one log line per interval.
TEST(LoginThrottle, DelayGrowsPerFailureNoticeOnceLogOncePerInterval) {
  SubmitLimits limits;
  limits.login_delay = 100ms;
  limits.login_delay_max = 1000ms;
  limits.login_quiet = std::chrono::minutes(10);
  limits.login_notice_after = 3;
  limits.login_log_interval = std::chrono::minutes(1);
  auto clock = std::chrono::steady_clock::now();
  LoginThrottle throttle(limits, [&clock] { return clock; });
  EXPECT_EQ(throttle.delay(), 0ms);
  std::vector<long> delays;
  std::vector<std::size_t> logged;
  int notices = 0;
  for (int i = 0; i < 8; ++i) {
    const LoginThrottle::Failure failure = throttle.failed();
    delays.push_back(static_cast<long>(throttle.delay().count()));
    if (failure.log_count > 0) logged.push_back(failure.log_count);
    notices += failure.notify ? 1 : 0;
    clock += 5s;
  }
  EXPECT_THAT(delays, ElementsAre(100, 200, 400, 800, 1000, 1000, 1000, 1000));
  EXPECT_EQ(notices, 1);
  EXPECT_THAT(logged, ElementsAre(1u)) << "40 s of failures: one line";
  clock += 30s;  // a minute after the first line
  EXPECT_EQ(throttle.failed().log_count, 8u) << "the held-back seven and this one";
  clock += std::chrono::minutes(10);
  EXPECT_EQ(throttle.delay(), 0ms) << "forgotten after the quiet time";
  EXPECT_EQ(throttle.failures(), 0u);
  for (int i = 0; i < 3; ++i) notices += throttle.failed().notify ? 1 : 0;
  EXPECT_EQ(notices, 2) << "a new run is told again";
}

// A burst of 200 connections against a cap of 16: the ones past the cap get a clear 421 and
// are closed, none is left hanging, and the helper serves normally afterwards.
TEST_F(SubmitTest, ConnectionBurstIsCappedAndServedAfterwards) {
  SubmitLimits limits;
  limits.max_connections = 16;
  const int port = start(limits);
  std::vector<std::unique_ptr<RawClient>> burst;
  int greeted = 0, turned_away = 0;
  for (int i = 0; i < 200; ++i) {
    burst.push_back(std::make_unique<RawClient>(port));
    const std::string greeting = burst.back()->reply();
    if (greeting == "220 orvane.localhost ready\r\n")
      ++greeted;
    else if (greeting == "421 4.3.2 orvane.localhost too many connections, try again later\r\n" &&
             burst.back()->closed_by_server())
      ++turned_away;
  }
  EXPECT_EQ(greeted, 16);
  EXPECT_EQ(turned_away, 184);
  burst.clear();
  wait_for_connections_to_end();

  RawClient after(port);
  after.greet_and_login();
  after.send(
      "MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\nSubject: "
      "after\r\n\r\nok\r\n.\r\nQUIT\r\n");
  after.reply();
  after.reply();
  after.reply();
  EXPECT_EQ(after.reply(), "250 queued sealed\r\n");
}

// A client that trickles bytes never reaches the idle limit, but the command's and the DATA
// phase's total limits end it; a flood of junk lines costs one relay line, not one per line.
TEST_F(SubmitTest, TricklingClientsAndJunkFloodsAreBounded) {
  SubmitLimits limits;
  limits.command_timeout = 400ms;
  limits.data_timeout = 400ms;
  limits.max_bad_commands = 1000000;
  const int port = start(limits);
  for (const bool in_data : {false, true}) {
    RawClient slow(port);
    slow.greet_and_login();
    if (in_data) {
      slow.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n");
      slow.reply();
      slow.reply();
      EXPECT_EQ(slow.reply(), "354 go\r\n");
    }
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
      try {
        slow.send(in_data ? "x" : "N");
      } catch (const std::exception&) {
        break;
      }
      got = slow.reply(100ms);
    }
    EXPECT_EQ(got, "421 4.4.2 orvane.localhost idle too long, closing connection\r\n") << in_data;
  }

  RawClient flood(port);
  flood.reply();
  flood.send(std::string(20000, '\n'));
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(flood.reply(), "500 5.5.2 Command not recognized\r\n") << i;
  flood.send("QUIT\r\n");
  EXPECT_EQ(flood.reply(), "221 bye\r\n");
  wait_for_connections_to_end();
  const std::string log = read_or_empty(relay_log());
  EXPECT_THAT(log, HasSubstr("Z refused 20000 line(s) without a known command or login\n"));
  EXPECT_LT(log.size(), 4000u) << "the flood was logged line by line";
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->sealed.empty());
}

// Bytes in flight are bounded for the helper as a whole: a message that would pass the bound is
// read to its end and answered 452 (try later), and the next one goes through.
TEST_F(SubmitTest, BytesInFlightAreBoundedWith452) {
  SubmitLimits limits;
  limits.max_bytes_in_flight = 4000;
  const int port = start(limits);
  RawClient client(port);
  client.greet_and_login();
  client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n" +
              std::string(5000, 'b') + "\r\n.\r\n");
  client.reply();
  client.reply();
  client.reply();
  EXPECT_EQ(client.reply(), "452 4.3.1 Too much mail in progress; try again shortly\r\n");
  client.send(
      "MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\nSubject: "
      "small\r\n\r\nok\r\n.\r\n");
  client.reply();
  client.reply();
  client.reply();
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  EXPECT_EQ(listeners_->open_connections(), 1);
}

// Every refusal leaves a history row; the notice comes at most once a minute and counts the
// refusals held back since the one before.
TEST(SubmitRefusalNotice, HistoryRowEachTimeNoticeOncePerMinute) {
  TempDir dir;
  auto clock = std::chrono::steady_clock::now();
  const auto notify =
      refusal_notifier(dir.path(), std::chrono::minutes(1), false, [&clock] { return clock; });
  const auto refusal = [](const std::string& subject) {
    return SubmitRefusal{"it could not be sealed (refused-no-token)",
                         subject,
                         {"bob@buyer.example", "carol@c.example"}};
  };
  notify(refusal("Invoice 1"));
  clock += std::chrono::seconds(20);
  notify(refusal("Invoice 2"));
  notify(refusal("Invoice 3"));
  // This file holds the latest notice, so the absence of Invoice 2 shows that no new notice
  // replaced the first.
  EXPECT_EQ(agent::util::read_file(dir.path() / agent::LATEST_ALERT_NAME).find("Invoice 2"),
            std::string::npos)
      << "a second notice within the minute";
  // 20 + 41 = 61 seconds after the first notice, just past the minute, so this refusal gives a new
  // one that counts the two held back.
  clock += std::chrono::seconds(41);
  notify(refusal("Invoice 4"));

  const auto rows = agent::load_warning_history(dir.path());
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows)
    EXPECT_EQ(row.title, "Outgoing message not sent: it could not be sealed (refused-no-token)");
  // The newest row comes first, so the first refusal is at index 3. Its body has no count line
  // because nothing was held back before it.
  EXPECT_EQ(rows[3].body, "Subject: Invoice 1\nTo: bob@buyer.example, carol@c.example");
  EXPECT_EQ(rows[0].body,
            "Subject: Invoice 4\nTo: bob@buyer.example, carol@c.example\n"
            "2 more outgoing messages were not sent since the last notice; see History.");
  EXPECT_THAT(agent::util::read_file(dir.path() / agent::LATEST_ALERT_NAME),
              HasSubstr("Invoice 4"));
}

TEST_F(SubmitTest, ShutdownIsPromptAndLeavesOpenConnectionsServed) {
  const int port = start();
  RawClient open(port);
  open.greet_and_login();
  open.send("EHLO x\r\n");
  EXPECT_EQ(open.reply(), kEhloReply);

  // The open connection stays idle far past the test: a shutdown that waited for it would not
  // return at all.
  listeners_->shutdown();

  EXPECT_THROW(RawClient late(port), std::exception) << "nobody listens any more";
  open.send(
      "MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\nSubject: "
      "s\r\n\r\nx\r\n.\r\nQUIT\r\n");
  open.reply();
  open.reply();
  open.reply();
  EXPECT_EQ(open.reply(), "250 queued sealed\r\n");
  EXPECT_EQ(open.reply(), "221 bye\r\n");
}

}  // namespace
}  // namespace orvane::agent
