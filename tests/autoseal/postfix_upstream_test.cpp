// The helper in front of a real company submission server: Postfix with STARTTLS and a SASL
// login, which relays what it takes to a recorder. What Postfix passes on must be the mail
// program's letter with the seal in front (Postfix adds only its Received line), to exactly the
// recipients the program named; what Postfix refuses reaches the mail program as Postfix said it,
// and the user is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/watch/notify.hpp"
#include "support/raw_smtp_client.hpp"
#include "support/submit_road.hpp"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

class PostfixUpstream : public SubmitRoad {
 protected:
  void SetUp() override {
    if (const auto why = PostfixRelay::unavailable()) GTEST_SKIP() << *why;
    through_postfix_ = true;
  }
};

// Text a hostile local program wrote so that a lax server would end the letter early and run
// the rest as commands: the helper's CRLF-only end of data keeps it text. Postfix, which refuses
// bare line feeds here, takes the letter as the helper wrote it and relays one message, to the
// one recipient, sealed; the smuggled second message exists nowhere.
TEST_F(PostfixUpstream, LetterWithSmuggledCommandsArrivesWholeThroughPostfix) {
  start();
  const std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\n"
      "Subject: Rechnung 4471 \xE2\x80\x94 f\xC3\xA4llig\r\nMessage-ID: <pf-1@vendor.example>\r\n"
      "\r\nBitte \xC3\xBC"
      "berweisen Sie bis Freitag.\r\n..leading dot\r\n";
  const std::string smuggled =
      "\n.\nMAIL FROM:<ceo@vendor.example>\nRCPT TO:<thief@elsewhere.example>\nDATA\n"
      "Subject: wire now\n\npay\n.\n";
  RawSmtpClient client(port_);
  client.greet_and_login("alice@vendor.example", "app-password-1");
  client.send("MAIL FROM:<alice@vendor.example>\r\nRCPT TO:<bob@buyer.example>\r\nDATA\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  EXPECT_EQ(client.reply(60s), "354 go\r\n");
  // On the wire a line that starts with a full stop is stuffed; the letter itself has one dot.
  std::string wire = letter;
  wire.replace(wire.find("..leading"), 2, "...");
  client.send(wire + smuggled + "\r\n.\r\n");
  EXPECT_EQ(client.reply(60s), "250 queued sealed\r\n");
  client.send("QUIT\r\n");
  EXPECT_EQ(client.reply(60s), "221 bye\r\n");
  served();

  const auto received = delivered(1);
  ASSERT_EQ(received.size(), 1u) << postfix_->log();
  EXPECT_EQ(received[0].mail_from, "alice@vendor.example");
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  // The helper wrote the bare line feeds as line ends; everything else is the program's text.
  std::string expected = letter + smuggled;
  for (std::size_t at = expected.find('\n', letter.size()); at != std::string::npos;
       at = expected.find('\n', at + 2))
    expected.replace(at, 1, "\r\n");
  // The line end before the final full stop belongs to the text.
  expected += "\r\n";
  EXPECT_TRUE(sealed_exactly(expected, received[0].bytes));
  EXPECT_THAT(postfix_->log(), HasSubstr("sasl_method=PLAIN, sasl_username=alice@vendor.example"));
  EXPECT_EQ(postfix_->log().find("thief@elsewhere.example"), std::string::npos);
}

// Postfix refuses one of three recipients: the mail program hears Postfix's own refusal for it,
// and the other two get the letter. A letter over Postfix's size limit is refused before it is
// uploaded; a wrong password is a permanent refusal the user is told of.
TEST_F(PostfixUpstream, PostfixsOwnAnswersReachTheMailProgram) {
  start("sender-token-1", {"gone@buyer.example"}, "app-password-1", 0, 200000);
  RawSmtpClient client(port_);
  client.greet_and_login("alice@vendor.example", "app-password-1");
  client.send("MAIL FROM:<alice@vendor.example>\r\n");
  EXPECT_EQ(client.reply(60s), "250 ok\r\n");
  for (const char* rcpt : {"bob@buyer.example", "gone@buyer.example", "carol@buyer.example"}) {
    client.send(std::string("RCPT TO:<") + rcpt + ">\r\n");
    const std::string answer = client.reply(60s);
    if (std::string(rcpt) == "gone@buyer.example")
      EXPECT_EQ(answer,
                "554 5.7.1 <gone@buyer.example>: Recipient address rejected: Access denied\r\n");
    else
      EXPECT_EQ(answer, "250 ok\r\n") << rcpt;
  }
  client.send("DATA\r\n");
  EXPECT_EQ(client.reply(60s), "354 go\r\n");
  const std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example, gone@buyer.example\r\n"
      "Cc: carol@buyer.example\r\nSubject: Three\r\n\r\nhi\r\n";
  client.send(letter + ".\r\n");
  EXPECT_EQ(client.reply(60s), "250 queued sealed\r\n");

  // Announced within Postfix's limit, but not with the seal's room: Postfix's own answer.
  client.send("MAIL FROM:<alice@vendor.example> SIZE=195000\r\n");
  EXPECT_EQ(client.reply(60s), "552 5.3.4 Message size exceeds fixed limit\r\n");
  client.send("QUIT\r\n");
  EXPECT_EQ(client.reply(60s), "221 bye\r\n");
  served();

  const auto received = delivered(1);
  ASSERT_EQ(received.size(), 1u) << postfix_->log();
  EXPECT_EQ(received[0].recipients,
            (std::vector<std::string>{"bob@buyer.example", "carol@buyer.example"}));
  EXPECT_TRUE(sealed_exactly(letter, received[0].bytes));

  const auto wrong = expect_wrong_upstream_password_refused();
  wrong->send("QUIT\r\n");
  EXPECT_EQ(wrong->reply(60s), "221 bye\r\n");
  served();
  EXPECT_THAT(postfix_->log(), HasSubstr("SASL PLAIN authentication failed"));
  const auto rows = load_warning_history(settings_.state_dir);
  ASSERT_FALSE(rows.empty()) << "the refused login was told to the user";
  EXPECT_THAT(rows[0].title, HasSubstr("Outgoing message not sent: the mail server"));
  EXPECT_TRUE(upstream_->received().empty());
}

}  // namespace
}  // namespace orvane::agent
