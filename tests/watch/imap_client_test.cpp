// The IMAP client against servers no real one resembles: a script that answers out of order,
// oversized or cut off, and a socket that goes quiet or trickles. Its use on a real Dovecot is
// in the mail source's tests (imap_source_test.cpp) and the sign-in's (oauth).
#include "agent/watch/imap_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "agent/oauth/sasl.hpp"
#include "support/free_port.hpp"
#include "support/scripted_imap.hpp"

namespace orvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// ---- a scripted server -----------------------------------------------------------------------

class ImapClientScripted : public ::testing::Test {
 protected:
  std::unique_ptr<ImapClient> client(ImapLimits limits = {}) {
    return std::make_unique<ImapClient>(std::make_unique<ScriptedStream>(script_), limits);
  }
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

// The commands the mail source sends for new mail, played against each hostile conversation:
// the client fails with a clear error at the command the answer breaks, the session is marked
// unusable (so no LOGOUT follows and nothing reuses it), and nothing after it is sent.
TEST_F(ImapClientScripted, HostileAnswersEndTheSessionAtTheCommandTheyBreak) {
  ImapLimits limits;
  limits.max_line_bytes = 1024;
  for (const HostileConversation& c : hostile_conversations()) {
    SCOPED_TRACE(c.what);
    *script_ = Script{};
    script_->replies = c.replies;
    auto imap = client(limits);
    try {
      imap->login("ap@company.example", "secret");
      ASSERT_TRUE(imap->examine("INBOX"));
      const auto uids = imap->uid_search("11:*");
      ASSERT_TRUE(uids);
      EXPECT_TRUE(imap->uid_fetch_sizes(*uids).empty());
      for (const std::string& uid : *uids) imap->uid_fetch_header(uid);
      ADD_FAILURE() << "the conversation must fail";
    } catch (const ImapError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    EXPECT_FALSE(imap->usable());
    imap->logout();
    EXPECT_EQ(script_->commands.back(), c.broken_at);
    EXPECT_TRUE(script_->closed);
  }
}

TEST_F(ImapClientScripted, CredentialsCannotInjectCommands) {
  script_->replies = {LOGIN_OK, LOGOUT_OK};
  auto imap = client();
  imap->login("ap\"x\\y", "pw\r\nA9 DELETE INBOX");
  imap->logout();
  // The user name is escaped; the password with a line break travels as a literal, sent only
  // after the server's go-ahead, so the server reads it as data, never as a command.
  EXPECT_THAT(script_->commands,
              ElementsAre("LOGIN \"ap\\\"x\\\\y\" {19}\r\npw\r\nA9 DELETE INBOX", "LOGOUT"));
  EXPECT_THAT(script_->sent,
              HasSubstr("A1 LOGIN \"ap\\\"x\\\\y\" {19}\r\npw\r\nA9 DELETE INBOX\r\n"));
  EXPECT_FALSE(script_->wrote_before_go_ahead);

  // A NUL byte cannot travel at all: refused before anything is sent, the session still usable.
  *script_ = Script{};
  script_->replies = {LOGOUT_OK};
  auto nul = client();
  EXPECT_THROW(nul->login("ap", std::string("p\0w", 3)), ImapError);
  EXPECT_TRUE(nul->usable());
  nul->logout();
  EXPECT_THAT(script_->commands, ElementsAre("LOGOUT")) << "no LOGIN was sent";
}

TEST_F(ImapClientScripted, PlainImapBeyondThisMachineNeedsStartTls) {
  script_->replies = {"TAG BAD STARTTLS not supported\r\n"};
  try {
    ImapClient::connect("mail.example", 143, false, scripted(script_));
    ADD_FAILURE() << "the password must not go out in clear";
  } catch (const ImapError& e) {
    EXPECT_THAT(e.what(), HasSubstr("does not offer STARTTLS"));
  }
  EXPECT_THAT(script_->commands, ElementsAre("STARTTLS"));

  // To this very machine plain IMAP goes as it is.
  *script_ = Script{};
  EXPECT_TRUE(ImapClient::connect("127.0.0.1", 143, false, scripted(script_))->usable());
  EXPECT_TRUE(script_->commands.empty());

  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
    EXPECT_TRUE(imap::is_loopback_host(host)) << host;
  for (const char* host : {"127.0.0.1.example", "128.0.0.1", "mail.example", "127.0.0.256"}) {
    EXPECT_FALSE(imap::is_loopback_host(host)) << host;
  }
  for (int port : {0, -1, 65536}) {
    *script_ = Script{};
    EXPECT_THROW(ImapClient::connect("127.0.0.1", port, false, scripted(script_)), ImapBadPort)
        << port;
  }
}

// Signing in by token: the mechanism the server offers, the token as the initial response, and
// a refusal told by its type, never with the token in its words.
TEST_F(ImapClientScripted, TokenSignInPicksTheMechanismAndTellsARefusalByItsType) {
  const std::string token = "ya29.secret-token";
  struct Case {
    const char* what;
    const char* capabilities;
    std::string answer;  // to AUTHENTICATE
    const char* mechanism;
    int refused;  // 0: signed in, 1: ImapTokenRejected, 2: another ImapError
  };
  const Case cases[] = {
      {"OAUTHBEARER preferred", "IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER",
       "TAG OK Logged in\r\n", "OAUTHBEARER", 0},
      {"XOAUTH2 alone", "IMAP4rev1 SASL-IR AUTH=XOAUTH2", "TAG OK Logged in\r\n", "XOAUTH2", 0},
      // The server's error report comes as a challenge, answered empty, then the tagged NO.
      {"token refused", "IMAP4rev1 AUTH=XOAUTH2",
       "+ eyJzdGF0dXMiOiI0MDEifQ==\r\nTAG NO [AUTHENTICATIONFAILED] Invalid credentials\r\n",
       "XOAUTH2", 1},
      {"protocol error", "IMAP4rev1 AUTH=OAUTHBEARER", "TAG BAD Unknown command\r\n", "OAUTHBEARER",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *script_ = Script{};
    script_->replies = {"* CAPABILITY " + std::string(c.capabilities) + "\r\nTAG OK done\r\n",
                        c.answer};
    auto imap = client();
    int refused = 0;
    try {
      imap->authenticate_bearer("ap@company.example", "mail.example", 993, token);
    } catch (const ImapTokenRejected& e) {
      refused = 1;
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(token)));
    } catch (const ImapError& e) {
      refused = 2;
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(token)));
    }
    EXPECT_EQ(refused, c.refused);
    // After a challenge, the empty answer (a line of its own) and nothing else.
    ASSERT_EQ(script_->commands.size(), c.refused == 1 ? 3u : 2u);
    if (c.refused == 1) {
      EXPECT_EQ(script_->commands[2], "");
    }
    EXPECT_EQ(script_->commands[1].substr(0, script_->commands[1].find(' ', 13)),
              "AUTHENTICATE " + std::string(c.mechanism));
    const std::string response =
        std::string(c.mechanism) == "XOAUTH2"
            ? oauth::xoauth2_response("ap@company.example", token)
            : oauth::oauthbearer_response("ap@company.example", "mail.example", 993, token);
    EXPECT_EQ(script_->commands[1], "AUTHENTICATE " + std::string(c.mechanism) + " " + response);
    EXPECT_TRUE(imap->usable()) << "a clean refusal leaves the session for a polite LOGOUT";
  }

  // No mechanism for tokens at all: said before anything is sent.
  *script_ = Script{};
  script_->replies = {"* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nTAG OK done\r\n"};
  EXPECT_THROW(client()->authenticate_bearer("ap", "mail.example", 993, token), ImapError);
  EXPECT_THAT(script_->commands, ElementsAre("CAPABILITY"));
}

