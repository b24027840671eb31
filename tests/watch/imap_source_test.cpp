#include "agent/watch/imap_source.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "agent/oauth/token_endpoint.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/health.hpp"
#include "support/dovecot_server.hpp"
#include "support/free_port.hpp"
#include "support/scripted_imap.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Builds a raw message with CRLF line ends. An empty message_id leaves the Message-ID header out,
// which makes the source use the UID as the last part of the key, as in ":2:2".
std::string message(const std::string& subject, const std::string& message_id = "") {
  std::string raw = "From: Vendor <billing@vendor.example>\r\nTo: ap@company.example\r\n";
  if (!message_id.empty()) raw += "Message-ID: " + message_id + "\r\n";
  return raw + "Subject: " + subject + "\r\n\r\nPlease see the attached invoice.\r\n";
}

// ---- a real Dovecot --------------------------------------------------------------------------

// One server for the suite; each test works in a mailbox of its own.
class ImapSourceDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving here keeps server_ null, and SetUp reads that null as the signal to skip each test.
    if (!DovecotServer::available()) return;
    ca_ = new TestCertificateAuthority();
    DovecotOptions options;
    // Quote, backslash and an 8-bit letter: the password has to travel as an escaped quoted
    // string or a literal to get through.
    options.password = "pa\"ss\\w\xC3\xB6rd 1";
    CertFiles cert = ca_->issue_server({"localhost", "127.0.0.1"});
    options.cert_file = cert.cert_file;
    options.key_file = cert.key_file;
    server_ = new DovecotServer(options);
  }
  static void TearDownTestSuite() {
    // The statics are reset after the deletes, so the null test in SetUp holds again if the suite
    // is set up another time in the same process.
    delete server_;
    delete ca_;
    server_ = nullptr;
    ca_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "dovecot-imapd is not installed";
    // An empty optional means the variable was not set at all. TearDown has to tell that apart
    // from an empty value, since one is put back by unsetting and the other by setting.
    previous_bundle_ = util::get_env("ORVANE_CA_BUNDLE");
    util::set_env("ORVANE_CA_BUNDLE", ca_->ca_file().string());
  }
  void TearDown() override {
    if (previous_bundle_) {
      util::set_env("ORVANE_CA_BUNDLE", *previous_bundle_);
    } else {
      util::unset_env("ORVANE_CA_BUNDLE");
    }
  }

  // Over implicit TLS by "localhost", verified against the test CA.
  static ImapSource tls_source(const std::string& mailbox,
                               const std::string& password = server_->password()) {
    // The default password is read from server_ at each call, not when the class is defined, so
    // the helper works although server_ starts out null. The host is part of the cursor name: this
    // source and plain_source keep separate cursors even for the same mailbox.
    return ImapSource("localhost", server_->user(), password, server_->imaps_port(), mailbox, true);
  }
  static ImapSource plain_source(const std::string& mailbox) {
    return ImapSource("127.0.0.1", server_->user(), server_->password(), server_->imap_port(),
                      mailbox, false);
  }

  // Shared by the suite and owned through raw pointers: created in SetUpTestSuite and deleted in
  // TearDownTestSuite. A test must not delete or replace them.
  static TestCertificateAuthority* ca_;
  static DovecotServer* server_;
  std::optional<std::string> previous_bundle_;
  // A new directory for each test, because gtest builds a new fixture object per test. A seen.json
  // from one test is thus not found by the next.
  TempDir dir_;
};

TestCertificateAuthority* ImapSourceDovecot::ca_ = nullptr;
DovecotServer* ImapSourceDovecot::server_ = nullptr;

TEST_F(ImapSourceDovecot, FirstPollMarksTheStartThenTakesTheOldestFiftyAndTellsWhatWaits) {
  // Dovecot numbers a new mailbox from UID 1, so these become UIDs 1 to 120 and the subject
  // numbers match the UIDs. The arithmetic below depends on this mailbox being used by no other
  // test.
  for (int i = 1; i <= 120; ++i)
    server_->deliver(
        message("old " + std::to_string(i), "<old" + std::to_string(i) + "@vendor.example>"),
        "Big");
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource source = tls_source("Big");
  const std::string cursor = "imap:localhost:" + server_->user() + ":Big";
  ASSERT_EQ(source.cursor_name(), cursor);

  // With no cursor stored, the poll returns no mail and records the highest UID, 120, as the place
  // where "new" begins.
  EXPECT_TRUE(source.poll(seen).empty());
  EXPECT_EQ(seen.cursor(cursor), "120");

  std::vector<std::string> raws;
  // Sixty new messages against fifty per poll: UIDs 121 to 170 come now, and the remaining ten are
  // reported by waiting().
  for (int i = 121; i <= 180; ++i) {
    raws.push_back(
        message("new " + std::to_string(i), "<new" + std::to_string(i) + "@vendor.example>"));
    server_->deliver(raws.back(), "Big");
  }
  auto mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 50u);
  EXPECT_EQ(source.waiting(), 10u);
  for (std::size_t i = 0; i < mail.size(); ++i) {
    // The result is in UID order, oldest first, so index 0 is UID 121 and index 49 is UID 170.
    // Taking the newest first would let the cursor jump over mail still waiting.
    const int uid = 121 + static_cast<int>(i);
    EXPECT_EQ(mail[i].key, cursor + ":" + std::to_string(uid) + ":<new" + std::to_string(uid) +
                               "@vendor.example>");
    EXPECT_EQ(mail[i].raw, raws[uid - 121]);  // exact bytes
    EXPECT_EQ(mail[i].subject, "new " + std::to_string(uid));
    EXPECT_EQ(mail[i].cursor_value, std::to_string(uid));
  }
  // The poll moves nothing: the pass stores each message's cursor once it handled it.
  EXPECT_EQ(seen.cursor(cursor), "120");
  EXPECT_TRUE(seen.ids().empty()) << "the watch pass adds keys, not the source";
  // Plays the part of the watch pass: it records each key and moves the cursor to that message's
  // own value, ending at 170. The next poll therefore starts at 171.
  for (const auto& m : mail) seen.mark_done(m.key, m.cursor_name, m.cursor_value);
  mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 10u);
  EXPECT_EQ(mail.front().cursor_value, "171");
  EXPECT_EQ(source.waiting(), 0u);

  // Read-only: fetching marked nothing as read.
  auto flags = server_->flags("Big");
  // 120 old messages plus 60 new ones. The count makes sure the loop below looks at the whole
  // mailbox and does not pass on an empty answer.
  ASSERT_EQ(flags.size(), 180u);
  for (const auto& [uid, text] : flags)
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\\Seen"))) << "UID " << uid;
}

