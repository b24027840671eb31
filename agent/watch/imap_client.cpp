#include "agent/watch/imap_client.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "agent/oauth/sasl.hpp"
#include "agent/oauth/token_endpoint.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

std::string mb_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes) + " bytes";
}

// The size of a literal announced at the end of a response line ("... {1234}"), if any.
std::optional<std::size_t> literal_size(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!imap::all_digits(digits) || digits.size() > 18) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(std::string(digits)));
}

// The digits after `name` in a FETCH line ("UID 7", "RFC822.SIZE 1234"), or nothing.
std::optional<std::size_t> fetch_number(const std::string& line, std::string_view name) {
  for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
    if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '(') continue;
    const std::size_t from = at + name.size();
    const std::string digits = line.substr(from, line.find_first_not_of("0123456789", from) - from);
    if (!digits.empty() && imap::all_digits(digits) && digits.size() <= 18)
      return static_cast<std::size_t>(std::stoull(digits));
  }
  return std::nullopt;
}

// Untagged status lines carry human text, which may end in anything, "{5}" included.
bool is_status_line(std::string_view line) {
  for (std::string_view s : {"* OK", "* NO", "* BAD", "* BYE", "* PREAUTH"}) {
    if (starts_with_nocase(line, s) && (line.size() == s.size() || line[s.size()] == ' '))
      return true;
  }
  return false;
}

// Builds the pieces of one command. Each piece but the last ends in a literal's "{n}" CRLF and
// is followed by the literal's bytes only once the server said go ahead.
class CommandText {
 public:
  CommandText& word(std::string_view text) {
    separate();
    pieces_.back() += text;
    return *this;
  }
  CommandText& astring(std::string_view text) {
    separate();
    auto a = imap::astring(text);
    pieces_.back() += a[0];
    if (a.size() == 2) pieces_.push_back(std::move(a[1]));
    return *this;
  }
  std::vector<std::string> pieces() const { return pieces_; }

 private:
  void separate() {
    if (!pieces_.back().empty()) pieces_.back() += ' ';
  }
  std::vector<std::string> pieces_{std::string()};
};

}  // namespace

// ---- helpers -------------------------------------------------------------------------------

namespace imap {

std::vector<std::string> astring(std::string_view text) {
  bool quotable = true;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0)
      throw ImapError(
          "IMAP cannot send a user name, password or mailbox name that holds a NUL byte");
    if (c == '\r' || c == '\n' || c >= 0x80) quotable = false;
  }
  if (quotable) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return {out};
  }
  // A literal carries any bytes but NUL; the server reads exactly that many, so nothing in
  // the text can end the command early or start another one.
  return {"{" + std::to_string(text.size()) + "}\r\n", std::string(text)};
}

std::string mailbox_name(std::string_view name) {
  if (std::none_of(name.begin(), name.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::string(name);
  }
  std::string out;
  std::string pending;  // UTF-16BE bytes of the current non-ASCII run
  auto flush = [&] {
    if (pending.empty()) return;
    std::string b64 = util::base64_encode(pending);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    std::replace(b64.begin(), b64.end(), '/', ',');
    out += "&" + b64 + "-";
    pending.clear();
  };
  std::size_t i = 0;
  while (i < name.size()) {
    const util::Utf8Char c = util::decode_utf8(name, i);
    if (!c.valid()) throw ImapError("IMAP mailbox name is not valid UTF-8");
    const char32_t cp = c.code_point;
    i += c.length;
    if (cp >= 0x20 && cp <= 0x7E) {
      flush();
      out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
      continue;
    }
    auto unit = [&pending](char32_t u) {
      pending += static_cast<char>((u >> 8) & 0xFF);
      pending += static_cast<char>(u & 0xFF);
    };
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  flush();
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.size() - start : dot - start);
    if (part.empty() || part.size() > 3 || !all_digits(part) || std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> special_use_mailbox(const std::vector<std::string>& list_lines,
                                               std::string_view attribute) {
  for (std::string_view line : list_lines) {
    if (!line.starts_with('(')) continue;
    const auto close = line.find(')');
    if (close == std::string_view::npos) continue;
    std::string_view attributes = line.substr(1, close - 1);
    bool marked = false;
    while (!attributes.empty() && !marked) {
      const auto space = attributes.find(' ');
      const std::string_view word = attributes.substr(0, space);
      marked = word.size() == attribute.size() && starts_with_nocase(word, attribute);
      attributes =
          space == std::string_view::npos ? std::string_view() : attributes.substr(space + 1);
    }
    if (!marked) continue;
    // The hierarchy delimiter (a quoted character or NIL), then the name.
    std::string_view rest = line.substr(close + 1);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.starts_with('"')) {
      const auto end = rest.find('"', rest.size() > 1 && rest[1] == '\\' ? 3 : 1);
      if (end == std::string_view::npos) continue;
      rest.remove_prefix(end + 1);
    } else {
      const auto space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      rest.remove_prefix(space);
    }
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.empty() || rest.starts_with('{')) continue;
    if (!rest.starts_with('"')) return std::string(rest);
    std::string name;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '"') return name;
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      name += rest[i];
    }
  }
  return std::nullopt;
}

