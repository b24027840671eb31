// The local submit helper against real mail clients (swaks, Python's smtplib) and a raw socket
// client for the exchanges a mail program rarely produces (hang-ups, oversize data, silence).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/diag.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/util/socket.hpp"
#include "desktop/core/submit.hpp"
#include "support/temp_dir.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace net = agent::util::net;
using agent::TempDir;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The full multi-line answer as RawClient::reply() hands it back, with the CRLFs kept. Its lines
// start with "250-" up to the last, which starts with "250 "; that space is what ends the read.
// The SIZE number is the same one the 552 reply names in the oversize test.
constexpr std::string_view kEhloReply =
    "250-orvane.localhost Hello\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-SIZE 36700160\r\n"
    "250-AUTH PLAIN LOGIN XOAUTH2\r\n250 AUTH=PLAIN LOGIN XOAUTH2\r\n";
// The client gets this one text both when the sealing step declines and when it throws. Only the
// logged status tells the two apart (refused-no-token against refused-seal-failed), so a test of
// either case has to look in the relay log as well.
constexpr std::string_view kRefusal =
    "554 5.7.0 Seal failed; not forwarded. In Orvane: Retry, or Send unsigned with a reason, then resend.\r\n";

// What the scripted sealing and forwarding steps saw and how they answer.
struct Script : std::enable_shared_from_this<Script> {
  // One successful pass through the forwarding step. The bytes are those the sealing step
  // returned, not those the client sent.
  struct Delivery {
    std::string bytes, from;
    std::vector<std::string> recipients;
  };
  // Guards the two lists and the two functions below. Connection threads use them while the test
  // thread reads or replaces them, so tests take this lock as well, normally after the connections
  // have ended.
  std::mutex mutex;
  std::vector<std::string> sealed;  // messages handed to the sealing step
  std::vector<Delivery> forwarded;
  // The default answer puts a header line in front, so sealed bytes differ from received bytes. A
  // server that forwarded the raw message by mistake would then fail the comparison of forwarded
  // bytes. The status "sealed" comes back to the client in "250 queued sealed".
  std::function<SealDecision(const std::string&)> seal = [](const std::string& raw) {
    return SealDecision{"X-Test-Seal: yes\r\n" + raw, "sealed"};
  };
  // Runs before a delivery is recorded, so an exception from it leaves no entry in the forwarded
  // list.
  std::function<void()> forward_fails;  // throws when set

  // Builds the callbacks that the server runs on its own threads. The script must already be owned
  // by a shared_ptr, as SetUp arranges, because shared_from_this() throws otherwise. The password
  // length is not used for sending; it turns up in the relay log as "smtp_password_len=9" when a
  // forward fails.
  SubmitHandler handler(std::size_t password_chars = 0) {
    // The connection threads may outlive a test's locals; they hold the script themselves.
    auto self = shared_from_this();
    SubmitHandler h;
    h.seal = [self](const std::string& raw) {
      // The function is copied under the lock and called after the lock is released. A scripted
      // step can then throw or take its time without holding up other threads, and a test can
      // install the next step while a copy of the old one is still running.
      std::function<SealDecision(const std::string&)> seal;
      {
        std::lock_guard lock(self->mutex);
        // Recorded before the decision is asked for, so a message whose sealing is refused or
        // throws still counts as one the sealing step saw.
        self->sealed.push_back(raw);
        seal = self->seal;
      }
      return seal(raw);
    };
    h.forward = [self](const std::string& bytes, const std::string& from, const std::vector<std::string>& to) {
      std::function<void()> fails;
      {
        std::lock_guard lock(self->mutex);
        fails = self->forward_fails;
      }
      // An exception here leaves the callback before the second lock is taken, so the forwarded
      // list holds successful sends alone. The lock is not held across the call, which is why it
      // is taken twice.
      if (fails) fails();
      std::lock_guard lock(self->mutex);
      self->forwarded.push_back({bytes, from, to});
    };
    h.smtp_password_chars = password_chars;
    return h;
  }
};

// A line-level client over a plain socket.
class RawClient {
 public:
  // Connects at once and throws when that fails within the five seconds. The shutdown test counts
  // on this to show that nobody listens any more.
  explicit RawClient(int port, const std::string& host = "127.0.0.1")
      : socket_(net::connect_tcp(host, static_cast<std::uint16_t>(port), 5s)) {}
  ~RawClient() { close(); }

  void close() {
    // The handle is cleared right after closing because the destructor calls close() again.
    // Keeping the old number would risk closing a socket the system has since opened under the
    // same number.
    net::close_socket(socket_);
    socket_ = net::kNoSocket;
  }