// Watching starts at an empty mailbox: its very start is where "new" begins, so the first
// message to arrive is checked (it must not become the next poll's starting point instead).
TEST_F(ImapSourceDovecot, TheFirstMessageIntoAnEmptyMailboxIsChecked) {
  // Creates the mailbox without a message, so the poll can open it and still find nothing in it.
  server_->session({"CREATE Empty"});
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource source = plain_source("Empty");
  EXPECT_TRUE(source.poll(seen).empty());
  // The cursor is "0", not an empty string. An empty cursor would make the next poll a first poll
  // again, and the message delivered below would become the starting point without being checked.
  EXPECT_EQ(seen.cursor(source.cursor_name()), "0");

  server_->deliver(message("first ever", "<first@vendor.example>"), "Empty");
  const auto mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].subject, "first ever");
  EXPECT_EQ(mail[0].cursor_value, "1");
}

// The poll also tells of each new message as its bytes come in, so its check can start while
// the rest is read: under the very key and with the very bytes the poll then hands over, and
// never of a message already handled.
TEST_F(ImapSourceDovecot, KeysFallBackToTheUidAndKnownKeysAreSkipped) {
  // Takes UID 1 and becomes the starting point, so the three messages delivered later are UIDs 2,
  // 3 and 4.
  server_->deliver(message("before watching", "<before@vendor.example>"), "Keys");
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource source = plain_source("Keys");
  ASSERT_TRUE(source.poll(seen).empty());
  const std::string name = source.cursor_name();

  server_->deliver(message("no id"), "Keys");                                // UID 2
  server_->deliver(message("checked", "<checked@vendor.example>"), "Keys");  // UID 3
  server_->deliver(message("fresh", "<fresh@vendor.example>"), "Keys");      // UID 4
  // Marks UID 3 as handled by its full key while the cursor still stands at 1, so the search finds
  // the message again and the key is what stops a second check.
  seen.add(name + ":3:<checked@vendor.example>");

  // The callback gets a string_view, which owns no bytes, so the content is copied into a string
  // before it is kept.
  std::vector<std::pair<std::string, std::string>> told;
  auto mail = source.poll(seen, [&](const std::string& key, std::string_view raw) {
    told.emplace_back(key, std::string(raw));
  });
  ASSERT_EQ(mail.size(), 3u);
  // Two calls for three results: UID 3 is left out because its key is known. The pairs must equal
  // the returned key and raw, since a check started early is matched to its message by them.
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{mail[0].key, mail[0].raw},
                                                                    {mail[2].key, mail[2].raw}}));
  // The first 2 is the UID; the second stands in for the Message-ID that this message lacks.
  EXPECT_EQ(mail[0].key, name + ":2:2");
  // The known message is still returned, without its bytes, so that its cursor value of 3 can be
  // stored in order between 2 and 4.
  EXPECT_TRUE(mail[1].already_handled) << "a known key only moves the cursor";
  EXPECT_TRUE(mail[1].raw.empty());
  EXPECT_EQ(mail[2].key, name + ":4:<fresh@vendor.example>");
  EXPECT_EQ(mail[2].cursor_value, "4");
}

TEST_F(ImapSourceDovecot, TheSentFolderIsFoundByItsMarkAndKeepsItsOwnCursor) {
  server_->deliver(message("sent before", "<before@company.example>"), "Sent");
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource source = plain_source("INBOX");
  // From here on the folder is looked up by its special-use mark, and the mark takes the place of
  // the mailbox name in the cursor name. INBOX, given to the constructor, is no longer the folder
  // polled.
  source.use_special_use("\\Sent");
  const std::string name = "imap:127.0.0.1:" + server_->user() + ":\\Sent";
  ASSERT_EQ(source.cursor_name(), name);

  EXPECT_TRUE(source.poll(seen).empty());
  EXPECT_EQ(seen.cursor(name), "1");
  EXPECT_EQ(seen.cursor(plain_source("INBOX").cursor_name()), "") << "the inbox is not touched";

  server_->deliver(message("sent later", "<later@company.example>"), "Sent");
  const auto mail = source.poll(seen);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].key, name + ":2:<later@company.example>");
  EXPECT_EQ(mail[0].subject, "sent later");
  EXPECT_THAT(server_->flags("Sent")[2], ::testing::Not(HasSubstr("\\Seen"))) << "read-only";

  // No folder carries this mark. The poll has to throw its own error type and not fall back to
  // INBOX, which would check the wrong mail.
  ImapSource unmarked = plain_source("INBOX");
  unmarked.use_special_use("\\Archive");
  EXPECT_THROW(unmarked.poll(seen), ImapNoSpecialUse);
}

std::vector<std::string> pass_over(ImapSource& source, SeenStore& seen);

// A real mailbox rebuilt between passes (its UID list and indexes gone: a new UIDVALIDITY, the
// messages numbered afresh) with new mail in it each time: the new mail is checked, the mail
// from before watching began is not.
TEST_F(ImapSourceDovecot, ARebuiltMailboxStillHasItsNewMailChecked) {
  const std::string box = "Rebuilt";
  server_->deliver(message("before watching", "<before@vendor.example>"), box);
  server_->backdate(std::chrono::hours(48), box);
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource first = tls_source(box);
  EXPECT_TRUE(pass_over(first, seen).empty());
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const std::string subject = "arrived in pass " + std::to_string(pass);
    server_->deliver(message(subject, "<p" + std::to_string(pass) + "@vendor.example>"), box);
    server_->rebuild_uids(box);
    ImapSource src = tls_source(box);
    const auto subjects = pass_over(src, seen);
    EXPECT_THAT(subjects, ::testing::Contains(subject));
    EXPECT_THAT(subjects, ::testing::Not(::testing::Contains("before watching")));
    EXPECT_THAT(src.notice(), HasSubstr("that arrived since its last check"));
  }
}