// ---- a server that goes quiet ----------------------------------------------------------------

// Greets, then never says another word.
class SilentServer {
 public:
  // `trickle`: after the greeting, announce a large literal and send it one byte every 50 ms,
  // as a server that keeps each single read alive but never finishes. `trickle_greeting`: the
  // greeting itself comes that way, a line that ends only after some 400 bytes.
  explicit SilentServer(bool trickle = false, bool trickle_greeting = false) {
    const LoopbackListener listener = listen_on_loopback(4);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, trickle, trickle_greeting] {
      std::vector<int> clients;
      int greeting_bytes = 0;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
          int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0 && trickle_greeting) {
            (void)::send(c, "* OK ", 5, MSG_NOSIGNAL);
            clients.push_back(c);
          } else if (c >= 0) {
            (void)::send(c, "* OK ready\r\n", 12, MSG_NOSIGNAL);
            if (trickle) {
              const std::string start = "* 1 FETCH (UID 1 RFC822 {100000}\r\n";
              (void)::send(c, start.data(), start.size(), MSG_NOSIGNAL);
            }
            clients.push_back(c);
          }
        }
        if (trickle || (trickle_greeting && greeting_bytes < 400)) {
          for (int c : clients) (void)::send(c, "x", 1, MSG_NOSIGNAL);
          ++greeting_bytes;
        } else if (trickle_greeting && greeting_bytes++ == 400) {
          for (int c : clients) (void)::send(c, "\r\n", 2, MSG_NOSIGNAL);
        }
      }
      for (int c : clients) ::close(c);
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server that never finishes an answer can only be left by the command limit, whether it says
// nothing after its greeting, trickles a literal a byte at a time (each read answered well
// within the limit), or trickles the greeting itself.
TEST(ImapClientTimeLimit, NoServerCanHoldACommandPastItsLimit) {
  struct Case {
    const char* name;
    bool trickle;
    bool trickle_greeting;
    std::chrono::milliseconds limit;
    const char* said;
  };
  const Case cases[] = {
      {"silent after the greeting", false, false, 1s,
       "did not respond within 1 s (waiting for LOGIN)"},
      {"trickling a literal", true, false, 1s, "did not respond within 1 s (waiting for LOGIN)"},
      {"trickling the greeting", false, true, 300ms,
       "did not respond within 300 ms (waiting for the greeting)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentServer server(c.trickle, c.trickle_greeting);
    ImapLimits limits;
    limits.command = c.limit;
    try {
      auto client = ImapClient::connect("127.0.0.1", server.port(), false,
                                        util::real_stream_factory(), limits);
      client->login("ap", "secret");
      ADD_FAILURE() << "the client must give up";
    } catch (const ImapError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.said));
    }
  }
}