  void send(std::string_view data) {
    // One call may take just part of the data, so the loop goes on from the first unsent byte. A
    // result of zero or less means no room at the moment; it then waits up to 30 seconds for the
    // socket to become writable. That limit applies to each wait, not to the whole send.
    std::size_t sent = 0;
    while (sent < data.size()) {
      const long n = net::send_some(socket_, data.data() + sent, data.size() - sent);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else if (!net::wait_socket(socket_, true, 30s))
        throw std::runtime_error("server stopped reading");
    }
  }

  // One whole reply (all its lines, CRLF kept); "" when the server closed first.
  std::string reply(std::chrono::milliseconds timeout = 10s) {
    std::string out;
    for (;;) {
      // Works from the buffer before it reads the socket, as one read can bring several replies
      // when commands were pipelined. Whatever follows the current reply stays in the buffer for
      // the next call.
      const auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        const std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        out += line;
        // The fourth character decides: "250-PIPELINING" has a hyphen there and more lines follow,
        // while "250 ok" has a space and ends the reply. A line too short to have a fourth
        // character ends it too.
        if (line.size() < 4 || line[3] != '-') return out;
        continue;
      }
      // A timeout ends the read just as a close does, and any lines gathered so far are returned.
      // An empty result alone therefore does not prove a close; closed_by_server() does.
      if (!read_more(timeout)) return out;
    }
  }

  // True when the server closed the connection (after any replies still buffered).
  bool closed_by_server(std::chrono::milliseconds timeout = 5s) {
    // Unread reply bytes make this false straight away, so read the expected replies first. When
    // reading stops, eof_ separates a real close (true) from a mere timeout (false).
    while (buffer_.empty()) {
      if (!read_more(timeout)) return eof_;
    }
    return false;
  }

 private:
  // True means "look at the buffer again", not "data arrived": a negative count adds nothing and
  // still returns true. False means a timeout or the end of the connection, and eof_ is set just
  // for the latter.
  bool read_more(std::chrono::milliseconds timeout) {
    char chunk[4096];
    if (!net::wait_socket(socket_, false, timeout)) return false;
    long n;
    try {
      n = net::receive_some(socket_, chunk, sizeof chunk);
    } catch (const std::exception&) {
      // A receive error, such as a connection reset, counts as the end of the connection. Tests
      // then see a closed server rather than an exception.
      n = 0;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  net::SocketHandle socket_;
  std::string buffer_;
  bool eof_ = false;
};

// Reads the highest resident memory of this process, in kB, from Linux's /proc. The server runs
// inside the test process, so client and server memory are counted together. The result is -1 when
// the line is not found.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// On Linux, writing 5 here lowers the recorded peak to the present resident size. Without it, a
// higher peak from an earlier test, such as the 36 MB message, could hide growth in the one being
// measured.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a real server inside the test process on a port the system picks, with Script standing in
// for sealing and forwarding. Tests talk to it over TCP, wait for the connections to end, and then
// compare the script's records and the two log files.
class SubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relay log and event log land in the default state directory: point it into the test's
    // own folder.
    set_env("HOME", (dir_.path() / "home").string());
    set_env("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    set_env("XDG_STATE_HOME", (dir_.path() / "state").string());
    script_ = std::make_shared<Script>();
  }

  // The order matters. Accepting stops first, so no new connection can join while the open ones
  // are waited for. The environment is put back last, so that connections still finishing run with
  // the test's own folders. The test body's clients are gone by now, so their sockets are closed.
  void TearDown() override {
    if (listeners_) listeners_->shutdown();
    wait_for_connections_to_end();
    listeners_.reset();
    for (const auto& [name, value] : saved_env_) {
      // An empty optional means the variable was not set before the test. It is removed again
      // then, since setting it to "" would not be the same state.
      if (value)
        agent::util::set_env(name, *value);
      else
        agent::util::unset_env(name);
    }
  }

  void set_env(const std::string& name, const std::string& value) {
    // Just the first call for a name saves the old value. A second call would otherwise save the
    // test's own value and TearDown would restore that.
    if (!saved_env_.count(name)) saved_env_[name] = agent::util::get_env(name);
    agent::util::set_env(name, value);
  }

  // Starts the server and returns the port that was really bound; asking for port 0 lets the
  // system choose a free one, so test runs do not collide. The listeners stay in the fixture,
  // where TearDown stops them.
  int start(SubmitLimits limits = {}, std::size_t password_chars = 0, std::string host = "127.0.0.1") {
    SubmitServerOptions options;
    options.listen_host = std::move(host);
    options.listen_port = 0;
    options.limits = limits;
    listeners_.emplace(start_submit_server(options, script_->handler(password_chars)));
    return listeners_->servers().front()->port();
  }

  void wait_for_connections_to_end() {
    // Polls for at most 500 times 10 ms, about five seconds, and then returns without reporting a
    // failure. Call it before reading logs or script records, because a client can have its last
    // reply before the connection thread has finished.
    for (int i = 0; i < 500 && listeners_ && listeners_->open_connections() > 0; ++i)
      std::this_thread::sleep_for(10ms);
  }

  fs::path relay_log() const { return dir_.path() / "state" / "orvane" / "smtp-relay.log"; }
  fs::path event_log() const { return dir_.path() / "state" / "orvane" / "desktop.log"; }
  std::string read_or_empty(const fs::path& path) const {
    // A log that does not exist yet reads as empty text, so a missing entry shows up as a failed
    // text match instead of a file error.
    return agent::util::read_file_if_exists(path).value_or("");
  }

  // Runs a client program and returns its standard output and error together.
  agent::util::ProcessResult run(const std::vector<std::string>& argv) {
    agent::util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 60s;
    return agent::util::run_process(argv, options);
  }

  std::vector<std::string> recipients_of(std::size_t index) {
    std::lock_guard lock(script_->mutex);
    // Returns a copy made under the lock. An index past the end gives an empty list, so a missing
    // delivery fails the comparison and does not read outside the vector.
    return index < script_->forwarded.size() ? script_->forwarded[index].recipients : std::vector<std::string>{};
  }

  // Declared first and so destroyed last: the folder with the logs outlives the listeners and the
  // script.
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::shared_ptr<Script> script_;
  std::optional<SubmitListeners> listeners_;
};