namespace {
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::optional<long long> parse_internaldate(std::string_view text) {
  // "17-Jul-1996 02:44:25 -0700", the day possibly led by a space.
  if (text.starts_with(' ')) text.remove_prefix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 2) return std::nullopt;
  const std::string_view day = text.substr(0, dash);
  text.remove_prefix(dash + 1);
  if (text.size() != 3 + 1 + 4 + 1 + 8 + 1 + 5 || text[3] != '-' || text[8] != ' ' ||
      text[17] != ' ')
    return std::nullopt;
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (starts_with_nocase(text.substr(0, 3), MONTHS[m])) month = m + 1;
  }
  const std::string_view year = text.substr(4, 4), clock = text.substr(9, 8),
                         zone = text.substr(18, 5);
  if (month == 0 || !all_digits(day) || !all_digits(year) || clock[2] != ':' || clock[5] != ':' ||
      !all_digits(clock.substr(0, 2)) || !all_digits(clock.substr(3, 2)) ||
      !all_digits(clock.substr(6, 2)) || (zone[0] != '+' && zone[0] != '-') ||
      !all_digits(zone.substr(1)))
    return std::nullopt;
  const auto number = [](std::string_view digits) { return std::stoi(std::string(digits)); };
  const int d = number(day), h = number(clock.substr(0, 2)), mi = number(clock.substr(3, 2)),
            se = number(clock.substr(6, 2));
  const int offset =
      (number(zone.substr(1, 2)) * 60 + number(zone.substr(3, 2))) * (zone[0] == '-' ? -1 : 1);
  if (d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  const long long days = util::days_from_civil(number(year), month, static_cast<unsigned>(d));
  return days * 86400 + h * 3600 + mi * 60 + se - offset * 60LL;
}

std::string search_date(long long unix_seconds) {
  long long days = unix_seconds / 86400;
  if (unix_seconds < 0 && unix_seconds % 86400 != 0) --days;
  // civil_from_days
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
  return std::to_string(d) + "-" + MONTHS[m - 1] + "-" + std::to_string(y);
}

std::string response_code(std::string_view tagged_text) {
  // "NO [CODE args] text": the status word, a space, then the bracket.
  const auto space = tagged_text.find(' ');
  if (space == std::string_view::npos || space + 1 >= tagged_text.size() ||
      tagged_text[space + 1] != '[')
    return {};
  std::string code;
  for (std::size_t i = space + 2; i < tagged_text.size(); ++i) {
    const char c = tagged_text[i];
    if (c == ']' || c == ' ') return code;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return {};  // no closing bracket: not a response code
}

}  // namespace imap

// ---- client --------------------------------------------------------------------------------