TEST_F(ImapSourceDovecot, RefusalsRaiseClearErrors) {
  SeenStore seen(dir_.path() / "seen.json");
  // Puts a known entry in the store, so the file has content whose bytes can be compared after the
  // failed polls.
  seen.set_cursor("other", "7");
  const std::string before = util::read_file(seen.path());

  ImapSource wrong_password = tls_source("INBOX", "not the password");
  try {
    wrong_password.poll(seen);
    FAIL() << "a refused login must raise";
  } catch (const ImapLoginRefused& e) {
    EXPECT_THAT(e.what(), HasSubstr("AUTHENTICATIONFAILED"));
    EXPECT_EQ(e.response_code, "AUTHENTICATIONFAILED") << "the code is read from Dovecot's answer";
    // The alert tells the user to reconnect an expired login. A refusal for wrong credentials
    // gives nullopt, so it is not reported under that heading.
    EXPECT_EQ(classify_source_error(e), std::nullopt) << "a wrong password is no expired login";
  }

  ImapSource missing = tls_source("No Such Folder");
  try {
    missing.poll(seen);
    FAIL() << "a missing mailbox must raise";
  } catch (const ImapError& e) {
    EXPECT_STREQ(e.what(), "IMAP could not open No Such Folder");
  }
  // Neither failure may touch the store: no starting point is recorded for a mailbox that was not
  // opened, or its first real poll would begin from a wrong place.
  EXPECT_EQ(util::read_file(seen.path()), before);
}

TEST_F(ImapSourceDovecot, TlsTrustsOnlyTheConfiguredBundle) {
  server_->deliver(message("trusted"), "Tls");
  SeenStore seen(dir_.path() / "seen.json");
  ImapSource source = tls_source("Tls");
  // This first poll succeeds with the test CA in the environment, which shows that the refusal
  // below comes from the changed bundle and not from the server or the account.
  EXPECT_TRUE(source.poll(seen).empty());
  EXPECT_EQ(seen.cursor(source.cursor_name()), "1");

  // The shipped bundle does not know the private test CA.
  util::unset_env("ORVANE_CA_BUNDLE");
  // The same source object is polled again, so the bundle must be looked up again when it
  // connects, not fixed when the source was built. TearDown restores the variable afterwards, also
  // when this test fails.
  try {
    source.poll(seen);
    FAIL() << "an untrusted certificate must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("not trusted"));
  }
}

class ImapSourceScripted : public ::testing::Test {
 protected:
  ImapSource source(ImapLimits limits = {}) {
    // Each call makes a new source on the same script and store, so whatever carries over between
    // two calls of source() is not held in the source object.
    return ImapSource("mail.example", "ap@company.example", "secret", 993, "INBOX", true, nullptr,
                      scripted(script_), limits);
  }
  const std::string name_ = "imap:mail.example:ap@company.example:INBOX";
  // Tests reset it with "*script_ = Script{}", which changes the shared object in place. Giving
  // the pointer a new object would leave factories already made with the old one.
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  // Declared before seen_, whose initializer uses the path, and so also destroyed after it.
  TempDir dir_;
  SeenStore seen_{dir_.path() / "seen.json"};
};

TEST_F(ImapSourceScripted, TopMessageRemovedLeavesTheCursorAndLaterMailIsFound) {
  seen_.set_cursor(name_, "120");
  // "121:*" also matches the highest UID when it lies below 121.
  script_->replies = {LOGIN_OK, EXAMINE_OK, "* SEARCH 118\r\nTAG OK Search completed\r\n",
                      LOGOUT_OK};
  // The server answers 118, which is not above 120, so the source has to drop it. The command list
  // shows that no fetch followed.
  EXPECT_TRUE(source().poll(seen_).empty());
  EXPECT_THAT(script_->commands, ElementsAre("LOGIN \"ap@company.example\" \"secret\"",
                                             "EXAMINE \"INBOX\"", "UID SEARCH 121:*", "LOGOUT"));
  EXPECT_EQ(seen_.cursor(name_), "120");
  EXPECT_TRUE(script_->closed);

  const std::string raw = message("after the removal", "<m121@vendor.example>");
  *script_ = Script{};
  // Its size comes with the one answer for all new mail, so it is fetched whole at once.
  script_->replies = {LOGIN_OK,
                      EXAMINE_OK,
                      "* SEARCH 121\r\nTAG OK Search completed\r\n",
                      sizes_reply({{121, raw.size()}}),
                      fetch_reply(121, raw),
                      LOGOUT_OK};
  auto mail = source().poll(seen_);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].key, name_ + ":121:<m121@vendor.example>");
  EXPECT_EQ(mail[0].raw, raw);
  EXPECT_EQ(script_->commands[2], "UID SEARCH 121:*");
  // Sizes are asked for first, so the source knows how many bytes to expect before it requests a
  // body.
  EXPECT_EQ(script_->commands[3], "UID FETCH 121 (RFC822.SIZE)");
  EXPECT_EQ(script_->commands[4], "UID FETCH 121 RFC822");
  EXPECT_EQ(mail[0].cursor_value, "121");
}

