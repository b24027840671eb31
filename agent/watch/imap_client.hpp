// An IMAP client: one connection, speaking just the commands the watch needs (LOGIN,
// AUTHENTICATE with an OAuth token, CAPABILITY, STARTTLS, LIST, EXAMINE, UID SEARCH, UID FETCH,
// LOGOUT) over util::Stream, with a time limit on every command and caps on line and message
// size, so neither a silent nor a hostile server can hold a watch pass or its memory. It knows
// the protocol, never the watch's rules: which messages are new, cursors and "not checked" are
// the mail source's (imap_source.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/util/tls_stream.hpp"
#include "agent/watch/error.hpp"

namespace orvane::agent {

// The server refused, broke the protocol, went quiet or sent more than we accept. The message
// is for the user and never holds the password.
struct ImapError : WatchError {
  using WatchError::WatchError;
};

// The server answered LOGIN with a tagged NO or BAD. `response_code` is the answer's bracketed
// code in upper case, without its arguments ("AUTHENTICATIONFAILED", "EXPIRED", "UNAVAILABLE":
// RFC 5530), empty when the server gave none; callers decide by it, never by the server's words.
struct ImapLoginRefused : ImapError {
  ImapLoginRefused(const std::string& message, std::string code)
      : ImapError(message), response_code(std::move(code)) {}
  std::string response_code;
};

// The server refused the access token offered with AUTHENTICATE.
struct ImapTokenRejected : ImapError {
  using ImapError::ImapError;
};

// The settings name a port outside 1..65535.
struct ImapBadPort : ImapError {
  using ImapError::ImapError;
};

namespace imap {
// The bracketed response code of a tagged answer's text ("NO [AUTHENTICATIONFAILED] Bad" ->
// "AUTHENTICATIONFAILED"), upper case and without arguments; "" when there is none.
std::string response_code(std::string_view tagged_text);
}  // namespace imap

struct ImapLimits {
  std::chrono::milliseconds connect{20000};  // resolve, connect and TLS handshake
  std::chrono::milliseconds command{60000};  // from sending a command to its tagged answer
  std::size_t max_message_bytes = 50u * 1024 * 1024;
  // A line outside literals; a first-poll search of a very large mailbox still fits.
  std::size_t max_line_bytes = 16u * 1024 * 1024;
};

// One IMAP connection. Every method throws ImapError (or util::StreamError for a connection
// that fails) unless it says otherwise.
class ImapClient {
 public:
  // Takes an open stream and reads the server's greeting.
  ImapClient(std::unique_ptr<util::Stream> stream, ImapLimits limits = {});
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Opens the stream through the factory and reads the greeting: implicit TLS when `ssl`;
  // otherwise plain to a loopback host only, and STARTTLS to any other.
  static std::unique_ptr<ImapClient> connect(const std::string& host, int port, bool ssl,
                                             const util::StreamFactory& factory,
                                             ImapLimits limits = {});