struct ImapClient::Reply {
  std::string status;  // OK, NO, BAD
  std::string text;    // the tagged line after the tag
  std::optional<std::string> search_line;
  std::optional<std::string> capability_line;  // the words after "* CAPABILITY"
  std::optional<std::string> fetch_line;       // the first "* n FETCH (" line, before any literal
  std::vector<std::string> fetch_lines;        // every "* n FETCH (" line, before any literal
  std::vector<std::string> list_lines;         // every "* LIST " line, after "* LIST "
  std::string uidvalidity;
  std::optional<std::string> first_literal;
  // Set by a command about one message (its UID): FETCH data about another is out of order.
  std::string only_uid;
  // Set by a command that fetches many messages: each FETCH response is kept whole (its text
  // without the literals, and its first literal) instead of only the first literal of all, and
  // its literals may come to at most `literal_budget` bytes together.
  bool collect_fetches = false;
  std::size_t literal_budget = 0;
  std::size_t literal_bytes = 0;
  struct Fetched {
    std::string text;
    std::optional<std::string> literal;
  };
  std::vector<Fetched> fetched;
  std::function<void(const Fetched&)> on_fetched;  // told about each one as it is in
};

ImapClient::ImapClient(std::unique_ptr<util::Stream> stream, ImapLimits limits)
    : stream_(std::move(stream)), limits_(limits) {
  Reply ignored;
  // The greeting is an answer like any other: the whole of it within the command limit, so a
  // server that trickles it a byte at a time cannot hold the pass.
  const auto deadline = SteadyClock::now() + limits_.command;
  stream_->set_deadline(deadline);
  std::string greeting = read_line(deadline, "the greeting", ignored);
  if (starts_with_nocase(greeting, "* OK") || starts_with_nocase(greeting, "* PREAUTH")) return;
  if (starts_with_nocase(greeting, "* BYE"))
    fail("IMAP server refused the connection: " + greeting.substr(2));
  fail("IMAP server sent no IMAP greeting");
}

ImapClient::~ImapClient() { drop(); }

std::unique_ptr<ImapClient> ImapClient::connect(const std::string& host, int port, bool ssl,
                                                const util::StreamFactory& factory,
                                                ImapLimits limits) {
  if (port < 1 || port > 65535) throw ImapBadPort("IMAP port must be between 1 and 65535");
  util::StreamOptions options;
  options.host = host;
  options.port = static_cast<std::uint16_t>(port);
  options.security = ssl ? util::StreamSecurity::tls : util::StreamSecurity::plain;
  options.connect_timeout = limits.connect;
  options.read_timeout = limits.command;
  auto client = std::make_unique<ImapClient>(factory(options), limits);
  // Without implicit TLS the password would cross the network in clear. That is only
  // acceptable to this very machine (a local bridge or test server); anywhere else the
  // connection is upgraded with STARTTLS, certificate checked, or not used at all.
  if (!ssl && !imap::is_loopback_host(host)) client->starttls(host);
  return client;
}

void ImapClient::starttls(const std::string& host) {
  Reply reply = command(CommandText().word("STARTTLS").pieces(), "STARTTLS");
  if (reply.status != "OK") {
    broken_ = true;
    throw ImapError(
        "IMAP server " + host +
        " does not offer STARTTLS; Orvane sends the mailbox password only over TLS (turn SSL on, "
        "usually port 993)");
  }
  try {
    stream_->start_tls();
  } catch (const util::StreamError& e) {
    fail(std::string("IMAP STARTTLS failed: ") + e.what());
  }
}

void ImapClient::fail(const std::string& message) {
  broken_ = true;
  throw ImapError(message);
}