TEST_F(ImapSourceScripted, TextCursorSearchesAllAndComparesAsText) {
  // A cursor that is not a number gives no lower bound for a UID range, so the source searches for
  // everything and filters the result itself.
  seen_.set_cursor(name_, "abc");
  script_->replies = {LOGIN_OK, EXAMINE_OK, "* SEARCH 5 6\r\nTAG OK Search completed\r\n",
                      LOGOUT_OK};
  EXPECT_TRUE(source().poll(seen_).empty());  // "5" and "6" sort before "abc" as text
  EXPECT_EQ(script_->commands.at(2), "UID SEARCH ALL");
  EXPECT_EQ(script_->commands.at(3), "LOGOUT");
}

TEST_F(ImapSourceScripted, NothingIsSkippedSilently) {
  // A refused search is an error, never "nothing new".
  seen_.set_cursor(name_, "10");
  script_->replies = {LOGIN_OK, EXAMINE_OK, "TAG NO Search failed\r\n", LOGOUT_OK};
  EXPECT_THROW(source().poll(seen_), ImapError);
  EXPECT_EQ(seen_.cursor(name_), "10");

  // A message the server will not hand over waits (with all after it) and is tried again; after
  // the last try it comes back marked not checked, with what its header says.
  const std::string eleven = message("eleven", "<m11@vendor.example>");
  const std::string twelve = message("twelve");
  // A new source is built on every round, so the number of failed tries has to survive outside
  // that object for the last round to act differently.
  for (int attempt = 1; attempt <= ImapSource::MAX_FETCH_TRIES; ++attempt) {
    SCOPED_TRACE(attempt);
    *script_ = Script{};
    // In order after the search: sizes refused, header of 11, body of 11 refused, a second search
    // that tells "refused" from "deleted", then header and body of 12. One refused message does
    // not stop the source from reading the next.
    script_->replies = {LOGIN_OK,
                        EXAMINE_OK,
                        "* SEARCH 11 12\r\nTAG OK Search completed\r\n",
                        SIZES_REFUSED,
                        peek_reply(11, eleven),
                        "TAG NO Message unavailable\r\n",
                        "* SEARCH 11\r\nTAG OK Search completed\r\n",  // still there
                        peek_reply(12, twelve),
                        fetch_reply(12, twelve),
                        LOGOUT_OK};
    ImapSource src = source();
    auto mail = src.poll(seen_);
    if (attempt < ImapSource::MAX_FETCH_TRIES) {
      EXPECT_TRUE(mail.empty());
      // Message 12 was fetched without trouble but waits behind 11. Returning it would let the
      // caller move the cursor to 12 and lose 11.
      EXPECT_EQ(src.waiting(), 2u);
      continue;
    }
    // On the last try 11 is given up and comes back with a reason, which frees the cursor to move
    // and lets 12 through in the same poll.
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].not_checked, "the mail server did not hand it over in 3 tries");
    EXPECT_EQ(mail[0].subject, "eleven");
    EXPECT_EQ(mail[0].cursor_value, "11");
    EXPECT_EQ(mail[1].key, name_ + ":12:12");
  }

  // A message deleted between the search and the fetch is gone: nothing to check or report.
  *script_ = Script{};
  // The fetch succeeds without an item, and the second search no longer lists 13, so the message
  // is gone and not merely refused.
  script_->replies = {LOGIN_OK,
                      EXAMINE_OK,
                      "* SEARCH 13\r\nTAG OK Search completed\r\n",
                      SIZES_REFUSED,
                      "TAG OK Fetch completed\r\n",
                      "* SEARCH\r\nTAG OK Search completed\r\n",
                      LOGOUT_OK};
  auto gone = source().poll(seen_);
  // A deleted message still yields an entry, marked as handled, so that its cursor value can be
  // stored and 13 is not searched for again.
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].already_handled);
  EXPECT_EQ(gone[0].cursor_value, "13");
}

TEST_F(ImapSourceScripted, AMessageOverTheCapIsNamedNotFetched) {
  seen_.set_cursor(name_, "10");
  const std::string big = "From: Big Sender <big@vendor.example>\r\nSubject: Scans\r\n\r\n";
  script_->replies = {LOGIN_OK,
                      EXAMINE_OK,
                      "* SEARCH 11\r\nTAG OK Search completed\r\n",
                      sizes_reply({{11, 60u * 1024 * 1024}}),
                      peek_reply(11, big, 60u * 1024 * 1024),
                      LOGOUT_OK};
  auto mail = source().poll(seen_);
  ASSERT_EQ(mail.size(), 1u);
  // Megabytes are counted as 1024 * 1024 bytes: the announced 62,914,560 bytes read as 60.0 MB.
  EXPECT_EQ(mail[0].not_checked, "too large to check (60.0 MB, over the 50.0 MB limit)");
  EXPECT_EQ(mail[0].sender, "Big Sender <big@vendor.example>");
  EXPECT_EQ(mail[0].subject, "Scans");
  EXPECT_EQ(mail[0].size, "60.0 MB");
  // The header is still fetched for the oversized message, since sender and subject let the user
  // find it by hand. PEEK keeps the server from marking it as read.
  EXPECT_EQ(script_->commands.at(4), "UID FETCH 11 (RFC822.SIZE BODY.PEEK[HEADER])");
  EXPECT_EQ(script_->commands.at(5), "LOGOUT") << "the message itself was not fetched";
}

