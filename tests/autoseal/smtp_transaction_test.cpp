// The upstream session against scripted servers: what it writes (dot-stuffing, login, the
// envelope) and how it takes answers a real server would not give.
#include "agent/autoseal/smtp_transaction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "agent/util/encoding.hpp"

namespace orvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A server that answers with the given lines in order, whatever it is sent, and keeps what it
// was sent.
struct Script {
  std::deque<std::string> lines;
  std::string written;
  bool tls = false;
};

class ScriptedStream : public util::Stream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::string read_line(std::size_t max_length) override {
    if (script_->lines.empty()) throw util::StreamError("closed by the server");
    std::string line = script_->lines.front();
    script_->lines.pop_front();
    if (line.size() > max_length) throw util::StreamError("line too long");
    return line;
  }
  std::string read_exact(std::size_t) override { throw util::StreamError("not used"); }
  void write_all(std::string_view data) override { script_->written.append(data); }
  void start_tls() override { script_->tls = true; }
  bool is_tls() const override { return script_->tls; }
  void close() override {}

 private:
  std::shared_ptr<Script> script_;
};

util::StreamFactory scripted(std::shared_ptr<Script> script) {
  return [script](const util::StreamOptions&) { return std::make_unique<ScriptedStream>(script); };
}

SubmitSettings settings(bool starttls = false) {
  SubmitSettings s;
  s.smtp_host = "smtp.example";
  s.smtp_port = 587;
  s.smtp_user = "alice@vendor.example";
  s.password = "pw";
  s.starttls = starttls;
  return s;
}

TEST(UpstreamSession, ProxiesTheTransactionAndStuffsDots) {
  auto script = std::make_shared<Script>();
  script->lines = {"220 smtp.example ESMTP",
                   "250-smtp.example",
                   "250-SIZE 30000000",
                   "250-8BITMIME",
                   "250-SMTPUTF8",
                   "250 AUTH LOGIN PLAIN",
                   "235 2.7.0 ok",
                   "250 2.1.0 ok",
                   "250 2.1.5 ok",
                   "550 5.1.1 <gone@buyer.example>: no such user",
                   "354 go ahead",
                   "250 2.0.0 queued",
                   "221 bye"};
  {
    UpstreamSession session(settings(), scripted(script));
    EXPECT_EQ(session.mail("alice@vendor.example", 120, true, true).code, 250);
    EXPECT_EQ(session.size_limit(), 30000000u);
    EXPECT_EQ(session.rcpt("bob@buyer.example").code, 250);
    const SmtpReply refused = session.rcpt("gone@buyer.example");
    EXPECT_EQ(refused.code, 550);
    EXPECT_EQ(refused.text, "5.1.1 <gone@buyer.example>: no such user");
    EXPECT_THAT(session.accepted(), ElementsAre("bob@buyer.example"));
    session.data(".lead\r\n..two\r\n.\r\nend");
    EXPECT_FALSE(session.in_transaction());
  }
  std::string plain("\0alice@vendor.example\0pw", 24);
  EXPECT_EQ(script->written,
            "EHLO orvane.localhost\r\nAUTH PLAIN " + util::base64_encode(plain) +
                "\r\n"
                // SIZE, BODY and SMTPUTF8 as the server offers them.
                "MAIL FROM:<alice@vendor.example> SIZE=120 BODY=8BITMIME SMTPUTF8\r\n"
                "RCPT TO:<bob@buyer.example>\r\nRCPT TO:<gone@buyer.example>\r\nDATA\r\n"
                "..lead\r\n...two\r\n..\r\nend\r\n.\r\nQUIT\r\n");
}

// Answers no real server gives end the session or the transaction, never a message to a
// recipient the server did not take, and never the password on a connection without TLS.
TEST(UpstreamSession, HostileAnswersAreNotBelieved) {
  const std::vector<std::string> ready = {"220 x", "250-x", "250 AUTH PLAIN", "235 ok", "250 ok"};
  {
    // 354 is no acceptance of a recipient.
    auto script = std::make_shared<Script>();
    script->lines = {ready.begin(), ready.end()};
    script->lines.push_back("354 sure");
    UpstreamSession session(settings(), scripted(script));
    ASSERT_EQ(session.mail("a@x.example", 0, false, false).code, 250);
    EXPECT_EQ(session.rcpt("b@y.example").code, 354);
    EXPECT_TRUE(session.accepted().empty());
    EXPECT_THROW(session.data("hi\r\n"), ForwardError);
    EXPECT_THAT(script->written, Not(HasSubstr("DATA")));
  }
  {
    // A reply that never ends, and one that is not SMTP at all.
    for (const bool endless : {true, false}) {
      auto script = std::make_shared<Script>();
      script->lines = {"220 x"};
      if (endless)
        for (int i = 0; i < 100000; ++i) script->lines.push_back("250-more");
      else
        script->lines.push_back("HTTP/1.1 200 OK");
      UpstreamSession session(settings(), scripted(script));
      EXPECT_THROW(session.mail("a@x.example", 0, false, false), ForwardError) << endless;
    }
  }
  {
    // A message that needs SMTPUTF8 for a server that does not offer it: refused, no MAIL said;
    // the session stays for the next message.
    auto script = std::make_shared<Script>();
    script->lines = {ready.begin(), ready.end()};
    UpstreamSession session(settings(), scripted(script));
    const SmtpReply refused = session.mail("a@x.example", 0, true, true);
    EXPECT_EQ(refused.code, 555);
    EXPECT_THAT(refused.text, HasSubstr("5.6.7 "));
    EXPECT_FALSE(session.in_transaction());
    EXPECT_THAT(script->written, Not(HasSubstr("MAIL")));
    EXPECT_EQ(session.mail("a@x.example", 0, true, false).code, 250);
    EXPECT_THAT(script->written, HasSubstr("\r\nMAIL FROM:<a@x.example>\r\n"));
  }
  {
    // STARTTLS asked for and not offered: nothing more is said, least of all the password.
    auto script = std::make_shared<Script>();
    script->lines = {"220 x", "250-x", "250 AUTH PLAIN"};
    UpstreamSession session(settings(true), scripted(script));
    try {
      session.mail("a@x.example", 0, false, false);
      FAIL() << "no STARTTLS, yet it went on";
    } catch (const ForwardError& error) {
      EXPECT_THAT(error.what(), HasSubstr("STARTTLS"));
    }
    EXPECT_EQ(script->written, "EHLO orvane.localhost\r\n");
  }
  {
    // A refused login carries the server's code (535), which the dialogue makes permanent.
    auto script = std::make_shared<Script>();
    script->lines = {"220 x", "250-x", "250 AUTH PLAIN", "535 5.7.8 bad credentials"};
    UpstreamSession session(settings(), scripted(script));
    try {
      session.mail("a@x.example", 0, false, false);
      FAIL() << "a refused login went on";
    } catch (const ForwardError& error) {
      EXPECT_EQ(error.reply_code, 535);
    }
    EXPECT_THAT(script->written, Not(HasSubstr("MAIL FROM")));
  }
}

}  // namespace
}  // namespace orvane::agent