std::string ImapClient::read_line(SteadyClock::time_point deadline, std::string_view verb,
                                  Reply& reply) {
  auto timed_out = [&] {
    fail("IMAP server did not respond within " + seconds_text(limits_.command) + " (waiting for " +
         std::string(verb) + ")");
  };
  if (!stream_) fail("IMAP connection is closed");
  if (SteadyClock::now() >= deadline) timed_out();
  try {
    std::string line = stream_->read_line(limits_.max_line_bytes);
    // A response line may carry literals: "* 5 FETCH (UID 5 RFC822 {1234}" CRLF, the bytes,
    // then the rest of the line. Only the first literal is kept; later ones are read and let go.
    if (line.starts_with("* ") && !is_status_line(line)) {
      const bool collect = reply.collect_fetches && line.find(" FETCH (") != std::string::npos;
      std::string text = line;
      std::optional<std::string> literal;
      std::string_view tail = line;
      std::optional<std::string> continuation;
      for (;;) {
        auto n = literal_size(tail);
        if (!n) break;
        if (*n > limits_.max_message_bytes) {
          fail("IMAP server sent " + std::to_string(*n) + " bytes in one piece, more than the " +
               mb_text(limits_.max_message_bytes) + " limit for a message");
        }
        if (collect) {
          // The sizes asked for bound what one answer may hold, whatever the server sends.
          reply.literal_bytes += *n;
          if (reply.literal_bytes > reply.literal_budget)
            fail("IMAP server sent more bytes than the messages it was asked for hold");
        }
        if (SteadyClock::now() >= deadline) timed_out();
        std::string bytes = stream_->read_exact(*n);
        if (!literal) literal = std::move(bytes);
        if (SteadyClock::now() >= deadline) timed_out();
        continuation = stream_->read_line(limits_.max_line_bytes);
        text += *continuation;
        tail = *continuation;
      }
      if (literal && !collect && line.find(" FETCH (") != std::string::npos) {
        // Message data comes only for the message a fetch asked about; bytes that name another
        // (a late answer to an earlier command) would be taken for this one's.
        const auto uid = fetch_number(text, "UID ");
        if (!verb.starts_with("UID FETCH") ||
            (!reply.only_uid.empty() && (!uid || std::to_string(*uid) != reply.only_uid)))
          fail("IMAP server sent message data for another message while answering " +
               std::string(verb) + " (its answers are out of order)");
      }
      if (collect) {
        reply.fetched.push_back({std::move(text), std::move(literal)});
        if (reply.on_fetched) reply.on_fetched(reply.fetched.back());
      } else if (!reply.first_literal && literal) {
        reply.first_literal = std::move(literal);
      }
    }
    return line;
  } catch (const util::StreamTimeout&) {
    timed_out();
  } catch (const util::StreamError& e) {
    fail("IMAP connection failed while waiting for " + std::string(verb) + ": " + e.what());
  }
  return {};  // not reached
}

ImapClient::Reply ImapClient::command(const std::vector<std::string>& parts,
                                      std::string_view verb) {
  return command(parts, verb, Reply{});
}