// Answers a real server never gives (oversized, cut off, out of order): each must fail the poll
// with the client's error, in bounded memory, without a LOGOUT on the broken session, and leave
// the store exactly as it was.
TEST_F(ImapSourceScripted, HostileAnswersFailThePollAndKeepTheStore) {
  seen_.set_cursor(name_, "10");
  const std::string before = util::read_file(seen_.path());
  ImapLimits limits;
  limits.max_line_bytes = 1024;
  for (const HostileConversation& c : hostile_conversations()) {
    SCOPED_TRACE(c.what);
    *script_ = Script{};
    script_->replies = c.replies;
    try {
      const auto mail = source(limits).poll(seen_);
      ADD_FAILURE() << "the poll must fail, it handed over " << mail.size();
    } catch (const ImapError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    EXPECT_TRUE(script_->closed);
    EXPECT_EQ(script_->commands.back(), c.broken_at) << "a broken connection gets no LOGOUT";
    EXPECT_EQ(util::read_file(seen_.path()), before);
  }
}

// The new messages whose sizes came back are fetched in one command; one the answer leaves out
// is asked for alone, and an answer far larger than the sizes asked for fails the poll.
TEST_F(ImapSourceScripted, NewMessagesComeInOneFetchBoundedByTheirSizes) {
  seen_.set_cursor(name_, "10");
  const std::string a = message("a", "<a@vendor.example>");
  const std::string b = message("b", "<b@vendor.example>");
  const std::string c = message("c", "<c@vendor.example>");
  // Unlike fetch_reply, this leaves out the tagged line, so several items can be joined into one
  // answer.
  const auto item = [](int uid, const std::string& raw) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " RFC822 {" +
           std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  };
  script_->replies = {LOGIN_OK, EXAMINE_OK, "* SEARCH 11 12 13\r\nTAG OK Search completed\r\n",
                      sizes_reply({{11, a.size()}, {12, b.size()}, {13, c.size()}}),
                      // 12 is missing; 13 names its UID after the literal, as a server may.
                      item(11, a) + "* 3 FETCH (RFC822 {" + std::to_string(c.size()) + "}\r\n" + c +
                          " UID 13)\r\nTAG OK Fetch completed\r\n",
                      fetch_reply(12, b), LOGOUT_OK};
  // The missing message 12 is fetched after 13 has arrived, yet the result is in UID order.
  // Handing over 13 first would let the cursor pass 12.
  auto mail = source().poll(seen_);
  ASSERT_EQ(mail.size(), 3u);
  EXPECT_EQ(mail[0].raw, a);
  EXPECT_EQ(mail[1].raw, b);
  EXPECT_EQ(mail[2].raw, c);
  EXPECT_EQ(mail[2].key, name_ + ":13:<c@vendor.example>");
  EXPECT_EQ(script_->commands.at(4), "UID FETCH 11,12,13 RFC822");
  EXPECT_EQ(script_->commands.at(5), "UID FETCH 12 RFC822");

  const std::string before = util::read_file(seen_.path());
  *script_ = Script{};
  // 200,000 bytes lie far below the 50 MB limit, so this answer can be refused only by comparing
  // it with the 100 bytes announced for the message.
  const std::string huge(200000, 'x');
  script_->replies = {LOGIN_OK, EXAMINE_OK, "* SEARCH 11\r\nTAG OK Search completed\r\n",
                      sizes_reply({{11, 100}}), item(11, huge) + "TAG OK Fetch completed\r\n"};
  try {
    source().poll(seen_);
    ADD_FAILURE() << "the poll must fail";
  } catch (const ImapError& e) {
    EXPECT_THAT(e.what(), HasSubstr("more bytes than the messages it was asked for hold"));
  }
  EXPECT_EQ(util::read_file(seen_.path()), before);
}

// A kept connection serves the next poll without a new login; one the server closed while it
// was idle is replaced at once; a changed password never reuses the old session.
TEST_F(ImapSourceScripted, AKeptConnectionServesTheNextPollOrIsReplaced) {
  // Counts calls of the factory, which shows a reused connection directly: a poll that reuses one
  // leaves the number as it was.
  int connections = 0;
  const util::StreamFactory counting = [&](const util::StreamOptions&) {
    ++connections;
    return std::make_unique<ScriptedStream>(script_);
  };
  // Returns a new source for each poll, so the kept connection has to outlive the source that
  // opened it and be found again by the next one.
  const auto kept = [&](const std::string& password) {
    ImapSource source("mail.example", "kept@company.example", password, 993, "INBOX", true, nullptr,
                      counting);
    source.keep_connection();
    return source;
  };
  const std::string name = "imap:mail.example:kept@company.example:INBOX";
  seen_.set_cursor(name, "10");
  const std::string none = "* SEARCH\r\nTAG OK Search completed\r\n";
  // One list serves all three connections. Commands 1 to 3 belong to the first poll and 4 to 5 to
  // the second. Command 6 gets the BYE, and the same poll goes on with 7 to 9 on a new connection.
  // Command 10 ends that session, and 11 to 13 log in with the other password.
  script_->replies = {LOGIN_OK,
                      EXAMINE_OK,
                      none,
                      EXAMINE_OK,
                      none,                           // the second poll, on the same connection
                      "* BYE Idle for too long\r\n",  // the third: the server has hung up
                      LOGIN_OK,
                      EXAMINE_OK,
                      none,
                      LOGOUT_OK,  // the fourth, with another password: the old session ends
                      LOGIN_OK,
                      EXAMINE_OK,
                      none};
  for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(kept("secret").poll(seen_).empty()) << poll;
  // Three polls with two connections: the second poll reuses the first, and the third replaces it
  // without reporting an error.
  EXPECT_EQ(connections, 2);
  EXPECT_TRUE(kept("changed").poll(seen_).empty());
  EXPECT_EQ(connections, 3);
  EXPECT_THAT(
      script_->commands,
      ElementsAre("LOGIN \"kept@company.example\" \"secret\"", "EXAMINE \"INBOX\"",
                  "UID SEARCH 11:*", "EXAMINE \"INBOX\"", "UID SEARCH 11:*", "EXAMINE \"INBOX\"",
                  "LOGIN \"kept@company.example\" \"secret\"", "EXAMINE \"INBOX\"",
                  "UID SEARCH 11:*", "LOGOUT", "LOGIN \"kept@company.example\" \"changed\"",
                  "EXAMINE \"INBOX\"", "UID SEARCH 11:*"));
}

