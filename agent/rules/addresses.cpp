/*
 * Splits a raw message into header fields, reads mailboxes out of address values, and reports the
 * reply paths that lead away from the From's domain. A value goes through tokenize first, then
 * mailbox_in and addr_spec accept or refuse a range of its tokens, and reply_paths_elsewhere
 * compares what comes out with the From. Each parsing stage answers with an empty optional as soon
 * as something does not fit, and hands back no partial result. Nothing is kept between calls.
 */
#include "agent/rules/addresses.hpp"

#include "agent/util/text.hpp"

namespace orvane::agent {

// Empty input, or a message that starts with its blank line, gives an empty list and not a
// refusal. A block that ends without a blank line is accepted too.
std::optional<std::vector<Field>> header_fields(std::string_view raw) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(pos, end - pos);
    pos = end + 1;
    // Just the one CR before the line feed is dropped. A CR elsewhere in the line meets the
    // control check below and refuses the whole block.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the blank line: the body follows
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7f) return std::nullopt;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded line needs a field to continue. The fold's own space or tab is kept when
      // appended, so words on either side of the break stay apart.
      if (fields.empty()) return std::nullopt;
      fields.back().value.append(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Field field;
    for (const char c : line.substr(0, colon)) {
      // This refuses a space before the colon, so "From : x" fails the block instead of passing as
      // an unknown name. Where char is signed, bytes from 0x80 up are negative and the first test
      // catches them; elsewhere the second does.
      if (c <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
      field.name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    field.value = std::string(line.substr(colon + 1));
    fields.push_back(std::move(field));
  }
  return fields;
}

namespace {

bool is_atext(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;  // a display name may be UTF-8; an address may not (below)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

// A token of an address field: a word (atoms with their dots), a quoted string, or one special
// character. Comments are dropped on the way: they name nobody.
struct Token {
  // The kind is kept beside the text because a quoted "@" or "," has the same text as the special
  // one. The checks below test both.
  enum Kind { word, quoted, special } kind;
  std::string text;
};

std::optional<std::vector<Token>> tokenize(std::string_view value) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '(') {
      // The loop starts on the opening parenthesis itself, so depth is 1 after the first step.
      // "(a(b)c)" runs 1, 2, 1, 0 and ends at the last character.
      int depth = 0;
      for (; i < value.size(); ++i) {
        if (value[i] == '\\') {
          ++i;
        } else if (value[i] == '(') {
          ++depth;
        } else if (value[i] == ')' && --depth == 0) {
          break;
        }
      }
      // A backslash at the very end pushes i past size(), hence >= and not ==.
      if (i >= value.size()) return std::nullopt;  // a comment left open
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // string. A backslash with nothing after it leaves i at size(), which is refused below.
        if (value[i] == '\\' && ++i >= value.size()) break;
        text += value[i];
      }
      if (i >= value.size()) return std::nullopt;  // a quoted string left open
      ++i;
      tokens.push_back({Token::quoted, std::move(text)});
    } else if (is_atext(c)) {
      std::string text;
      while (i < value.size() && is_atext(value[i])) text += value[i++];
      tokens.push_back({Token::word, std::move(text)});
    } else {
      tokens.push_back({Token::special, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

// The local part gets the dot and ASCII checks only, since the tokenizer has already limited its
// characters. With host_name set, each character must also be a letter, digit, dot or hyphen.
bool ascii_dot_atom(std::string_view text, bool host_name) {
  if (text.empty() || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (!host_name) continue;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '-') {
      // No label may start or end with a hyphen. The bounds tests come first so that text[i - 1]
      // and text[i + 1] are read only when they exist.
      if (i == 0 || text[i - 1] == '.' || i + 1 == text.size() || text[i + 1] == '.') return false;
    } else if (!alnum && c != '.') {
      return false;
    }
  }
  return true;
}

// word "@" word, both plain ASCII, in lower case.
std::optional<std::string> addr_spec(const std::vector<Token>& tokens, std::size_t from,
                                     std::size_t to) {
  if (to - from != 3) return std::nullopt;
  const Token& local = tokens[from];
  const Token& at = tokens[from + 1];
  const Token& domain = tokens[from + 2];
  if (local.kind != Token::word || at.kind != Token::special || at.text != "@" ||
      domain.kind != Token::word)
    return std::nullopt;
  if (!ascii_dot_atom(local.text, false) || !ascii_dot_atom(domain.text, true)) return std::nullopt;
  return util::ascii_lower(local.text + "@" + domain.text);
}

// One mailbox from tokens [from, to): "addr-spec" or "[display name] <addr-spec>".
std::optional<std::string> mailbox_in(const std::vector<Token>& tokens, std::size_t from,
                                      std::size_t to) {
  // open == to stands for "no angle bracket seen", since a real index is below to.
  std::size_t open = to;
  for (std::size_t i = from; i < to; ++i) {
    const Token& token = tokens[i];
    if (token.kind != Token::special) continue;
    if (token.text == "<") {
      if (open != to) return std::nullopt;  // a second address
      open = i;
    } else if (token.text != ">" && token.text != "@") {
      return std::nullopt;  // a list (","), a group (":" ";"), a domain literal, ...
    }
  }
  if (open == to) return addr_spec(tokens, from, to);
  // The display name: words and quoted strings only.
  for (std::size_t i = from; i < open; ++i) {
    if (tokens[i].kind == Token::special) return std::nullopt;
  }
  // "<" addr-spec ">" and nothing after it.
  const std::size_t close = open + 4;
  if (close + 1 != to) return std::nullopt;
  const Token& last = tokens[close];
  if (last.kind != Token::special || last.text != ">") return std::nullopt;
  return addr_spec(tokens, open + 1, close);
}

}  // namespace

std::optional<std::string> one_mailbox(std::string_view value) {
  const auto tokens = tokenize(value);
  if (!tokens) return std::nullopt;
  return mailbox_in(*tokens, 0, tokens->size());
}

// Splitting works on tokens and not on characters, so a comma inside a quoted name or a comment
// does not separate entries. An empty value is refused as an empty entry, so a returned list has
// at least one address.
std::optional<std::vector<std::string>> mailbox_list(std::string_view value) {
  const auto tokens = tokenize(value);
  if (!tokens) return std::nullopt;
  std::vector<std::string> out;
  std::size_t from = 0;
  // i runs one past the last token so that the end of the value closes the final entry as a comma
  // would.
  for (std::size_t i = 0; i <= tokens->size(); ++i) {
    const bool comma =
        i < tokens->size() && (*tokens)[i].kind == Token::special && (*tokens)[i].text == ",";
    if (i < tokens->size() && !comma) continue;
    const auto mailbox = mailbox_in(*tokens, from, i);
    if (!mailbox) return std::nullopt;  // an empty entry, a group, a mailbox that is not plain
    out.push_back(*mailbox);
    from = i + 1;
  }
  return out;
}

}  // namespace orvane::agent

namespace orvane::agent {
namespace {

constexpr std::size_t kWrittenLimit = 80;

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A value as the user may read it: on one line, at most kWrittenLimit bytes, cut where a UTF-8
// character starts.
std::string written_short(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (out.size() <= kWrittenLimit) return out;
  // Three bytes are held back for the dots, so at most 77 are kept. out[cut] is the first byte
  // dropped; while it is a UTF-8 continuation byte, the cut would split a character.
  std::size_t cut = kWrittenLimit - 3;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "...";
}

bool inside(std::string_view address, std::string_view domain) {
  if (domain.empty()) return false;
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view own = address.substr(at + 1);
  return own == domain || (own.size() > domain.size() && own.ends_with(domain) &&
                           own[own.size() - domain.size() - 1] == '.');
}

}  // namespace

std::optional<std::string> from_mailbox(const std::vector<Field>& fields) {
  std::optional<std::string> from;
  int from_fields = 0;
  for (const Field& field : fields) {
    if (field.name != "from") continue;
    ++from_fields;
    from = one_mailbox(field.value);
  }
  // The count includes From fields that did not parse, so a readable From beside an unreadable one
  // still gives nothing.
  if (from_fields != 1) return std::nullopt;
  return from;
}

std::vector<ReplyPath> reply_paths_elsewhere(std::string_view raw) {
  const auto fields = header_fields(raw);
  if (!fields) return {ReplyPath{}};
  std::string domain;
  if (const std::optional<std::string> from = from_mailbox(*fields)) {
    // An address from one_mailbox holds an "@", so rfind cannot fail here.
    domain = from->substr(from->rfind('@') + 1);
  }

  std::vector<ReplyPath> out;
  for (const Field& field : *fields) {
    const char* header = field.name == "reply-to"      ? "Reply-To"
                         : field.name == "sender"      ? "Sender"
                         : field.name == "return-path" ? "Return-Path"
                                                       : nullptr;
    if (header == nullptr) continue;
    const std::string value = trimmed(field.value);
    if (value.empty() || value == "<>") continue;
    std::optional<std::vector<std::string>> addresses;
    // Only Reply-To is read as a list. Several addresses in Sender or Return-Path do not parse as
    // one mailbox and end up as a single entry with the written value.
    if (field.name == "reply-to") {
      addresses = mailbox_list(value);
    } else if (auto one = one_mailbox(value)) {
      addresses = std::vector<std::string>{std::move(*one)};
    }
    if (!addresses) {
      out.push_back(ReplyPath{header, "", written_short(value), domain});
      continue;
    }
    for (std::string& address : *addresses) {
      if (!inside(address, domain))
        out.push_back(ReplyPath{header, std::move(address), "", domain});
    }
  }
  return out;
}

}  // namespace orvane::agent