ImapClient::Reply ImapClient::command(const std::vector<std::string>& parts, std::string_view verb,
                                      Reply reply) {
  if (!stream_ || broken_) fail("IMAP connection is closed");
  const std::string tag = "A" + std::to_string(++next_tag_);
  const auto deadline = SteadyClock::now() + limits_.command;
  // The limit covers the whole command, however the server paces its bytes.
  stream_->set_deadline(deadline);

  std::vector<std::string> pieces = parts;
  pieces.front().insert(0, tag + " ");
  pieces.back() += "\r\n";

  // Results belong to the command that asked for them. A search answer that comes while
  // another command runs (the server answered the search before its results, or after another
  // command's) would be read as that command's or dropped: mail the search named would then
  // never be checked, so the server's order is a protocol error, never "nothing new".
  const auto out_of_order = [&](std::string_view what) {
    fail("IMAP server sent " + std::string(what) + " while answering " + std::string(verb) +
         " (its answers are out of order)");
  };
  auto handle_untagged = [&](const std::string& line) {
    if (starts_with_nocase(line, "* ESEARCH "))
      out_of_order("search results in a form not asked for");
    if (starts_with_nocase(line, "* SEARCH") && (line.size() == 8 || line[8] == ' ')) {
      if (verb != "UID SEARCH") out_of_order("search results");
      if (reply.search_line) out_of_order("a second search result");
      reply.search_line = line.substr(8);
    }
    if (starts_with_nocase(line, "* LIST ") && verb != "LIST") out_of_order("a mailbox list");
    if (!reply.capability_line && starts_with_nocase(line, "* CAPABILITY ")) {
      reply.capability_line = line.substr(13);
    }
    if (line.find(" FETCH (") != std::string::npos && !is_status_line(line)) {
      const auto uid = fetch_number(line, "UID ");
      const bool other = !reply.only_uid.empty() && uid && std::to_string(*uid) != reply.only_uid;
      if (!reply.fetch_line && !other) reply.fetch_line = line;
      reply.fetch_lines.push_back(line);
    }
    if (starts_with_nocase(line, "* LIST ")) reply.list_lines.push_back(line.substr(7));
    if (starts_with_nocase(line, "* OK [UIDVALIDITY ")) {
      const std::string rest = line.substr(18);
      const auto end = rest.find(']');
      if (end != std::string::npos && imap::all_digits(rest.substr(0, end)))
        reply.uidvalidity = rest.substr(0, end);
    }
  };
  auto finish = [&](const std::string& line) {
    std::string rest = line.substr(tag.size() + 1);
    auto space = rest.find(' ');
    reply.status = rest.substr(0, space);
    for (char& c : reply.status) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    reply.text = rest;
    return reply;
  };

  for (std::size_t p = 0; p < pieces.size(); ++p) {
    try {
      stream_->write_all(pieces[p]);
    } catch (const util::StreamTimeout&) {
      fail("IMAP server did not take " + std::string(verb) + " within " +
           seconds_text(limits_.command));
    } catch (const util::StreamError& e) {
      fail("IMAP connection failed while sending " + std::string(verb) + ": " + e.what());
    }
    const bool wants_go_ahead = p + 1 < pieces.size();
    for (;;) {
      std::string line = read_line(deadline, verb, reply);
      if (line.starts_with(tag + " ")) return finish(line);  // done, or a literal refused
      if (wants_go_ahead && line.starts_with("+")) break;
      if (line.starts_with("* ")) {
        handle_untagged(line);
        continue;
      }
      if (line.starts_with("+") && in_sasl_) {
        // A refused token comes back as a challenge holding the error; the empty answer lets
        // the server finish with its tagged NO (RFC 7628 3.2.3).
        try {
          stream_->write_all("\r\n");
        } catch (const util::StreamError& e) {
          fail("IMAP connection failed while sending " + std::string(verb) + ": " + e.what());
        }
        continue;
      }
      if (line.starts_with("+")) fail("IMAP server asked for more during " + std::string(verb));
      // Another tag's answer or noise: a real server sends neither; carry on until ours.
    }
  }
  fail("IMAP server ended " + std::string(verb) + " without an answer");
}

void ImapClient::login(const std::string& user, const std::string& password) {
  Reply reply =
      command(CommandText().word("LOGIN").astring(user).astring(password).pieces(), "LOGIN");
  // The server's own words ("NO [AUTHENTICATIONFAILED] ...") tell the user what went wrong.
  // A clean refusal leaves the connection usable, so the caller still logs out politely.
  if (reply.status != "OK")
    throw ImapLoginRefused("IMAP login failed: " + reply.text, imap::response_code(reply.text));
}