// The inbox and the Sent folder of one account take turns on one kept session: one LOGIN for
// both, each opening its own mailbox, and a clean refusal (no mailbox marked \Sent) keeps the
// session for the next poll.
TEST_F(ImapSourceScripted, TheMailboxesOfOneAccountShareOneKeptSession) {
  int connections = 0;
  const util::StreamFactory counting = [&](const util::StreamOptions&) {
    ++connections;
    return std::make_unique<ScriptedStream>(script_);
  };
  const auto kept = [&](bool sent) {
    ImapSource source("mail.example", "shared@company.example", "secret", 993, "INBOX", true,
                      nullptr, counting);
    if (sent) source.use_special_use("\\Sent");
    source.keep_connection();
    return source;
  };
  const std::string inbox = "imap:mail.example:shared@company.example:INBOX";
  const std::string sent = "imap:mail.example:shared@company.example:\\Sent";
  seen_.set_cursor(inbox, "10");
  seen_.set_cursor(sent, "20");
  const std::string none = "* SEARCH\r\nTAG OK Search completed\r\n";
  const std::string marked =
      "* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \".\" "
      "\"Sent Items\"\r\nTAG OK List completed\r\n";
  const std::string unmarked = "* LIST (\\HasNoChildren) \".\" INBOX\r\nTAG OK List completed\r\n";
  // The inbox; the Sent folder; the inbox again; no Sent folder any more (asked in both forms);
  // and the inbox once more.
  script_->replies = {LOGIN_OK,   EXAMINE_OK, none,
                      marked,     EXAMINE_OK, none,
                      EXAMINE_OK, none,       "TAG BAD RETURN not supported\r\n",
                      unmarked,   EXAMINE_OK, none};
  EXPECT_TRUE(kept(false).poll(seen_).empty());
  EXPECT_TRUE(kept(true).poll(seen_).empty());
  EXPECT_TRUE(kept(false).poll(seen_).empty());
  EXPECT_THROW(kept(true).poll(seen_), ImapNoSpecialUse);
  EXPECT_TRUE(kept(false).poll(seen_).empty());
  EXPECT_EQ(connections, 1);
  EXPECT_THAT(script_->commands,
              ElementsAre("LOGIN \"shared@company.example\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID SEARCH 11:*", "LIST \"\" \"*\" RETURN (SPECIAL-USE)",
                          "EXAMINE \"Sent Items\"", "UID SEARCH 21:*", "EXAMINE \"INBOX\"",
                          "UID SEARCH 11:*", "LIST \"\" \"*\" RETURN (SPECIAL-USE)",
                          "LIST \"\" \"*\"", "EXAMINE \"INBOX\"", "UID SEARCH 11:*"));
  EXPECT_FALSE(script_->closed);
}

TEST_F(ImapSourceScripted, HandedInConnectionIsUsedAsItComes) {
  script_->replies = {EXAMINE_OK, "* SEARCH 4\r\nTAG OK Search completed\r\n", SIZES_REFUSED};
  // (first poll: only the starting point)
  auto client = std::make_shared<ImapClient>(std::make_unique<ScriptedStream>(script_));
  ImapSource source("mail.example", "ap@company.example", "", 993, "INBOX", true, client);
  EXPECT_TRUE(source.poll(seen_).empty());
  // (and, refused here, when the newest message came: what was there before watching began)
  EXPECT_THAT(script_->commands,
              ElementsAre("EXAMINE \"INBOX\"", "UID SEARCH ALL",
                          "UID FETCH 4 (INTERNALDATE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"));
  EXPECT_FALSE(script_->closed);
  EXPECT_EQ(seen_.cursor(name_), "4");
}

// ---- a mailbox that is rebuilt on every connection -------------------------------------------

// A small IMAP server in memory over a mailbox whose UIDVALIDITY changes, and whose messages are
// numbered afresh, on every connection: a server that rebuilds the mailbox before every pass.
// It answers the commands the source sends, from what the mailbox holds.
struct LiveMailbox {
  struct Message {
    std::string raw;
    long long arrived = 0;  // INTERNALDATE, Unix seconds
  };
  std::vector<Message> messages;
  int connections = 0;
  std::vector<std::string> commands;
  bool rebuild = true;  // false: one numbering, one UIDVALIDITY, as a mailbox usually is
};

