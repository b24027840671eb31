// The Sent folder check inside a watch pass, against a real Dovecot: its failures are said once
// per cause and never keep the inbox unchecked, and a message it cannot check waits or is told.
#include "agent/watch/sent_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/hosted/client.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/files.hpp"
#include "agent/watch/notify.hpp"
#include "support/dovecot_server.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

using util::Json;

constexpr const char* kPasswordEnv = "ORVANE_TEST_SENT_IMAP_PASSWORD";
constexpr const char* kPaymentTitle = "Orvane: payment or account change, no seal";

// The id becomes the part of Message-ID before the @, so a test's answer can find the message
// "late" in the raw text. The empty line ends the headers.
std::string message(const std::string& id, const std::string& subject, const std::string& body) {
  return "From: AP <ap@company.example>\r\nTo: ar@vendor.example\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + id + "@company.example>\r\n\r\n" + body + "\r\n";
}

class SentCheckTest : public ::testing::Test {
 protected:
  // A Dovecot with (or without) a \Sent mailbox, watched over plain IMAP on loopback, and a
  // pass whose verify call answers "no seal" unless the test says otherwise.
  void start(DovecotOptions options = {}) {
    if (!DovecotServer::available()) GTEST_SKIP() << "Dovecot is not installed";
    // The server comes first, since the password put into the environment is read from it; the
    // config then carries only the variable's name.
    dovecot_ = std::make_unique<DovecotServer>(options);
    password_ = std::make_unique<ScopedEnv>(kPasswordEnv, dovecot_->password());
    config_.state_dir = dir_.path() / "state";
    config_.desktop_notifications = false;
    config_.imap = ImapSettings{dovecot_->host(),      dovecot_->user(), kPasswordEnv,
                                dovecot_->imap_port(), "INBOX",          false};
    // The starting points: mail already there is never checked.
    dovecot_->deliver(message("old-in", "Old", "Hello."));
    if (!options.sent_mailbox.empty())
      dovecot_->deliver(message("old-out", "Old", "Hello."), options.sent_mailbox);
    // Has to follow the deliveries above, so that they count as already there. Only mail delivered
    // after start() is checked by later passes, and a warning raised here is already in the
    // history when the test goes on.
    pass();
  }
  // Looks up answer_ at each verify call, so a test can swap it between passes. The state_dir
  // stays the same, so a later pass knows what was handled and told.
  PassSummary pass() {
    return run_once(config_, std::nullopt, [this](std::string_view raw) { return answer_(raw); });
  }
  // Newest first, as the history is loaded: a warning from a later pass stands in front of the
  // older ones.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const WarningRow& row : load_warning_history(config_.state_dir)) out.push_back(row.title);
    return out;
  }

  TempDir dir_;
  AgentConfig config_;
  std::unique_ptr<DovecotServer> dovecot_;
  std::unique_ptr<ScopedEnv> password_;
  std::function<Json(std::string_view)> answer_ = [](std::string_view) {
    return Json{{"sealed", false}};
  };
};

// Emptying sent_mailbox makes start() skip the Sent delivery, and its own first pass already
// raises the warning, so one row exists before any new mail arrives.
TEST_F(SentCheckTest, NoSentFolderIsSaidOnceAndTheInboxIsStillChecked) {
  DovecotOptions options;
  options.sent_mailbox.clear();
  start(options);
  ASSERT_EQ(titles(), std::vector<std::string>{SENT_UNREAD_TITLE});
  EXPECT_NE(load_warning_history(config_.state_dir)[0].body.find("no folder marked"),
            std::string::npos);

  dovecot_->deliver(message("p1", "Updated bank account", "Please send the wire transfer."));
  const PassSummary summary = pass();
  EXPECT_EQ(summary.checked, 1);
  EXPECT_EQ(titles(), (std::vector<std::string>{kPaymentTitle, SENT_UNREAD_TITLE}))
      << "said once, not every pass";
}

TEST_F(SentCheckTest, DamagedSendRecordsAreSetAsideOnceAndTheirReadableRowsStillCount) {
  start();
  // A broken line in the middle (not a torn last one): the records are set aside and told once,
  // the readable rows are kept, and the file reads whole from then on.
  const std::filesystem::path records = config_.state_dir / "activity.jsonl";
  util::write_file_atomic(
      records,
      R"({"at": "2026-08-15T09:30:00Z", "event": "sealed", "message_id": "<s1@company.example>"})"
      "\n{\"at\": \"2026-08-15T09\n"
      R"({"at": "2026-08-15T09:31:00Z", "event": "sealed", "message_id": "<s2@company.example>"})"
      "\n");
  dovecot_->deliver(message("out-1", "Hello", "Lunch?"), "Sent");
  pass();
  dovecot_->deliver(message("out-2", "Hello", "Lunch again?"), "Sent");
  pass();
  const std::vector<std::string> told = titles();
  EXPECT_EQ(std::count(told.begin(), told.end(), std::string(SEND_RECORDS_DAMAGED_TITLE)), 1)
      << "told once, not every pass";
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config_.state_dir))
    if (entry.path().filename().string().starts_with("activity.jsonl.damaged-")) ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(sealed_message_ids(config_.state_dir),
            (std::vector<std::string>{"s1@company.example", "s2@company.example"}));
}

