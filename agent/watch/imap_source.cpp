#include "agent/watch/imap_source.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "agent/oauth/sasl.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/mime.hpp"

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

// Decodes one UTF-8 sequence at text[i] and moves i past it; false for malformed input.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t least = 0;
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  } else if ((b >> 5) == 0x6) {
    extra = 1, cp = b & 0x1F, least = 0x80;
  } else if ((b >> 4) == 0xE) {
    extra = 2, cp = b & 0x0F, least = 0x800;
  } else if ((b >> 3) == 0x1E) {
    extra = 3, cp = b & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (text.size() - i <= extra) return false;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c >> 6) != 0x2) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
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
    char32_t cp = 0;
    if (!next_code_point(name, i, cp)) throw ImapError("IMAP mailbox name is not valid UTF-8");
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

// Logged-in connections kept between polls (ImapSource::keep_connection), one per mailbox,
// user and sign-in. `secret` is the password it logged in with: a changed password never
// reuses the old session.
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

void keep(KeptConnection connection) {
  if (!connection.client->usable()) return;
  connection.used = SteadyClock::now();
  const std::lock_guard lock(kept_mutex());
  kept_connections().push_back(std::move(connection));
}

}  // namespace

std::string ImapSource::pool_key() const {
  return cursor_name() + ":" + std::to_string(port_) + (ssl_ ? ":tls" : ":plain");
}

std::vector<FetchedMail> ImapSource::poll(SeenStore& seen, const MailArrival& arrived) {
  if (client_) return poll_with(*client_, seen, arrived);
  const std::string secret = tokens_ ? std::string() : password_;
  const bool keep_after = keep_ && !tokens_;
  if (keep_after) {
    if (std::optional<KeptConnection> kept = take_kept(pool_key(), secret)) {
      try {
        std::vector<FetchedMail> mail = poll_with(*kept->client, seen, arrived);
        keep(std::move(*kept));
        return mail;
      } catch (...) {
        // A clean refusal on a working connection is the server's answer. One that broke the
        // connection (most often the server closed it while it was idle) is tried again on a
        // new connection below; what poll_with did so far is safe to do again.
        if (kept->client->usable()) {
          kept->client->logout();
          throw;
        }
      }
    }
  }
  const auto opened = SteadyClock::now();
  std::unique_ptr<ImapClient> client = ImapClient::connect(host_, port_, ssl_, factory_, limits_);
  std::vector<FetchedMail> mail;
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
    mail = poll_with(*client, seen, arrived);
  } catch (...) {
    // A refusal the server answered cleanly (a wrong password, a missing mailbox) still gets
    // a polite LOGOUT; a broken or silent connection is simply dropped.
    client->logout();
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