class LiveMailboxStream final : public util::Stream {
 public:
  explicit LiveMailboxStream(std::shared_ptr<LiveMailbox> box) : box_(std::move(box)) {
    ++box_->connections;
    base_ = box_->rebuild ? 1 + 1000 * box_->connections : 1;  // the first UID of this numbering
    out_ = "* OK live mailbox ready\r\n";
  }
  std::string read_line(std::size_t) override {
    const auto eol = out_.find("\r\n");
    if (eol == std::string::npos) throw util::StreamError("the live mailbox closed the connection");
    std::string line = out_.substr(0, eol);
    out_.erase(0, eol + 2);
    return line;
  }
  std::string read_exact(std::size_t n) override {
    if (out_.size() < n) throw util::StreamError("the live mailbox closed the connection");
    std::string bytes = out_.substr(0, n);
    out_.erase(0, n);
    return bytes;
  }
  void write_all(std::string_view data) override {
    pending_ += data;
    for (auto eol = pending_.find("\r\n"); eol != std::string::npos; eol = pending_.find("\r\n")) {
      const std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 2);
      const auto space = line.find(' ');
      answer(line.substr(0, space), line.substr(space + 1));
    }
  }
  void start_tls() override { throw util::StreamError("not offered"); }
  bool is_tls() const override { return false; }
  void close() override {}

 private:
  std::size_t uid_of(std::size_t index) const { return base_ + index; }
  static std::string date_of(long long seconds) {
    const std::string date = imap::search_date(seconds);  // "3-Jan-2027"
    char clock[16];
    const long long in_day = ((seconds % 86400) + 86400) % 86400;
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", in_day / 3600, in_day / 60 % 60,
                  in_day % 60);
    return (date.find('-') == 1 ? " " : "") + date + " " + clock + " +0000";
  }
  // The messages a UID set ("1,5,7") names, by index.
  std::vector<std::size_t> indexes(const std::string& set) const {
    std::vector<std::size_t> out;
    std::stringstream parts(set);
    for (std::string part; std::getline(parts, part, ',');) {
      for (std::size_t i = 0; i < box_->messages.size(); ++i)
        if (std::to_string(uid_of(i)) == part) out.push_back(i);
    }
    return out;
  }
  void answer(const std::string& tag, const std::string& command) {
    box_->commands.push_back(command);
    std::string reply;
    const auto& messages = box_->messages;
    if (command.starts_with("EXAMINE")) {
      reply = "* " + std::to_string(messages.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
              std::to_string(100 + (box_->rebuild ? box_->connections : 0)) + "] UIDs valid\r\n";
    } else if (command.starts_with("UID SEARCH ")) {
      const std::string criteria = command.substr(11);
      std::string found;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        bool match = criteria == "ALL";
        if (criteria.starts_with("SINCE ")) {
          const auto day = imap::parse_internaldate(criteria.substr(6) + " 00:00:00 +0000");
          match = day && messages[i].arrived >= *day;
        } else if (criteria.ends_with(":*")) {
          match = uid_of(i) >= std::stoul(criteria) || i + 1 == messages.size();
        }
        if (match) found += " " + std::to_string(uid_of(i));
      }
      reply = "* SEARCH" + found + "\r\n";
    } else if (command.starts_with("UID FETCH ")) {
      const std::string rest = command.substr(10);
      const std::string set = rest.substr(0, rest.find(' '));
      const std::string items = rest.substr(rest.find(' ') + 1);
      for (std::size_t i : indexes(set)) {
        const std::string& raw = messages[i].raw;
        const std::string uid = std::to_string(uid_of(i));
        const std::string head = "* " + std::to_string(i + 1) + " FETCH (UID " + uid;
        if (items == "(RFC822.SIZE)") {
          reply += head + " RFC822.SIZE " + std::to_string(raw.size()) + ")\r\n";
        } else if (items == "RFC822") {
          reply += head + " RFC822 {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
        } else if (items.starts_with("(INTERNALDATE")) {
          std::string field;
          if (const auto at = raw.find("Message-ID: "); at != std::string::npos)
            field = raw.substr(at, raw.find("\r\n", at) + 2 - at);
          field += "\r\n";
          reply += head + " INTERNALDATE \"" + date_of(messages[i].arrived) +
                   "\" BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(field.size()) +
                   "}\r\n" + field + ")\r\n";
        }
      }
    } else if (command.starts_with("LOGOUT")) {
      reply = "* BYE bye\r\n";
    }
    out_ += reply + tag + " OK done\r\n";
  }

  std::shared_ptr<LiveMailbox> box_;
  std::size_t base_ = 1;
  std::string out_;
  std::string pending_;
};

// A pass as the watch makes it: everything handed over is handled and marked, in order.
std::vector<std::string> pass_over(ImapSource& source, SeenStore& seen) {
  std::vector<std::string> subjects;
  for (const FetchedMail& mail : source.poll(seen)) {
    EXPECT_TRUE(mail.not_checked.empty()) << mail.not_checked;
    if (!mail.already_handled) subjects.push_back(mail.subject);
    seen.mark_done(mail.key, mail.cursor_name, mail.cursor_value);
  }
  return subjects;
}

// Rebuilt before every pass (a new UIDVALIDITY and new UIDs each time): every message that came
// in since the last pass is checked, once, and the mail from before watching began never is.
// The server's clock runs an hour behind ours, so arrival times alone would not do.
TEST(ImapSourceRebuilt, EveryPassOnANewNumberingChecksWhatArrivedSinceTheLast) {
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  auto box = std::make_shared<LiveMailbox>();
  const long long now = util::to_unix_seconds(util::system_clock().now());
  for (int i = 0; i < 3; ++i)
    box->messages.push_back(
        {message("old " + std::to_string(i), "<old" + std::to_string(i) + "@vendor.example>"),
         now - 3 * 86400 + i});
  const auto factory = [box](const util::StreamOptions&) {
    return std::make_unique<LiveMailboxStream>(box);
  };
  const auto source = [&] {
    return ImapSource("mail.example", "ap@company.example", "secret", 993, "INBOX", true, nullptr,
                      factory);
  };
  ImapSource first = source();
  EXPECT_TRUE(pass_over(first, seen).empty()) << "the starting point checks nothing";

  std::vector<std::string> checked;
  for (int pass = 0; pass < 6; ++pass) {
    SCOPED_TRACE(pass);
    const std::string subject = "new " + std::to_string(pass);
    box->messages.push_back({message(subject, "<new" + std::to_string(pass) + "@vendor.example>"),
                             util::to_unix_seconds(util::system_clock().now()) - 3600});
    ImapSource src = source();
    const auto subjects = pass_over(src, seen);
    EXPECT_EQ(subjects, std::vector<std::string>{subject});
    EXPECT_THAT(src.notice(), HasSubstr("was rebuilt or restored"));
    EXPECT_THAT(src.notice(), HasSubstr("Orvane checks the 1 message that arrived since"));
    checked.insert(checked.end(), subjects.begin(), subjects.end());
  }
  EXPECT_EQ(checked.size(), 6u);
  EXPECT_EQ(box->connections, 7);
}