std::vector<std::string> ImapClient::capabilities() {
  Reply reply = command({"CAPABILITY"}, "CAPABILITY");
  std::vector<std::string> words;
  if (reply.status != "OK" || !reply.capability_line) return words;
  std::string_view rest = *reply.capability_line;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (space != 0) words.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

void ImapClient::authenticate_bearer(const std::string& user, const std::string& host, int port,
                                     const std::string& token) {
  std::vector<std::string> mechanisms;
  for (const auto& word : capabilities()) {
    if (starts_with_nocase(word, "AUTH=")) mechanisms.push_back(word.substr(5));
  }
  oauth::SaslMechanism mechanism;
  try {
    mechanism = oauth::choose_mechanism(mechanisms);
  } catch (const oauth::OAuthError& e) {
    throw ImapError(std::string("IMAP ") + e.what());
  }
  const std::string response =
      mechanism == oauth::SaslMechanism::oauthbearer
          ? oauth::oauthbearer_response(user, host, static_cast<std::uint16_t>(port), token)
          : oauth::xoauth2_response(user, token);
  in_sasl_ = true;
  Reply reply;
  try {
    reply =
        command({"AUTHENTICATE " + std::string(oauth::mechanism_name(mechanism)) + " " + response},
                "AUTHENTICATE");
  } catch (...) {
    in_sasl_ = false;
    throw;
  }
  in_sasl_ = false;
  // Never the command itself in a message: it carries the token.
  if (reply.status == "NO")
    throw ImapTokenRejected("IMAP sign-in by token was refused: " + reply.text);
  if (reply.status != "OK") throw ImapError("IMAP sign-in by token failed: " + reply.text);
}

bool ImapClient::examine(const std::string& mailbox) {
  Reply reply = command(CommandText().word("EXAMINE").astring(imap::mailbox_name(mailbox)).pieces(),
                        "EXAMINE");
  uidvalidity_ = reply.uidvalidity;
  return reply.status == "OK";
}

std::map<std::string, std::size_t> ImapClient::uid_fetch_sizes(
    const std::vector<std::string>& uids) {
  std::string set;
  for (const auto& uid : uids) {
    if (!imap::all_digits(uid)) continue;
    if (!set.empty()) set += ',';
    set += uid;
  }
  std::map<std::string, std::size_t> sizes;
  if (set.empty()) return sizes;
  Reply reply = command(CommandText().word("UID FETCH").word(set).word("(RFC822.SIZE)").pieces(),
                        "UID FETCH");
  if (reply.status != "OK") return sizes;
  for (const auto& line : reply.fetch_lines) {
    const auto uid = fetch_number(line, "UID ");
    const auto size = fetch_number(line, "RFC822.SIZE ");
    if (uid && size) sizes[std::to_string(*uid)] = *size;
  }
  return sizes;
}

namespace {

// The UID set of a FETCH ("4,7,9") from the UIDs asked for, each once and only numbers; `asked`
// learns which went in.
std::string uid_set(const std::vector<std::string>& uids, std::set<std::string>& asked) {
  std::string set;
  for (const auto& uid : uids) {
    if (!imap::all_digits(uid) || !asked.insert(uid).second) continue;
    if (!set.empty()) set += ',';
    set += uid;
  }
  return set;
}

}  // namespace

std::map<std::string, ImapClient::Arrival> ImapClient::uid_fetch_arrivals(
    const std::vector<std::string>& uids) {
  std::set<std::string> asked;
  const std::string set = uid_set(uids, asked);
  std::map<std::string, Arrival> arrivals;
  if (set.empty()) return arrivals;
  Reply reply;
  reply.collect_fetches = true;
  // A Message-ID field is a line; a few kilobytes per message is already far more than that.
  reply.literal_budget = asked.size() * 4096 + 64 * 1024;
  reply = command(CommandText()
                      .word("UID FETCH")
                      .word(set)
                      .word("(INTERNALDATE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
                      .pieces(),
                  "UID FETCH", std::move(reply));
  if (reply.status != "OK") throw ImapError("IMAP server refused to say when its messages came in");
  for (auto& item : reply.fetched) {
    const auto uid = fetch_number(item.text, "UID ");
    if (!uid || !asked.contains(std::to_string(*uid))) continue;
    Arrival arrival;
    if (const auto at = item.text.find("INTERNALDATE \""); at != std::string::npos) {
      const std::size_t from = at + 14;
      const std::size_t end = item.text.find('"', from);
      if (end != std::string::npos)
        arrival.arrived = imap::parse_internaldate(item.text.substr(from, end - from));
    }
    if (item.literal) {
      const util::mime::Message head(*item.literal);
      arrival.message_id = head.header_raw("Message-ID").value_or("");
    }
    arrivals[std::to_string(*uid)] = std::move(arrival);
  }
  return arrivals;
}

std::map<std::string, std::string> ImapClient::uid_fetch_messages(
    const std::vector<std::string>& uids, std::size_t expected_bytes,
    const std::function<void(const std::string& uid, std::string_view bytes)>& arrived) {
  std::set<std::string> asked;
  const std::string set = uid_set(uids, asked);
  std::map<std::string, std::string> messages;
  if (set.empty()) return messages;
  Reply reply;
  reply.collect_fetches = true;
  // Room for line-ending differences between a size and the bytes, never for much more.
  reply.literal_budget = expected_bytes + expected_bytes / 8 + 64 * 1024;
  if (arrived) {
    reply.on_fetched = [&](const Reply::Fetched& item) {
      const auto uid = fetch_number(item.text, "UID ");
      if (!uid || !item.literal || !asked.contains(std::to_string(*uid))) return;
      // Telling is a head start only; the answer is read on whatever the listener does.
      try {
        arrived(std::to_string(*uid), *item.literal);
      } catch (...) {
      }
    };
  }
  reply = command(CommandText().word("UID FETCH").word(set).word("RFC822").pieces(), "UID FETCH",
                  std::move(reply));
  // Even a refused command may have handed some messages over; those are whole and kept.
  for (auto& item : reply.fetched) {
    const auto uid = fetch_number(item.text, "UID ");
    if (!uid || !item.literal) continue;
    const std::string key = std::to_string(*uid);
    if (asked.contains(key)) messages.try_emplace(key, std::move(*item.literal));
  }
  return messages;
}

ImapClient::Reply ImapClient::about_one(const std::string& uid) {
  Reply reply;
  reply.only_uid = uid;
  return reply;
}

std::optional<ImapClient::HeaderPeek> ImapClient::uid_fetch_header(const std::string& uid) {
  if (!imap::all_digits(uid)) return std::nullopt;
  Reply reply = command(
      CommandText().word("UID FETCH").word(uid).word("(RFC822.SIZE BODY.PEEK[HEADER])").pieces(),
      "UID FETCH", about_one(uid));
  if (reply.status != "OK" || !reply.fetch_line) return std::nullopt;
  HeaderPeek peek;
  const std::string& line = *reply.fetch_line;
  if (auto at = line.find("RFC822.SIZE "); at != std::string::npos) {
    const std::string digits =
        line.substr(at + 12, line.find_first_not_of("0123456789", at + 12) - (at + 12));
    if (imap::all_digits(digits) && digits.size() <= 18)
      peek.size = static_cast<std::size_t>(std::stoull(digits));
  }
  if (reply.first_literal) peek.header = std::move(*reply.first_literal);
  return peek;
}

std::optional<std::vector<std::string>> ImapClient::uid_search(const std::string& criteria) {
  Reply reply = command(CommandText().word("UID SEARCH").word(criteria).pieces(), "UID SEARCH");
  if (reply.status != "OK") return std::nullopt;
  std::vector<std::string> uids;
  // Every search answer carries its results, an empty "* SEARCH" for none: an OK without them
  // is the server answering before it gave them, which would read as "nothing new".
  if (!reply.search_line)
    fail("IMAP server finished UID SEARCH without its results (its answers are out of order)");
  std::string_view rest = *reply.search_line;
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    // A SEARCH answer is numbers only; anything else is never sent back to the server.
    if (imap::all_digits(word)) uids.emplace_back(word);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return uids;
}

std::optional<std::string> ImapClient::uid_fetch_message(const std::string& uid) {
  if (!imap::all_digits(uid)) return std::nullopt;
  Reply reply = command(CommandText().word("UID FETCH").word(uid).word("RFC822").pieces(),
                        "UID FETCH", about_one(uid));
  if (reply.status != "OK") return std::nullopt;
  return std::move(reply.first_literal);
}

std::optional<std::string> ImapClient::find_special_use(std::string_view attribute) {
  Reply reply = command({"LIST \"\" \"*\" RETURN (SPECIAL-USE)"}, "LIST");
  // Servers without LIST-EXTENDED refuse the RETURN form; most still show the attributes.
  if (reply.status != "OK") reply = command({"LIST \"\" \"*\""}, "LIST");
  if (reply.status != "OK") throw ImapError("IMAP server refused to list its mailboxes");
  return imap::special_use_mailbox(reply.list_lines, attribute);
}

void ImapClient::logout() noexcept {
  if (stream_ && !broken_) {
    try {
      command(CommandText().word("LOGOUT").pieces(), "LOGOUT");
    } catch (...) {
      // Leaving anyway.
    }
  }
  drop();
}

void ImapClient::drop() noexcept {
  if (!stream_) return;
  try {
    stream_->close();
  } catch (...) {
  }
  stream_.reset();
  broken_ = true;
}

}  // namespace orvane::agent