TEST(ParseSmtpPath, TakesTheAddressAfterTheColon) {
  // The path begins after the first colon, so the colon inside "odd:name" stays part of the
  // address. Parameters such as SIZE=100 are dropped, with or without angle brackets. A missing
  // closing bracket is tolerated, and a command without a colon gives an empty path.
  const std::pair<std::string, std::string> cases[] = {
      {"MAIL FROM:<a@b.example>", "a@b.example"},
      {"MAIL FROM:<a@b.example> SIZE=100 BODY=8BITMIME", "a@b.example"},
      {"mail from: <a@b.example>", "a@b.example"},
      {"MAIL FROM:<>", ""},
      {"RCPT TO:c@d.example NOTIFY=NEVER", "c@d.example"},
      {"RCPT TO:<<c@d.example>>", "<c@d.example"},  // up to the first ">"
      {"RCPT TO:<c@d.example", "c@d.example"},
      {"RCPT TO:   ", ""},
      {"MAIL FROM:<\"odd:name\"@x.example>", "\"odd:name\"@x.example"},
      {"MAIL FROM", ""},
  };
  for (const auto& [command, path] : cases) EXPECT_EQ(parse_smtp_path(command), path) << command;
}

TEST(ExtractEnvelope, ReadsFromToCcBccInOrderKeepingDuplicates) {
  // Covers the header forms that are easy to get wrong: a comma inside a quoted name, a group
  // whose name "Team" must not become a recipient, and a second To header, which is ignored. Bob
  // is in To and in Bcc and is expected twice, because duplicates are not merged.
  const Envelope envelope = extract_envelope(
      "From: \"Billing, Team\" <billing@vendor.example>\r\n"
      "To: \"Doe, Jane\" <jane@a.example>, bob@b.example\r\n"
      "Cc: Team: carol@c.example, dave@d.example;\r\n"
      "Bcc: bob@b.example\r\n"
      "To: ignored@second-to.example\r\n"
      "Subject: hi\r\n\r\nbody\r\n");
  EXPECT_EQ(envelope.sender, "billing@vendor.example");
  // The quoted comma does not split Jane's entry (which would lose her address).
  EXPECT_THAT(envelope.recipients,
              ElementsAre("jane@a.example", "bob@b.example", "carol@c.example", "dave@d.example", "bob@b.example"));

  const Envelope none = extract_envelope("Subject: nothing\r\n\r\nbody\r\n");
  EXPECT_EQ(none.sender, "");
  EXPECT_TRUE(none.recipients.empty());
}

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
  // The first server still holds this port, so binding has to fail. The exception must name both
  // addresses, joined by "; ", and not just the first one that failed.
  same_port.listen_port = port;
  try {
    start_submit_server(same_port, script_->handler());
    FAIL() << "bound a port already in use";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // Finding the text at position 0 makes this a prefix check. What follows is the system's own
    // error text, which differs between machines.
    EXPECT_EQ(text.rfind("Outbound helper failed to bind localhost: 127.0.0.1: ", 0), 0u) << text;
    EXPECT_THAT(text, HasSubstr("; ::1: ")) << "both addresses' errors are reported";
  }

  // A non-loopback listen host still binds 127.0.0.1 only.
  SubmitServerOptions wide;
  wide.listen_host = "0.0.0.0";
  wide.listen_port = 0;
  SubmitListeners other = start_submit_server(wide, script_->handler());
  ASSERT_EQ(other.servers().size(), 1u);
  EXPECT_EQ(other.servers()[0]->host(), "127.0.0.1");
  other.shutdown();
}

