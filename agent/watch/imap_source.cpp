#include "agent/watch/imap_source.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "agent/util/clock.hpp"
#include "agent/util/mime.hpp"

namespace orvane::agent {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

namespace imap {

namespace {
std::string_view strip_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}
}  // namespace

bool newer_than(std::string_view uid, std::string_view cursor) {
  if (all_digits(uid) && all_digits(cursor)) {
    // Compared as decimal text of any length, so a hand-edited huge cursor cannot overflow.
    std::string_view a = strip_zeros(uid), b = strip_zeros(cursor);
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
  }
  return uid > cursor;
}

std::string previous_number(std::string_view digits) {
  std::string out(strip_zeros(digits));
  if (out == "0") return out;
  for (std::size_t i = out.size(); i-- > 0;) {
    if (out[i] != '0') {
      --out[i];
      break;
    }
    out[i] = '9';
  }
  return std::string(strip_zeros(out));
}

std::string next_number(std::string_view digits) {
  std::string out(strip_zeros(digits));
  for (std::size_t i = out.size(); i-- > 0;) {
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  return "1" + out;
}

}  // namespace imap

// ---- source --------------------------------------------------------------------------------

ImapSource::ImapSource(std::string host, std::string user, std::string password, int port,
                       std::string mailbox, bool ssl, std::shared_ptr<ImapClient> client,
                       util::StreamFactory factory, ImapLimits limits)
    : host_(std::move(host)),
      user_(std::move(user)),
      password_(std::move(password)),
      port_(port),
      mailbox_(std::move(mailbox)),
      ssl_(ssl),
      client_(std::move(client)),
      factory_(std::move(factory)),
      limits_(limits) {}

std::string ImapSource::cursor_name() const {
  return "imap:" + host_ + ":" + user_ + ":" + (special_use_.empty() ? mailbox_ : special_use_);
}

namespace {

// Logged-in connections kept between polls (ImapSource::keep_connection), one per server, user
// and sign-in, whichever of the account's mailboxes it last read: the inbox and the Sent folder
// take turns on one session, so a pass over both logs in once. `secret` is the password it logged
// in with (a changed password never reuses the old session), or for a sign-in by token the watch
// pass it signed in during (session_secret).
struct KeptConnection {
  std::string key;
  std::string secret;
  std::unique_ptr<ImapClient> client;
  SteadyClock::time_point opened;
  SteadyClock::time_point used;
};

std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<KeptConnection>& kept_connections() {
  static std::vector<KeptConnection> kept;
  return kept;
}

// The kept connection for `key` and `secret`, taken out of the pool; connections past their
// time limits are closed on the way.
std::optional<KeptConnection> take_kept(const std::string& key, const std::string& secret) {
  std::vector<KeptConnection> stale;
  std::optional<KeptConnection> found;
  {
    const std::lock_guard lock(kept_mutex());
    auto& kept = kept_connections();
    const auto now = SteadyClock::now();
    for (auto it = kept.begin(); it != kept.end();) {
      const bool expired =
          now - it->used > ImapSource::KEEP_IDLE || now - it->opened > ImapSource::KEEP_AGE;
      if (expired || (!found && it->key == key)) {
        if (!expired && it->secret == secret) {
          found = std::move(*it);
        } else {
          stale.push_back(std::move(*it));
        }
        it = kept.erase(it);
        continue;
      }
      ++it;
    }
  }
  for (auto& old : stale) old.client->logout();  // outside the lock: it talks to the server
  return found;
}

std::atomic<std::uint64_t>& pass_number() {
  static std::atomic<std::uint64_t> number{0};
  return number;
}

void keep(KeptConnection connection) {
  if (!connection.client->usable()) return;
  connection.used = SteadyClock::now();
  const std::lock_guard lock(kept_mutex());
  kept_connections().push_back(std::move(connection));
}

}  // namespace

std::string ImapSource::pool_key() const {
  // Every poll opens its own mailbox (EXAMINE, after LIST for a special-use one), so the mailbox
  // a session last read is no part of its identity.
  return "imap:" + host_ + ":" + user_ + ":" + std::to_string(port_) + (ssl_ ? ":tls" : ":plain");
}

void ImapSource::begin_pass() { ++pass_number(); }

std::string ImapSource::session_secret() const {
  if (!tokens_) return password_;
  // A NUL byte, which no password sent over IMAP holds, so no password matches it.
  return std::string(1, '\0') + "signed in by token in pass " + std::to_string(pass_number());
}

std::vector<FetchedMail> ImapSource::poll(SeenStore& seen, const MailArrival& arrived) {
  if (client_) return poll_with(*client_, seen, arrived);
  const std::string secret = session_secret();
  const bool keep_after = keep_;
  if (keep_after) {
    if (std::optional<KeptConnection> kept = take_kept(pool_key(), secret)) {
      try {
        std::vector<FetchedMail> mail = poll_with(*kept->client, seen, arrived);
        keep(std::move(*kept));
        return mail;
      } catch (...) {
        // A clean refusal on a working connection is the server's answer (a folder it lacks, a
        // search it refused): said as it is, and the session, still logged in and between
        // commands, stays for the other mailboxes of the account. One that broke the connection
        // (most often the server closed it while it was idle) is tried again on a new
        // connection below; what poll_with did so far is safe to do again.
        if (kept->client->usable()) {
          keep(std::move(*kept));
          throw;
        }
      }
    }
  }
  const auto opened = SteadyClock::now();
  std::unique_ptr<ImapClient> client = ImapClient::connect(host_, port_, ssl_, factory_, limits_);
  std::vector<FetchedMail> mail;
  bool logged_in = false;
  try {
    if (tokens_) {
      std::string token = tokens_->access_token();
      try {
        client->authenticate_bearer(user_, host_, port_, token);
      } catch (const ImapTokenRejected&) {
        // Expired between our check and the server's, or revoked: renew once and try again.
        token = tokens_->renew_after_rejection(token);
        client->authenticate_bearer(user_, host_, port_, token);
      }
    } else {
      client->login(user_, password_);
    }
    logged_in = true;
    mail = poll_with(*client, seen, arrived);
  } catch (...) {
    // A refusal the server answered cleanly after the login is kept like a success (above).
    // A refused login still gets a polite LOGOUT; a broken or silent connection is simply
    // dropped.
    if (keep_after && logged_in && client->usable()) {
      keep({pool_key(), secret, std::move(client), opened, opened});
    } else {
      client->logout();
    }
    throw;
  }
  if (keep_after) {
    keep({pool_key(), secret, std::move(client), opened, opened});
  } else {
    client->logout();
  }
  return mail;
}

namespace {

std::string size_text(std::size_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

// Unix seconds written by this source (decimal, optionally with a fraction, which is dropped).
std::optional<long long> unix_seconds(std::string_view text) {
  text = text.substr(0, text.find('.'));
  if (!imap::all_digits(text) || text.size() > 12) return std::nullopt;
  return std::stoll(std::string(text));
}

// Ascending UID order, by number when both are numbers.
bool uid_before(const std::string& a, const std::string& b) { return imap::newer_than(b, a); }

// The message's header block with the blank line that ends it (all of it when there is none).
std::string_view header_block(std::string_view raw) {
  const std::size_t crlf = raw.find("\r\n\r\n");
  const std::size_t lf = raw.find("\n\n");
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
    return raw.substr(0, crlf + 4);
  if (lf != std::string_view::npos) return raw.substr(0, lf + 2);
  return raw;
}

// A fetched message's key ("imap:...:<uid>:<Message-ID>", the UID again without one) and its
// display subject. Only the header is read; the pass reads the whole message once it is checked.
struct HeaderFacts {
  std::string key;
  std::string subject;
};

HeaderFacts header_facts(const std::string& name, const std::string& uid, std::string_view raw) {
  const util::mime::Message message(header_block(raw));
  auto message_id = message.header_raw("Message-ID");
  return {name + ":" + uid + ":" + (message_id && !message_id->empty() ? *message_id : uid),
          message.subject()};
}

}  // namespace

std::string ImapSource::rebuilt_words() const {
  return "The mailbox " + mailbox_ + " on " + host_ +
         " was rebuilt or restored by the mail server (its message numbering changed).";
}

std::string ImapSource::lost_words() const {
  return "The watch's record of where it stood in the mailbox " + mailbox_ + " on " + host_ +
         " was lost.";
}

void ImapSource::start_at_top(ImapClient& client, SeenStore& seen, const std::string& name,
                              const std::string& validity, bool must) {
  // Only mark where "new" begins. In an empty mailbox that is its very start, so the first
  // message to arrive is checked like any later one (left without a cursor, it would become the
  // next poll's starting point and never be checked). A refused search says nothing: the next
  // poll tries again.
  auto uids = client.uid_search("ALL");
  if (uids && !uids->empty()) {
    const std::string top = *std::max_element(uids->begin(), uids->end(), uid_before);
    seen.set_cursor(name, top);
    const long long now = util::to_unix_seconds(util::system_clock().now());
    seen.set_cursor(name + ":last-search", top + "@" + std::to_string(now));
    seen.set_cursor(name + ":checked-to", std::to_string(now));
    // Mail already here when watching starts is, by design, not checked, then or later (after
    // a rebuild). What was here is told by the server's own clock: when the newest of it came.
    try {
      const auto arrivals = client.uid_fetch_arrivals({top});
      if (const auto it = arrivals.find(top); it != arrivals.end() && it->second.arrived)
        seen.set_cursor(name + ":started",
                        std::to_string(*it->second.arrived) + " " + it->second.message_id);
    } catch (const ImapError&) {
      if (!client.usable()) throw;  // a refusal only leaves the mark out
    }
  } else if (uids || must) {
    seen.set_cursor(name, "0");
  }
  if (!validity.empty()) seen.set_cursor(name + ":uidvalidity", validity);
}

void ImapSource::advance_checked_to(SeenStore& seen, const std::string& name,
                                    const std::string& cursor) {
  // The last search saw every message up to its highest UID; once the cursor has reached that
  // UID, all of them were handled, so all mail that came in before that search was: the time
  // a rebuilt mailbox is checked from.
  const std::string last = seen.cursor(name + ":last-search");
  const auto at = last.find('@');
  if (at == std::string::npos) return;
  const std::string top = last.substr(0, at);
  const auto when = unix_seconds(last.substr(at + 1));
  if (!when || !imap::all_digits(top) || !imap::all_digits(cursor) || imap::newer_than(top, cursor))
    return;
  const auto before = unix_seconds(seen.cursor(name + ":checked-to"));
  if (!before || *before < *when) seen.set_cursor(name + ":checked-to", std::to_string(*when));
}

void ImapSource::record_search(SeenStore& seen, const std::string& name, const std::string& top,
                               long long now) {
  // Written again when it moved, and every few minutes: a stale one only checks more.
  const std::string last = seen.cursor(name + ":last-search");
  const auto at = last.find('@');
  const long long searched =
      at == std::string::npos ? 0 : unix_seconds(last.substr(at + 1)).value_or(0);
  if (at == std::string::npos || last.substr(0, at) != top || now - searched >= 300)
    seen.set_cursor(name + ":last-search", top + "@" + std::to_string(now));
}

std::vector<std::string> ImapSource::arrived_since(ImapClient& client, const SeenStore& seen,
                                                   const std::string& name, long long since,
                                                   std::string& top) {
  // The server's clock and ours may differ, and SEARCH SINCE takes whole days in the server's
  // own time zone: the search reaches a day further back, and a message from within
  // RECOVERY_MARGIN_SECONDS before `since` is checked unless its Message-ID was checked.
  const long long zone_start = since - RECOVERY_MARGIN_SECONDS;
  // Nor is mail that was already here when watching started: what came before the newest of
  // it, or is that message.
  const std::string start_mark = seen.cursor(name + ":started");
  const std::optional<long long> started = unix_seconds(start_mark.substr(0, start_mark.find(' ')));
  const std::string started_id =
      start_mark.find(' ') == std::string::npos ? "" : start_mark.substr(start_mark.find(' ') + 1);
  const auto before_watching = [&](const ImapClient::Arrival& arrival) {
    return started &&
           (*arrival.arrived < *started || (*arrival.arrived == *started && !started_id.empty() &&
                                            arrival.message_id == started_id));
  };
  auto uids = client.uid_search("SINCE " + imap::search_date(zone_start - 86400));
  if (!uids) throw ImapError("IMAP server refused to search " + mailbox_);
  std::set<std::string> checked_ids;
  const std::string prefix = name + ":";
  for (const std::string& key : seen.ids()) {
    if (!key.starts_with(prefix)) continue;
    const auto colon = key.find(':', prefix.size());
    if (colon != std::string::npos) checked_ids.insert(key.substr(colon + 1));
  }
  for (const std::string& uid : *uids) {
    if (top.empty() || imap::newer_than(uid, top)) top = uid;
  }
  const auto arrivals = client.uid_fetch_arrivals(*uids);
  std::vector<std::string> out;
  for (const std::string& uid : *uids) {
    const auto it = arrivals.find(uid);
    // A message the server gives no date for is checked: that is noise at worst. One of the
    // very second of `since` may have been handled just before it, or have come just after:
    // its Message-ID decides, as for the ones a little before.
    if (it == arrivals.end() || !it->second.arrived || *it->second.arrived > since) {
      out.push_back(uid);
      continue;
    }
    if (*it->second.arrived < zone_start || before_watching(it->second)) continue;
    if (it->second.message_id.empty() || !checked_ids.contains(it->second.message_id))
      out.push_back(uid);
  }
  std::sort(out.begin(), out.end(), uid_before);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<FetchedMail> ImapSource::poll_with(ImapClient& client, SeenStore& seen,
                                               const MailArrival& arrived) {
  waiting_ = 0;
  notice_.clear();
  const std::string name = cursor_name();
  const std::string validity_name = name + ":uidvalidity";
  if (!special_use_.empty()) {
    std::optional<std::string> found = client.find_special_use(special_use_);
    if (!found) throw ImapNoSpecialUse("IMAP has no mailbox marked " + special_use_);
    mailbox_ = std::move(*found);
  }
  if (!client.examine(mailbox_)) throw ImapError("IMAP could not open " + mailbox_);
  const std::string cursor = seen.cursor(name);
  const std::string validity = client.uidvalidity();
  const std::string known_validity = seen.cursor(validity_name);
  // UIDs only mean something within one UIDVALIDITY: a mailbox rebuilt or restored numbers its
  // messages afresh, so an old cursor would skip new mail or offer old mail again.
  const bool rebuilt =
      !cursor.empty() && !validity.empty() && !known_validity.empty() && validity != known_validity;

  const std::string checked_to_name = name + ":checked-to";
  const std::string search_name = name + ":last-search";
  const long long now = util::to_unix_seconds(util::system_clock().now());
  // The store was lost (set aside as damaged) and nothing left in it proves where this mailbox
  // stood: the newest time it was written stands in for the last pass.
  const std::string fresh_start = seen.cursor(FRESH_START_CURSOR);
  const bool lost = cursor.empty() && !fresh_start.empty();
  std::vector<std::string> newer;
  std::string searched_top;  // the highest UID this poll's search saw, noted once it went through

  if (rebuilt || lost) {
    // What the old numbering still proves, with the old cursor.
    if (rebuilt) advance_checked_to(seen, name, cursor);
    const std::optional<long long> since =
        unix_seconds(rebuilt ? seen.cursor(checked_to_name) : fresh_start);
    if (!since) {
      // Nothing tells which messages came in since the last pass: a starting point at the top,
      // said plainly.
      start_at_top(client, seen, name, validity, true);
      notice_ = (rebuilt ? rebuilt_words() : lost_words()) +
                " Orvane cannot tell which of its messages arrived since its last check, so none "
                "of the mail already in it was checked; only mail arriving from now on is. Look "
                "over the mail of the last hours in " +
                mailbox_ + " yourself before acting on payment or account changes.";
      return {};
    }
    std::string top;
    newer = arrived_since(client, seen, name, *since, top);
    if (!validity.empty()) seen.set_cursor(validity_name, validity);
    seen.set_cursor(search_name, "");
    if (!top.empty()) searched_top = top;
    if (newer.empty()) {
      start_at_top(client, seen, name, validity, true);
    } else {
      // Just before the first of them: a pass cut short offers them again.
      seen.set_cursor(name, imap::previous_number(newer.front()));
    }
    const std::string count =
        std::to_string(newer.size()) + (newer.size() == 1 ? " message" : " messages");
    if (rebuilt) {
      notice_ = rebuilt_words() + " Orvane checks the " + count +
                " that arrived since its last check (" +
                util::format_utc_z(util::from_unix_seconds(*since)) +
                ", by the server's arrival times); mail from before then had been checked and is "
                "not checked again.";
    } else {
      // Nothing proves what was checked before the store last changed: said as it is.
      const std::string from =
          util::format_utc_z(util::from_unix_seconds(*since - RECOVERY_MARGIN_SECONDS));
      notice_ = lost_words() + " Orvane checks the " + count + " that arrived since " + from +
                " (a day before it last recorded a check, by the server's arrival times); any "
                "mail from before then that had not been checked yet was not checked.";
    }
  } else if (cursor.empty()) {
    start_at_top(client, seen, name, validity, false);
    return {};
  } else {
    if (known_validity.empty() && !validity.empty()) seen.set_cursor(validity_name, validity);
    auto uids =
        client.uid_search(imap::all_digits(cursor) ? imap::next_number(cursor) + ":*" : "ALL");
    // A refused search is a failure, never "nothing new".
    if (!uids) throw ImapError("IMAP server refused to search " + mailbox_);
    advance_checked_to(seen, name, cursor);
    std::string top = cursor;
    for (const auto& uid : *uids) {
      if (imap::newer_than(uid, top)) top = uid;
    }
    searched_top = top;
    // "n:*" also matches the highest UID when it lies below n, so the answer is filtered again.
    for (const auto& uid : *uids) {
      if (imap::newer_than(uid, cursor)) newer.push_back(uid);
    }
  }
  // Oldest first: the cursor says "everything up to here is handled", so it can only move
  // over an unbroken run of handled messages.
  std::sort(newer.begin(), newer.end(), uid_before);
  newer.erase(std::unique(newer.begin(), newer.end()), newer.end());
  if (newer.size() > MAX_FETCH_PER_POLL) {
    waiting_ = newer.size() - MAX_FETCH_PER_POLL;
    newer.resize(MAX_FETCH_PER_POLL);
  }

  // Every size in one round trip, then every message the server named within the cap in one
  // more: the header is asked for alone only to name one over the cap, or one the answers left
  // out. What one poll holds is bounded by bytes too; a message it leaves waits for the next.
  const std::map<std::string, std::size_t> sizes = client.uid_fetch_sizes(newer);
  std::vector<std::string> wanted;
  std::size_t wanted_bytes = 0;
  for (std::size_t i = 0; i < newer.size(); ++i) {
    const auto known = sizes.find(newer[i]);
    if (known == sizes.end() || known->second > limits_.max_message_bytes) continue;
    if (!wanted.empty() && wanted_bytes + known->second > MAX_BYTES_PER_POLL) {
      waiting_ += newer.size() - i;
      newer.resize(i);
      break;
    }
    wanted.push_back(newer[i]);
    wanted_bytes += known->second;
  }
  // What the pass needs of a message's header, read once per message: as its bytes arrive (to
  // tell the pass, which starts its check at once) or after the fetch.
  std::map<std::string, HeaderFacts> facts;
  const auto facts_of = [&](const std::string& uid, std::string_view raw) -> const HeaderFacts& {
    auto [it, fresh] = facts.try_emplace(uid);
    if (fresh) it->second = header_facts(name, uid, raw);
    return it->second;
  };
  std::function<void(const std::string&, std::string_view)> tell;
  if (arrived) {
    tell = [&](const std::string& uid, std::string_view raw) {
      const HeaderFacts& head = facts_of(uid, raw);
      if (!seen.has(head.key)) arrived(head.key, raw);
    };
  }
  std::map<std::string, std::string> prefetched =
      client.uid_fetch_messages(wanted, wanted_bytes, tell);

  std::vector<FetchedMail> out;
  for (std::size_t i = 0; i < newer.size(); ++i) {
    const std::string& uid = newer[i];
    const std::string attempt_key = name + ":" + uid;
    FetchedMail mail;
    mail.cursor_name = name;
    mail.cursor_value = uid;

    const auto known = sizes.find(uid);
    const bool within_cap = known != sizes.end() && known->second <= limits_.max_message_bytes;
    std::optional<ImapClient::HeaderPeek> peek;
    if (!within_cap) peek = client.uid_fetch_header(uid);
    if (peek && peek->size && *peek->size > limits_.max_message_bytes) {
      const util::mime::Message head(peek->header);
      mail.key = attempt_key;
      mail.subject = head.subject();
      mail.sender = head.header_raw("From").value_or("");
      mail.size = size_text(*peek->size);
      mail.not_checked = "too large to check (" + mail.size + ", over the " +
                         size_text(limits_.max_message_bytes) + " limit)";
      out.push_back(std::move(mail));
      continue;
    }
    std::optional<std::string> raw;
    if (auto node = prefetched.extract(uid)) {
      raw = std::move(node.mapped());
    } else if (within_cap || peek) {
      raw = client.uid_fetch_message(uid);
    }
    if (!raw && within_cap)
      peek = client.uid_fetch_header(uid);  // to name it, if it is still there
    if (!raw) {
      // Gone from the mailbox since the search: nothing left to check.
      const auto still_there = client.uid_search("UID " + uid);
      if (still_there &&
          std::find(still_there->begin(), still_there->end(), uid) == still_there->end()) {
        mail.key = attempt_key;
        mail.already_handled = true;
        out.push_back(std::move(mail));
        continue;
      }
      if (seen.note_attempt(attempt_key) < MAX_FETCH_TRIES) {
        // Tried again next pass; the messages after it wait, since the cursor cannot pass it.
        waiting_ += newer.size() - i;
        break;
      }
      const util::mime::Message head(peek ? peek->header : std::string());
      mail.key = attempt_key;
      mail.subject = head.subject();
      mail.sender = head.header_raw("From").value_or("");
      mail.not_checked =
          "the mail server did not hand it over in " + std::to_string(MAX_FETCH_TRIES) + " tries";
      out.push_back(std::move(mail));
      continue;
    }
    if (seen.attempts(attempt_key) > 0) seen.clear_attempts(attempt_key);
    const HeaderFacts& head = facts_of(uid, *raw);
    mail.key = head.key;
    mail.subject = head.subject;
    // Handled in an earlier pass (the store holds its key): the pass only moves the cursor.
    mail.already_handled = seen.has(mail.key);
    if (!mail.already_handled) mail.raw = std::move(*raw);
    out.push_back(std::move(mail));
  }
  if (!searched_top.empty()) record_search(seen, name, searched_top, now);
  return out;
}

}  // namespace orvane::agent