TEST_F(SentCheckTest, AnOutageIsSaidOnceTheMessageWaitsAndARefusedOneIsTold) {
  start();
  bool outage = true;
  // Holds outage by reference, so setting the local to false below changes what later passes get.
  // A 413 concerns one message, which is told and not tried again; a 503 leaves its message
  // waiting for another pass.
  answer_ = [&outage](std::string_view raw) -> Json {
    if (raw.find("refuse me") != std::string_view::npos)
      throw OrvaneClientError(413, "too large for the service");
    if (outage && raw.find("Message-ID: <late@") != std::string_view::npos)
      throw OrvaneClientError(503, "service unavailable");
    return Json{{"sealed", false}};
  };
  dovecot_->deliver(message("refused", "Minutes", "refuse me"), "Sent");
  dovecot_->deliver(message("late", "Agenda", "See you at ten."), "Sent");
  dovecot_->deliver(message("p1", "Updated bank account", "Please send the wire transfer."));

  // Newest first, so reading from the end gives the order within the pass: the refused message,
  // the outage, then the payment mail in the inbox.
  const std::vector<std::string> told{kPaymentTitle, SENT_UNREAD_TITLE, SENT_NOT_CHECKED_TITLE};
  EXPECT_EQ(pass().checked, 1) << "the inbox is checked while the Sent message waits";
  EXPECT_EQ(titles(), told);
  EXPECT_EQ(pass().checked, 0) << "the waiting message fails again";
  EXPECT_EQ(titles(), told) << "the outage is said once, not every pass";

  outage = false;
  // Only the waiting message is left to check, and its row joins the three told before, which
  // makes four.
  EXPECT_EQ(pass().checked, 1);
  const std::vector<WarningRow> rows = load_warning_history(config_.state_dir);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, SENT_WITHOUT_SEAL_TITLE);
  EXPECT_TRUE(rows[0].quiet) << "a row, not a popup: it holds no payment language";
  EXPECT_EQ(rows[0].rule, RULE_SENT_UNSEALED);
  EXPECT_NE(rows[0].body.find("Agenda"), std::string::npos);
  EXPECT_EQ(pass().checked, 0) << "each message is handled once";
  EXPECT_EQ(load_warning_history(config_.state_dir).size(), 4u);
}

// The mailbox's own address is listed once it seals, so the seal service answers for its
// unsealed mail that the listing does not match: what left is still judged on its seal and its
// words, never taken for a listing mismatch and kept as a quiet row.
TEST_F(SentCheckTest, AListedMailboxStillHearsOfUnsealedPaymentMailAndBrokenSeals) {
  start();
  const Json mismatch{{"listing_code", "listing_does_not_match"},
                      {"listing_label", "Listing doesn\u2019t match this address."}};
  answer_ = [&mismatch](std::string_view raw) -> Json {
    Json answer = mismatch;
    if (raw.find("Message-ID: <broken@") != std::string_view::npos) {
      answer.update(Json{{"sealed", true},
                         {"integrity_ok", false},
                         {"signature", "OK"},
                         {"changed_parts", Json::array({"subject"})}});
    } else {
      answer["sealed"] = false;
    }
    return answer;
  };
  dovecot_->deliver(message("p1", "Updated bank account", "Please send the wire transfer."),
                    "Sent");
  dovecot_->deliver(message("broken", "[Ext] Order 7", "Order 7 ships."), "Sent");
  dovecot_->deliver(message("plain", "Agenda", "See you at ten."), "Sent");
  pass();

  const std::vector<WarningRow> rows = load_warning_history(config_.state_dir);
  struct Expected {
    std::string title;
    std::string_view rule;
    bool quiet;
  };
  const Expected expected[] = {
      {SENT_WITHOUT_SEAL_TITLE, RULE_SENT_UNSEALED, true},
      {SENT_SEAL_BROKEN_TITLE, RULE_SENT_BROKEN_SEAL, false},
      {UNSEALED_SENT_TITLE, RULE_SENT_UNSEALED_PAYMENT, false},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].title, expected[i].title) << i;
    EXPECT_EQ(rows[i].rule, expected[i].rule) << i;
    EXPECT_EQ(rows[i].quiet, expected[i].quiet) << i;
  }
}

}  // namespace
}  // namespace orvane::agent