// ---- pieces ----------------------------------------------------------------------------------

TEST(ImapClientPieces, MailboxNames) {
  EXPECT_EQ(imap::mailbox_name("INBOX"), "INBOX");
  EXPECT_EQ(imap::mailbox_name("Entw\xC3\xBCrfe"), "Entw&APw-rfe");
  EXPECT_EQ(imap::mailbox_name("Rechnungen & \xE6\x97\xA5\xE6\x9C\xAC"), "Rechnungen &- &ZeVnLA-");
  EXPECT_THROW(imap::mailbox_name("bad \xC3"), ImapError);
}

TEST(ImapClientPieces, ResponseCodeOfATaggedAnswer) {
  EXPECT_EQ(imap::response_code("NO [AUTHENTICATIONFAILED] Authentication failed."),
            "AUTHENTICATIONFAILED");
  EXPECT_EQ(imap::response_code("NO [expired] Password expired"), "EXPIRED");
  EXPECT_EQ(imap::response_code("NO [BADCHARSET (UTF-8)] no"), "BADCHARSET");
  EXPECT_EQ(imap::response_code("NO Authentication failed [AUTHENTICATIONFAILED]"), "")
      << "only a bracket right after the status word is a code";
  EXPECT_EQ(imap::response_code("NO [UNCLOSED"), "");
  EXPECT_EQ(imap::response_code("BAD"), "");
}

TEST(ImapClientPieces, SpecialUseMailboxFromListAnswers) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{R"((\HasNoChildren) "." INBOX)", R"((\HasNoChildren \Sent) "." Sent)"}, "Sent"},
      {{R"((\Noselect \HasChildren) "/" "[Gmail]")",
        R"((\HasNoChildren \sent) "/" "[Gmail]/Sent Mail")"},
       "[Gmail]/Sent Mail"},
      {{R"((\Sent) NIL "Sent \"Items\"")"}, "Sent \"Items\""},
      {{R"((\Sent) "\\" Outbox)"}, "Outbox"},
      {{R"((\SentItems \Drafts) "." Drafts)", R"((\HasNoChildren) "." Sent)"}, std::nullopt},
      {{R"((\Sent) "." {9})"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imap::special_use_mailbox(c.lines, "\\Sent"), c.found) << c.lines.size();
}

}  // namespace
}  // namespace orvane::agent