// The store is damaged while ten new messages wait unpolled: whether its previous copy is left
// or nothing is, every one of them is checked, and the mail from before watching is not.
TEST(ImapSourceLostStore, UnpolledMailIsCheckedAfterTheStoreIsDamaged) {
  for (const bool previous_copy : {true, false}) {
    SCOPED_TRACE(previous_copy ? "its previous copy is left" : "nothing is left");
    TempDir dir;
    const std::filesystem::path file = dir.path() / "seen.json";
    auto box = std::make_shared<LiveMailbox>();
    box->rebuild = false;
    const long long now = util::to_unix_seconds(util::system_clock().now());
    for (int i = 0; i < 3; ++i)
      box->messages.push_back({message("old " + std::to_string(i)), now - 3 * 86400});
    const auto source = [box] {
      return ImapSource(
          "mail.example", "ap@company.example", "secret", 993, "INBOX", true, nullptr,
          [box](const util::StreamOptions&) { return std::make_unique<LiveMailboxStream>(box); });
    };
    {
      SeenStore seen(file);
      ImapSource first = source();
      EXPECT_TRUE(pass_over(first, seen).empty());
      box->messages.push_back({message("checked", "<checked@vendor.example>"), now - 60});
      ImapSource second = source();
      EXPECT_EQ(pass_over(second, seen), std::vector<std::string>{"checked"});
    }
    std::set<std::string> waiting;
    for (int i = 0; i < 10; ++i) {
      const std::string subject = "unpolled " + std::to_string(i);
      box->messages.push_back(
          {message(subject, "<u" + std::to_string(i) + "@vendor.example>"), now - 30});
      waiting.insert(subject);
    }
    if (!previous_copy) std::filesystem::remove(file.string() + ".previous");
    util::write_file_atomic(file, "{\"cursors\": {\"imap:");
    SeenStore seen(file);
    ASSERT_FALSE(seen.damaged_copy().empty());
    ImapSource after = source();
    const auto subjects = pass_over(after, seen);
    // The one checked in the last pass may be checked again (nothing left proves it was): that
    // is noise, never a loss.
    std::set<std::string> unchecked = waiting;
    for (const std::string& subject : subjects) {
      EXPECT_FALSE(subject.starts_with("old")) << subject;
      unchecked.erase(subject);
    }
    EXPECT_TRUE(unchecked.empty());
    EXPECT_LE(subjects.size(), 11u);
    if (!previous_copy) {
      EXPECT_THAT(after.notice(), HasSubstr("was lost. Orvane checks the 11"));
      EXPECT_THAT(after.notice(), HasSubstr("any mail from before then that had not been checked"));
    }
  }
}

// A store that holds no time to check from (written before it kept one) says plainly that the
// mail already in the rebuilt mailbox was not checked.
TEST(ImapSourceRebuilt, WithoutATimeToCheckFromItSaysWhatWasNotChecked) {
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  auto box = std::make_shared<LiveMailbox>();
  box->messages.push_back({message("waiting", "<w@vendor.example>"), 1});
  const std::string name = "imap:mail.example:ap@company.example:INBOX";
  seen.set_cursor(name, "5");
  seen.set_cursor(name + ":uidvalidity", "1");
  ImapSource src(
      "mail.example", "ap@company.example", "secret", 993, "INBOX", true, nullptr,
      [box](const util::StreamOptions&) { return std::make_unique<LiveMailboxStream>(box); });
  EXPECT_TRUE(src.poll(seen).empty());
  EXPECT_THAT(src.notice(), HasSubstr("none of the mail already in it was checked"));
  EXPECT_EQ(seen.cursor(name), "1001");
}

// ---- pieces ----------------------------------------------------------------------------------

TEST(ImapHelpers, UidComparison) {
  EXPECT_TRUE(imap::newer_than("121", "120"));
  EXPECT_TRUE(imap::newer_than("1000", "999"));   // by number, not text
  EXPECT_FALSE(imap::newer_than("0120", "120"));  // leading zeros do not count
  EXPECT_FALSE(imap::newer_than("99", "abc"));    // by text when the cursor is not a number
  EXPECT_EQ(imap::next_number("999"), "1000");
  EXPECT_EQ(imap::next_number("99999999999999999999"), "100000000000000000000");
}

// The notice is chosen by the error's type and the server's code, whatever the words say.
TEST(SourceHealth, OnlyExpiredLoginsBecomeTheNotice) {
  struct Case {
    // An exception_ptr keeps the full type of the error, so unrelated exception classes can share
    // one table.
    std::exception_ptr error;
    bool alert;
  };
  // Status 401, the codes EXPIRED and UNAUTHORIZED, invalid_grant and a refused token raise the
  // alert. Several of the false cases carry the same words in their text alone, which would
  // mislead a search through the message.
  const Case cases[] = {
      {std::make_exception_ptr(GraphHttpError("Graph HTTP 401", 401, "Unauthorized")), true},
      {std::make_exception_ptr(ImapLoginRefused("IMAP login failed: NO [EXPIRED] x", "EXPIRED")),
       true},
      {std::make_exception_ptr(ImapLoginRefused(
           "IMAP login failed: NO [UNAUTHORIZED] session expired", "UNAUTHORIZED")),
       true},
      {std::make_exception_ptr(oauth::OAuthError("invalid_grant", "refresh refused")), true},
      {std::make_exception_ptr(ImapTokenRejected("IMAP sign-in by token was refused: NO")), true},
      {std::make_exception_ptr(
           ImapLoginRefused("IMAP login failed: NO [AUTHENTICATIONFAILED] Authentication failed.",
                            "AUTHENTICATIONFAILED")),
       false},
      {std::make_exception_ptr(ImapLoginRefused("IMAP login failed: NO expired 401", "")), false},
      {std::make_exception_ptr(GraphHttpError("Graph HTTP 500", 500, "")), false},
      {std::make_exception_ptr(oauth::OAuthError("network", "401 unauthorized invalid_grant")),
       false},
      {std::make_exception_ptr(std::runtime_error("HTTP 401: unauthorized invalid_grant")), false},
      {std::make_exception_ptr(ImapError("IMAP connection failed while waiting for LOGIN: "
                                         "127.0.0.1:14012 closed the connection")),
       false},
  };
  for (const auto& c : cases) {
    try {
      // Caught by reference to the base class, so the object keeps its real type for the
      // classifier to inspect.
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      SCOPED_TRACE(error.what());
      auto alert = classify_source_error(error);
      // ASSERT stops here on a mismatch, before an empty optional could be dereferenced below.
      ASSERT_EQ(alert.has_value(), c.alert);
      if (c.alert) {
        EXPECT_EQ(
            *alert,
            (Alert{
                "alert", "Orvane: mailbox login expired",
                "Watch cannot see new mail until you reconnect this mailbox. Open Orvane and save "
                "setup again. Watch does not send."}));
      }
    }
  }
}

}  // namespace
}  // namespace orvane::agent
