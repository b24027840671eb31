// The IMAP watch source: one mailbox, read-only. The first poll only records where "new"
// begins (mail already there when watching started is never checked); later polls fetch the
// messages beyond the UID cursor, at most 50 (and 64 MB) per poll, in one command. Nothing is
// moved, deleted or flagged: the mailbox is opened with EXAMINE, so even fetching leaves \Seen
// alone.
//
// It speaks IMAP through ImapClient (imap_client.hpp) and applies the watch's rules: the
// cursor, UIDVALIDITY, the bounded backlog, recovery after a rebuilt mailbox or a lost store, and
// what is "not checked".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/oauth/token_source.hpp"
#include "agent/watch/fetched_mail.hpp"
#include "agent/watch/imap_client.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

// No mailbox carries the special-use attribute the source was told to read.
struct ImapNoSpecialUse : ImapError {
  using ImapError::ImapError;
};
class ImapSource {
 public:
  // Signs in with tokens from `tokens` (AUTHENTICATE) instead of LOGIN with the password.
  void use_token_source(std::shared_ptr<oauth::TokenSource> tokens) { tokens_ = std::move(tokens); }

  // One poll hands over at most this many messages, oldest first, so a pass stays short; a
  // larger backlog (a laptop asleep over a weekend) is caught up over the following passes.
  static constexpr std::size_t MAX_FETCH_PER_POLL = 50;
  // Nor more than this many bytes of messages (by the sizes the server gives), so a backlog of
  // large mail cannot fill memory; at least one message always comes.
  static constexpr std::size_t MAX_BYTES_PER_POLL = 64u * 1024 * 1024;
  // A message the server will not hand over is tried in this many passes, then reported.
  static constexpr int MAX_FETCH_TRIES = 3;
  // After a rebuild or a lost store, how long before the last proven check a message may have
  // come in and still be checked, unless its Message-ID was checked (the clocks may differ).
  static constexpr long long RECOVERY_MARGIN_SECONDS = 24 * 60 * 60;

  // Connects to nothing yet. A `client` handed in is used as it comes (already logged in):
  // the source neither logs it in nor out, nor closes it.
  ImapSource(std::string host, std::string user, std::string password, int port = 993,
             std::string mailbox = "INBOX", bool ssl = true,
             std::shared_ptr<ImapClient> client = nullptr,
             util::StreamFactory factory = util::real_stream_factory(), ImapLimits limits = {});

  // Keeps the logged-in connection after a poll for the next poll of the same server, user and
  // sign-in in this process, whatever its mailbox (within KEEP_IDLE of its last use and KEEP_AGE
  // of its login), instead of logging out: the inbox and the Sent folder of one pass then share
  // one login, and a watch pass every minute skips the connect, TLS handshake and login. A kept
  // connection the server has closed meanwhile is replaced by a new one at once; one that
  // refused a command cleanly stays kept.
  // A session signed in by token serves only the polls of the watch pass it signed in during
  // (begin_pass): each pass proves its token, so an expired or revoked sign-in is met (renewed,
  // or reported) in that very pass.
  void keep_connection(bool keep = true) { keep_ = keep; }
  // Marks the start of a watch pass (run_once calls it), for the sessions signed in by token.
  static void begin_pass();
  static constexpr std::chrono::minutes KEEP_IDLE{5};
  static constexpr std::chrono::minutes KEEP_AGE{30};

  // Reads the mailbox carrying this special-use attribute ("\\Sent") instead of the named one,
  // looked up with LIST on every poll; a poll throws ImapNoSpecialUse when no mailbox carries it.
  void use_special_use(std::string attribute) { special_use_ = std::move(attribute); }

  // "imap:" host ":" user ":" mailbox, or the special-use attribute in the mailbox's place (a
  // folder renamed by the user keeps its cursor).
  std::string cursor_name() const;

  // The oldest new messages, at most MAX_FETCH_PER_POLL, in UID order. Each carries the
  // cursor value the pass stores once it handled the message; the poll itself moves the cursor
  // only for a starting point (first poll, or a mailbox whose UIDVALIDITY changed). A message
  // over the size cap, or one the server would not hand over in MAX_FETCH_TRIES passes, comes
  // back marked not_checked. Throws on connection, TLS, login and protocol failures, and
  // "IMAP could not open <mailbox>" when the mailbox cannot be opened.
  // `arrived`, when given, is told about each message to check as its bytes come in.
  std::vector<FetchedMail> poll(SeenStore& seen, const MailArrival& arrived = nullptr);

  // New messages beyond this poll's batch, still waiting for a later pass.
  std::size_t waiting() const { return waiting_; }
  // A notice for the history from the last poll ("the mailbox was rebuilt"), or "".
  const std::string& notice() const { return notice_; }

 private:
  std::vector<FetchedMail> poll_with(ImapClient& client, SeenStore& seen,
                                     const MailArrival& arrived);
  std::string rebuilt_words() const;
  std::string lost_words() const;
  // The cursor at the newest message (a starting point); "0" in an empty mailbox, and also
  // when the search is refused and `must` is set.
  void start_at_top(ImapClient& client, SeenStore& seen, const std::string& name,
                    const std::string& validity, bool must);
  // Moves the time before which all mail is known to be handled ("<cursor name>:checked-to")
  // to the last search's, once `cursor` has reached the highest UID that search saw.
  void advance_checked_to(SeenStore& seen, const std::string& name, const std::string& cursor);
  // Records the highest UID this poll's search saw, and when.
  void record_search(SeenStore& seen, const std::string& name, const std::string& top,
                     long long now);
  // The UIDs of the messages that came in after `since` (Unix seconds), and of those a little
  // before it whose Message-ID the store does not hold, in UID order. `top` becomes the highest UID
  // the search saw.
  std::vector<std::string> arrived_since(ImapClient& client, const SeenStore& seen,
                                         const std::string& name, long long since,
                                         std::string& top);
  std::string pool_key() const;
  // What a kept session must have signed in with to serve this source (see keep_connection).
  std::string session_secret() const;

  std::string host_;
  std::string user_;
  std::string password_;
  std::shared_ptr<oauth::TokenSource> tokens_;
  int port_;
  std::string mailbox_;
  std::string special_use_;
  bool ssl_;
  std::shared_ptr<ImapClient> client_;
  util::StreamFactory factory_;
  ImapLimits limits_;
  std::size_t waiting_ = 0;
  std::string notice_;
  bool keep_ = false;
};
// UID arithmetic the source is built from, exposed for tests.
namespace imap {

// Whether `uid` lies beyond `cursor`: by number when both are digits, by text otherwise.
bool newer_than(std::string_view uid, std::string_view cursor);

// The decimal text one less than a digit string ("121" -> "120", "1000" -> "999"; "0" stays).
std::string previous_number(std::string_view digits);

// The decimal text one greater than a digit string ("120" -> "121", "999" -> "1000").
std::string next_number(std::string_view digits);

}  // namespace imap

}  // namespace orvane::agent