TEST_F(SubmitTest, AnswersCommandsAsTabled) {
  const int port = start();
  RawClient client(port);
  EXPECT_EQ(client.reply(), "220 orvane.localhost ready\r\n");
  // The order counts, since AUTH changes how the next lines are read. After "AUTH PLAIN" the
  // following line is taken as the answer and not as a command; "AUTH LOGIN" takes two such lines;
  // XOAUTH2 with its data on the same line is accepted at once. Even "*" in answer to a bare AUTH
  // gets 235.
  const std::pair<std::string, std::string> exchange[] = {
      {"helo client.example\r\n", "250 orvane.localhost\r\n"},
      {"ehlo client.example\r\n", std::string(kEhloReply)},
      {"STARTTLS\r\n", "502 TLS is not used on this localhost hop\r\n"},
      {"VRFY someone\r\n", "250 ok\r\n"},
      {"MAIL FROM a@b.example\r\n", "250 ok\r\n"},  // no colon: not a MAIL command
      {"\r\n", "250 ok\r\n"},
      {"NOOP\r\n", "250 ok\r\n"},
      {"RSET\r\n", "250 ok\r\n"},
      {"AUTH PLAIN\r\n", "334 \r\n"},
      {"AGFsaWNlAHMzY3JldA==\r\n", "235 authentication accepted\r\n"},
      {"AUTH XOAUTH2 dXNlcj1hAWF1dGg9QmVhcmVyIHRvawEB\r\n", "235 authentication accepted\r\n"},
      {"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
      {"YWxpY2U=\r\n", "334 UGFzc3dvcmQ6\r\n"},
      {"TG9naW4tU2VjcmV0\r\n", "235 authentication accepted\r\n"},
      {"AUTH\r\n", "334 \r\n"},
      {"*\r\n", "235 authentication accepted\r\n"},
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
  // Strips one well-formed line at a time from the front. The position check stops the loop at the
  // first text that does not match right there, so anything malformed stays in rest and fails the
  // comparison with "".
  std::string rest = log;
  for (std::smatch m; std::regex_search(rest, m, line) && m.position(0) == 0;) rest = m.suffix();
  EXPECT_EQ(rest, "") << "every relay line is a UTC time stamp, a space and the entry";
  // The "Z" is the end of the time stamp, so these match whole entries. Only the command word, and
  // the mechanism for AUTH, is logged: an empty command gives an empty entry and an AUTH without a
  // mechanism gives "AUTH ?".
  for (const char* entry : {"Z connect from 127.0.0.1\n", "Z HELO\n", "Z EHLO\n", "Z STARTTLS\n", "Z MAIL\n", "Z \n",
                            "Z AUTH PLAIN\n", "Z AUTH XOAUTH2\n", "Z AUTH LOGIN\n", "Z AUTH ?\n", "Z QUIT\n"})
    EXPECT_THAT(log, HasSubstr(entry));
  // Pieces of the credential lines sent above. The last one would match if the log kept what
  // follows the mechanism on the AUTH line.
  for (const char* secret : {"AGFsaWNl", "dXNlcj1h", "YWxpY2U", "TG9naW4", "AUTH XOAUTH2 d"})
    EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(SubmitTest, PythonSmtplibSendsTwoMessagesWithTheirOwnEnvelopes) {
  const int port = start();
  const auto result = run({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py", std::to_string(port),
                           "plain"});
  ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "AUTH 235\nDATA 250 queued sealed\nDATA 250 queued sealed\n");
  wait_for_connections_to_end();

  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->forwarded.size(), 2u);
  const auto& first = script_->forwarded[0];
  EXPECT_EQ(first.from, "sender@company.example");
  EXPECT_THAT(first.recipients, ElementsAre("first@vendor.example"));
  // Dot-unstuffed: the client doubled the leading dots, we get the mail program's own lines.
  EXPECT_EQ(script_->sealed[0],
            "From: Sender <sender@company.example>\r\nTo: first@vendor.example\r\nSubject: One\r\n\r\n"
            "..double dot line\r\n.single\r\nend\r\n");
  EXPECT_EQ(first.bytes, "X-Test-Seal: yes\r\n" + script_->sealed[0]) << "the sealed bytes go on unchanged";
  // Both messages went to one server, and the second must have its own recipient alone, with
  // nothing carried over from the first envelope.
  EXPECT_THAT(script_->forwarded[1].recipients, ElementsAre("second@vendor.example"));

  const std::string log = read_or_empty(relay_log());
  // The logged size is that of the message as received, after dot-unstuffing and before sealing.
  // The forwarded bytes are 18 longer because of the added "X-Test-Seal: yes" line.
  EXPECT_THAT(log, HasSubstr("Z DATA " + std::to_string(script_->sealed[0].size()) +
                             " bytes seal=sealed from=sender@company.example\n"));
  EXPECT_THAT(log, HasSubstr("Z forward ok\n"));
  EXPECT_THAT(log, HasSubstr("Z AUTH PLAIN\n"));
  EXPECT_THAT(log, Not(HasSubstr("Hunter2")));
  EXPECT_THAT(read_or_empty(event_log()), HasSubstr(R"("event": "forward-ok", "seal": "sealed")"));
}

TEST_F(SubmitTest, PythonSmtplibLoginAndXoauth2AreAccepted) {
  const int port = start();
  // Each mode is a separate run of the client against the same server, so the log checked below
  // holds the entries of both.
  for (const char* mode : {"login", "xoauth2"}) {
    const auto result =
        run({"/usr/bin/python3", ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py", std::to_string(port), mode});
    ASSERT_EQ(result.exit_code, 0) << mode << result.output << result.errors;
    EXPECT_EQ(result.output, "AUTH 235\nDATA 250 queued sealed\n") << mode;
  }
  wait_for_connections_to_end();
  const std::string log = read_or_empty(relay_log());
  EXPECT_THAT(log, HasSubstr("Z AUTH LOGIN\n"));
  EXPECT_THAT(log, HasSubstr("Z AUTH XOAUTH2\n"));
  for (const char* secret : {"Hunter2", "Oauth-Token", "SHVudGVy", "dXNlcj1"}) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(SubmitTest, SwaksPipelinedWithAuthIsDelivered) {
  const int port = start();
  for (const char* mechanism : {"PLAIN", "LOGIN"}) {
    const auto result = run({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--from",
                             "me@company.example", "--to", "you@vendor.example,cc@vendor.example", "--auth", mechanism,
                             "--auth-user", "me@company.example", "--auth-password", "Swaks-Secret-Pw",
                             "--pipeline", "--body", "Hello from swaks"});
    ASSERT_EQ(result.exit_code, 0) << mechanism << result.output << result.errors;
    EXPECT_THAT(result.output, HasSubstr("250 queued sealed"));
  }
  wait_for_connections_to_end();
  // The runs follow one another, so delivery 0 belongs to PLAIN and delivery 1 to LOGIN. The
  // comma-separated --to list must arrive as two recipients in the same order.
  EXPECT_THAT(recipients_of(0), ElementsAre("you@vendor.example", "cc@vendor.example"));
  EXPECT_THAT(recipients_of(1), ElementsAre("you@vendor.example", "cc@vendor.example"));
  EXPECT_THAT(read_or_empty(relay_log()), Not(HasSubstr("Swaks-Secret")));
}

TEST_F(SubmitTest, PipelinedTransactionsEndLinesAndHeaderEnvelope) {
  const int port = start();
  RawClient client(port);
  client.reply();
  // Everything in one write: each command is answered in turn. The first message names no
  // recipients in the envelope and no sender, so its headers supply them; the end line has
  // white space around its full stop.
  client.send(
      "EHLO x\r\nMAIL FROM:<>\r\nDATA\r\n"
      "From: Boss <boss@company.example>\r\nTo: \"Doe, Jane\" <jane@a.example>\r\nCc: bob@b.example\r\n"
      "Bcc: hidden@c.example\r\n\r\nhi\r\n \t. \r\n"
      "MAIL FROM:<me@company.example> SIZE=10\r\nRCPT TO:<only@z.example>\r\nDATA\r\n"
      "To: header@ignored.example\r\n\r\nlf only line\n.\n"
      "QUIT\r\n");
  EXPECT_EQ(client.reply(), kEhloReply);
  // The first transaction has no RCPT, so a single "250 ok" for MAIL comes before "354 go". The
  // second has two, for MAIL and RCPT. A missing or extra reply would shift all later comparisons.
  EXPECT_EQ(client.reply(), "250 ok\r\n");
  EXPECT_EQ(client.reply(), "354 go\r\n");
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  EXPECT_EQ(client.reply(), "250 ok\r\n");
  EXPECT_EQ(client.reply(), "250 ok\r\n");
  EXPECT_EQ(client.reply(), "354 go\r\n");
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  EXPECT_EQ(client.reply(), "221 bye\r\n");
  wait_for_connections_to_end();

  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->forwarded.size(), 2u);
  // "MAIL FROM:<>" gives an empty sender, so the From header supplies it. In the second message
  // the envelope names a recipient, and its To header must therefore have no effect.
  EXPECT_EQ(script_->forwarded[0].from, "boss@company.example");
  EXPECT_THAT(script_->forwarded[0].recipients, ElementsAre("jane@a.example", "bob@b.example", "hidden@c.example"));
  EXPECT_EQ(script_->forwarded[1].from, "me@company.example");
  EXPECT_THAT(script_->forwarded[1].recipients, ElementsAre("only@z.example"));
  EXPECT_EQ(script_->sealed[1], "To: header@ignored.example\r\n\r\nlf only line\n") << "line endings kept as sent";
}

TEST_F(SubmitTest, RefusalsAndForwardFailuresGetTheirReplies) {
  // The 9 is the password length that has to appear in the "forward failed" log lines; the
  // password itself is not part of the handler.
  const int port = start({}, 9);
  struct Case {
    std::string name;
    std::function<SealDecision(const std::string&)> seal;
    std::function<void()> forward_fails;
    std::string reply;
    std::string status;
  };
  // Seals successfully without changing the bytes, so that the cases using it get as far as the
  // failing forward.
  const auto sealed = [](const std::string& raw) { return SealDecision{raw, "sealed"}; };
  // Each non-ASCII character becomes one "?", however many UTF-8 bytes it has: two here for the
  // first and three for the second. The text is then cut to 180 characters, 22 of them before the
  // x's, which leaves 158 of the 300. One case reads this string by reference, and the cases after
  // it replace that function before the test ends.
  const std::string long_error = "Upstream said: caf\xc3\xa9 \xe2\x82\xac " + std::string(300, 'x');
  const std::vector<Case> cases = {
      {"refused", [](const std::string&) { return SealDecision{std::nullopt, "refused-no-token"}; }, nullptr,
       std::string(kRefusal), "refused-no-token"},
      {"seal throws", [](const std::string&) -> SealDecision { throw std::invalid_argument("counter file broken"); },
       nullptr, std::string(kRefusal), "refused-seal-failed"},
      {"535", sealed, [] { throw std::runtime_error("Login denied. Last SMTP response: 535 5.7.8 Bad creds"); },
       "451 Gmail rejected Orvane SMTP password. Set a 16-character Gmail app password in Orvane and Save.\r\n",
       "sealed"},
      {"BadCredentials", sealed, [] { throw std::runtime_error("Username and Password not accepted. BadCredentials"); },
       "451 Gmail rejected Orvane SMTP password. Set a 16-character Gmail app password in Orvane and Save.\r\n",
       "sealed"},
      {"non-ASCII and long", sealed, [&] { throw std::runtime_error(long_error); },
       "451 " + ("Upstream said: caf? ? " + std::string(300, 'x')).substr(0, 180) + "\r\n", "sealed"},
      {"line breaks", sealed, [] { throw std::runtime_error("550 first\r\n550 second"); },
       "451 550 first  550 second\r\n", "sealed"},
      {"unsigned", [](const std::string& raw) { return SealDecision{raw, "unsigned-override"}; }, nullptr,
       "250 queued unsigned-override\r\n", "unsigned-override"},
  };
  // All cases share this connection, so each one also shows that the refusal or failure before it
  // left the dialogue usable.
  RawClient client(port);
  client.reply();
  for (const Case& c : cases) {
    {
      // The connection thread copies these functions under the same lock. The previous case's
      // final reply has been read by now, so the change affects the next message and not the one
      // before.
      std::lock_guard lock(script_->mutex);
      script_->seal = c.seal;
      script_->forward_fails = c.forward_fails;
    }
    client.send("MAIL FROM:<me@company.example>\r\nRCPT TO:<you@vendor.example>\r\nDATA\r\nSubject: x\r\n\r\nhi\r\n.\r\n");
    // Skips the replies to MAIL, RCPT and DATA, so that the fourth one read is the outcome of the
    // message.
    client.reply();
    client.reply();
    client.reply();
    const std::string reply = client.reply();
    EXPECT_EQ(reply, c.reply) << c.name;
    // Four characters for the code and its space, at most 180 of text and two for the line end
    // make 186.
    EXPECT_LE(reply.size(), 4u + 180u + 2u) << c.name;
  }
  client.send("QUIT\r\n");
  client.reply();
  wait_for_connections_to_end();

  const std::string log = read_or_empty(relay_log());
  for (const char* status : {"refused-no-token", "refused-seal-failed", "unsigned-override"})
    EXPECT_THAT(log, HasSubstr(std::string(" bytes seal=") + status + " from=me@company.example\n"));
  EXPECT_THAT(log, HasSubstr("Z forward failed: Login denied. Last SMTP response: 535 5.7.8 Bad creds "
                             "smtp_password_len=9\n"));
  EXPECT_THAT(log, HasSubstr("Z forward failed: 550 first  550 second smtp_password_len=9\n"));
  const std::string events = read_or_empty(event_log());
  // An exception from the sealing step is recorded with its text and type in the event log, while
  // the client just gets the general refusal.
  EXPECT_THAT(events, HasSubstr(R"("event": "seal-failed", "error": "counter file broken", "error_type": "invalid_argument")"));
  EXPECT_THAT(events, HasSubstr(R"("event": "forward-failed", "error": "Login denied.)"));
  EXPECT_THAT(events, HasSubstr(R"("error_type": "runtime_error")"));
  EXPECT_THAT(events, HasSubstr(R"("event": "forward-ok", "seal": "unsigned-override")"));
  std::lock_guard lock(script_->mutex);
  // The other cases either never reach the forward or throw in it before the delivery is recorded.
  EXPECT_EQ(script_->forwarded.size(), 1u) << "only the unsigned send reached the forward";
}

TEST_F(SubmitTest, HangUpInsideDataDropsThePartialMessage) {
  const int port = start();
  {
    // The inner block matters: leaving it destroys the client and closes the socket while the
    // server is still waiting for the line that ends the message.
    RawClient client(port);
    client.reply();
    client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n");
    client.reply();
    client.reply();
    EXPECT_EQ(client.reply(), "354 go\r\n");
    client.send("Subject: half\r\n\r\nthe first half of a message\r\n");
  }
  wait_for_connections_to_end();
  EXPECT_EQ(listeners_->open_connections(), 0);
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->sealed.empty());
  EXPECT_TRUE(script_->forwarded.empty());
  // A finished message leaves an entry of the form "DATA 123 bytes", which the surrounding spaces
  // match. None may exist for a message that was cut off.
  EXPECT_THAT(read_or_empty(relay_log()), Not(HasSubstr(" DATA ")));
}

TEST_F(SubmitTest, OversizeMessageIsReadToItsEndAndRefusedWith552) {
  const int port = start();
  RawClient client(port);
  client.reply();
  client.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\n");
  client.reply();
  client.reply();
  client.reply();
  // 998 characters and the CRLF make 1000 bytes. The loop's "<=" sends 36701 of these lines,
  // 36701000 bytes in all, which is 840 more than the 36700160 allowed.
  const std::string line = std::string(998, 'a') + "\r\n";
  for (std::size_t sent = 0; sent <= SUBMIT_MAX_MESSAGE_BYTES; sent += line.size()) client.send(line);
  client.send(".\r\n");
  // The refusal comes after the end line, once the whole message has been read, hence the longer
  // timeout. Answering earlier would leave the remaining message lines to be taken for commands.
  EXPECT_EQ(client.reply(60s), "552 5.3.4 Message larger than 36700160 bytes; not forwarded.\r\n");
  // The dialogue stays in step and the envelope starts afresh.
  client.send("RCPT TO:<next@d.example>\r\nDATA\r\nSubject: small\r\n\r\nok\r\n.\r\nQUIT\r\n");
  client.reply();
  client.reply();
  EXPECT_EQ(client.reply(), "250 queued sealed\r\n");
  client.reply();
  wait_for_connections_to_end();
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->sealed.size(), 1u) << "the oversize message was never sealed";
  // The recipient of the refused message must be gone. No MAIL was sent before this RCPT, so the
  // test relies on a transaction being able to start with RCPT.
  EXPECT_THAT(script_->forwarded[0].recipients, ElementsAre("next@d.example"));
}

TEST_F(SubmitTest, SizeLimitIsExactAndFloodsStayBoundedInMemory) {
  SubmitLimits limits;
  limits.max_message_bytes = 1000;
  limits.max_line_bytes = 64 * 1024;
  const int port = start(limits);
  RawClient client(port);
  client.reply();
  // The text is size - 2 letters plus a CRLF, so it has exactly the given size: 998 letters make
  // 1000 bytes, which pass, and 999 make 1001, which do not. The closing full stop line is not
  // counted.
  for (const auto& [size, reply] : {std::pair<std::size_t, std::string>{1000, "250 queued sealed\r\n"},
                                    {1001, "552 5.3.4 Message larger than 1000 bytes; not forwarded.\r\n"}}) {
    client.send("RCPT TO:<c@d.example>\r\nDATA\r\n" + std::string(size - 2, 'm') + "\r\n.\r\n");
    client.reply();
    client.reply();
    EXPECT_EQ(client.reply(), reply) << size;
  }

  // 256 MB inside DATA and then 256 MB on a command line without a line feed: the helper holds
  // a bounded amount whatever the client sends.
  const std::string chunk(1 << 20, 'z');
  // Done after the 1 MB chunk is allocated, so that the chunk belongs to the starting level and
  // not to the growth.
  reset_peak_rss();
  const long before = peak_rss_kb();
  client.send("DATA\r\n");
  client.reply();
  for (int i = 0; i < 256; ++i) {
    client.send(chunk);
    // A line break after every second chunk gives lines of 2 MB, far above the 64 KB line limit.
    // Inside DATA, the expected answer is still one 552 at the end rather than a line error.
    if (i % 2) client.send("\r\n");
  }
  client.send("\r\n.\r\n");
  EXPECT_EQ(client.reply(60s), "552 5.3.4 Message larger than 1000 bytes; not forwarded.\r\n");
  // No line feed comes until all 256 chunks are sent, so this is one command line of 256 MB. It
  // must get a single 500, and the NOOP behind it must be read as a fresh command.
  for (int i = 0; i < 256; ++i) client.send(chunk);
  client.send("\r\nNOOP\r\n");
  EXPECT_EQ(client.reply(60s), "500 5.5.2 Line too long\r\n");
  EXPECT_EQ(client.reply(), "250 ok\r\n");
  const long growth_mb = (peak_rss_kb() - before) / 1024;
  // The bound is well above normal variation and far below the 512 MB sent, so buffering either
  // half would fail it.
  EXPECT_LT(growth_mb, 64) << "peak memory grew by " << growth_mb << " MB while 512 MB were sent";
}

TEST_F(SubmitTest, SilentClientIsClosedAfterTheIdleLimit) {
  SubmitLimits limits;
  limits.idle_timeout = 300ms;
  const int port = start(limits);
  RawClient client(port);
  EXPECT_EQ(client.reply(), "220 orvane.localhost ready\r\n");
  // Measured from the greeting onwards. The limit is 300 ms, and the 3 seconds allowed below leave
  // room for a slow machine while still catching a server that ignores the setting.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(client.reply(5s), "421 4.4.2 orvane.localhost idle too long, closing connection\r\n");
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}

TEST_F(SubmitTest, ShutdownIsPromptAndLeavesOpenConnectionsServed) {
  const int port = start();
  RawClient open(port);
  open.send("EHLO x\r\n");
  open.reply();
  // Having this reply proves that the connection was accepted and is being served. Without it, the
  // shutdown could come while the client was still waiting to be accepted.
  EXPECT_EQ(open.reply(), kEhloReply);

  const auto begin = std::chrono::steady_clock::now();
  // TearDown calls shutdown() again on the same listeners, so a second call has to be harmless.
  listeners_->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);

  EXPECT_THROW(RawClient late(port), std::exception) << "nobody listens any more";
  // A whole transaction after the shutdown: stopping the listeners must not end a connection that
  // is already open, or a message under way would be lost.
  open.send("MAIL FROM:<a@b.example>\r\nRCPT TO:<c@d.example>\r\nDATA\r\nSubject: s\r\n\r\nx\r\n.\r\nQUIT\r\n");
  open.reply();
  open.reply();
  open.reply();
  EXPECT_EQ(open.reply(), "250 queued sealed\r\n");
  EXPECT_EQ(open.reply(), "221 bye\r\n");
}

}  // namespace
}  // namespace orvane::desktop