  // STARTTLS, then the TLS handshake with the server's certificate checked. Throws when the
  // server does not offer it.
  void starttls(const std::string& host);
  // LOGIN. Throws ImapLoginRefused when the server refuses (its answer is in the error text).
  void login(const std::string& user, const std::string& password);
  // CAPABILITY: the words the server lists ("IMAP4rev1", "AUTH=XOAUTH2", "SASL-IR", ...).
  std::vector<std::string> capabilities();
  // AUTHENTICATE with an OAuth 2.0 access token: OAUTHBEARER when the server offers it, else
  // XOAUTH2, sent as the initial response (SASL-IR). Throws ImapTokenRejected when the server
  // refuses the token (expired or revoked: renew and try once more), ImapError otherwise.
  void authenticate_bearer(const std::string& user, const std::string& host, int port,
                           const std::string& token);
  // EXAMINE: true when the server answered OK. The mailbox's UIDVALIDITY, when the server gave
  // one, is then uidvalidity().
  bool examine(const std::string& mailbox);
  const std::string& uidvalidity() const { return uidvalidity_; }
  // UID SEARCH with the given criteria (ALL, 121:*): the UIDs of the first SEARCH line in the
  // server's order, nothing when the answer was not OK.
  std::optional<std::vector<std::string>> uid_search(const std::string& criteria);
  // UID FETCH <uid> RFC822: the bytes of the first literal of the answer, nothing when there
  // is none or the answer was not OK.
  std::optional<std::string> uid_fetch_message(const std::string& uid);
  // The first mailbox whose LIST answer carries the special-use attribute `attribute` ("\\Sent",
  // RFC 6154), as the server names it (ready for examine); nothing when none does. Asks with
  // RETURN (SPECIAL-USE) and, for a server that refuses that form, with a plain LIST.
  std::optional<std::string> find_special_use(std::string_view attribute);
  // UID FETCH <uid,uid,...> RFC822: many whole messages in one round trip, by UID, for UIDs
  // whose sizes (RFC822.SIZE) add up to `expected_bytes`; an answer holding much more than that
  // fails the command, so a server cannot make the client hold more than it asked for. A UID
  // the answer does not hold is missing from the map (the caller asks about it alone).
  // `arrived`, when given, is told about each message as soon as its bytes are in (UID and
  // bytes), while the rest of the answer is still read; what it throws is ignored.
  std::map<std::string, std::string> uid_fetch_messages(
      const std::vector<std::string>& uids, std::size_t expected_bytes,
      const std::function<void(const std::string& uid, std::string_view bytes)>& arrived = nullptr);
  // UID FETCH <uid> (RFC822.SIZE BODY.PEEK[HEADER]): the message's size and header block,
  // without its body, so a message over the size cap can be named and passed over. Nothing
  // when the answer was not OK or held no such message.
  struct HeaderPeek {
    std::optional<std::size_t> size;
    std::string header;
  };
  std::optional<HeaderPeek> uid_fetch_header(const std::string& uid);
  // UID FETCH <uid,uid,...> (RFC822.SIZE): the sizes of many messages in one round trip, by
  // UID. A UID the answer does not name is missing from the map; a refused command gives an
  // empty map (each message is then asked about alone).
  std::map<std::string, std::size_t> uid_fetch_sizes(const std::vector<std::string>& uids);
  // UID FETCH <uid,uid,...> (INTERNALDATE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]): when each
  // message came in (Unix seconds, by the server's clock; nothing when it gave no readable
  // date) and its Message-ID field ("" without one), by UID. Throws when the server refuses.
  struct Arrival {
    std::optional<long long> arrived;
    std::string message_id;
  };
  std::map<std::string, Arrival> uid_fetch_arrivals(const std::vector<std::string>& uids);
  // Whether the connection is open and has not failed.
  bool usable() const { return stream_ && !broken_; }
  // LOGOUT, ignoring every error; skipped when the connection is already broken. Then closes.
  void logout() noexcept;
  // Closes without a word to the server.
  void drop() noexcept;

 private:
  struct Reply;
  // Sends one command and reads up to its tagged answer into `reply` (empty, or set up to
  // collect many FETCH responses).
  Reply command(const std::vector<std::string>& parts, std::string_view verb);
  Reply command(const std::vector<std::string>& parts, std::string_view verb, Reply reply);
  static Reply about_one(const std::string& uid);  // an empty reply for a command on one UID
  std::string read_line(std::chrono::steady_clock::time_point deadline, std::string_view verb,
                        Reply& reply);
  [[noreturn]] void fail(const std::string& message);

  std::unique_ptr<util::Stream> stream_;
  ImapLimits limits_;
  unsigned next_tag_ = 0;
  bool broken_ = false;
  std::string uidvalidity_;
  bool in_sasl_ = false;  // a "+" challenge is then the server's error report, answered empty
};

// Protocol helpers the client is built from, exposed for tests and the mail source.
namespace imap {

// A command argument: a quoted string when the text allows one, else a synchronising literal
// ({n} CRLF, then the bytes once the server says go on). Returns the pieces to send; a piece
// ending in "}\r\n" waits for the server's "+". Throws ImapError for a NUL byte, which IMAP
// cannot carry at all.
std::vector<std::string> astring(std::string_view text);

// A mailbox name in IMAP's modified UTF-7 when it holds characters beyond ASCII; a name that
// is plain ASCII is sent unchanged.
std::string mailbox_name(std::string_view name);

// localhost, ::1 and 127.0.0.0/8: the only hosts plain IMAP may reach.
bool is_loopback_host(std::string_view host);

// True for a non-empty run of decimal digits.
bool all_digits(std::string_view text);

// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700") as Unix seconds; nothing when it is not one.
std::optional<long long> parse_internaldate(std::string_view text);
// The date of a moment (UTC) as a SEARCH SINCE takes it: "3-Jan-2027".
std::string search_date(long long unix_seconds);

// The name of the first mailbox among LIST answers (each the text after "* LIST ") whose
// attributes hold `attribute`, compared without regard to case; a quoted name is unquoted.
// Nothing when none does, or when the name came as a literal.
std::optional<std::string> special_use_mailbox(const std::vector<std::string>& list_lines,
                                               std::string_view attribute);

}  // namespace imap

}  // namespace orvane::agent
