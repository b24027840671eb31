#include "agent/rules/false_alarm.hpp"

#include <algorithm>

#include "agent/settings/expected.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

std::string listing_code_of(const util::Json& result, std::string_view given) {
  if (!given.empty()) return std::string(given);
  if (!result.is_object()) return {};
  const auto it = result.find("listing_code");
  return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A listing that says anything about the sender (matched or not) means the sender is listed.
bool listed(std::string_view code) {
  return !code.empty() && code != "no_listing_for_this_address";
}

// One header field, unfolded: its name in lower case and its value after the colon.
struct Field {
  std::string name;
  std::string value;
};

// The fields of the header block, or nothing when a line of it is not a field (or a byte of it
// is a control other than tab, CR and LF).
std::optional<std::vector<Field>> header_fields(std::string_view raw) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the blank line: the body follows
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7f) return std::nullopt;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields.empty()) return std::nullopt;
      fields.back().value.append(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Field field;
    for (const char c : line.substr(0, colon)) {
      if (c <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
      field.name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    field.value = std::string(line.substr(colon + 1));
    fields.push_back(std::move(field));
  }
  return fields;
}

bool is_atext(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;  // a display name may be UTF-8; an address may not (below)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

// A token of an address field: a word (atoms with their dots), a quoted string, or one special
// character. Comments are dropped on the way: they name nobody.
struct Token {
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
      if (i >= value.size()) return std::nullopt;  // a comment left open
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i; i < value.size() && value[i] != '"'; ++i) {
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

// The one mailbox of an address field's value: "addr-spec" or "[display name] <addr-spec>".
std::optional<std::string> one_mailbox(std::string_view value) {
  const auto tokens = tokenize(value);
  if (!tokens) return std::nullopt;
  std::size_t open = tokens->size();
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const Token& token = (*tokens)[i];
    if (token.kind != Token::special) continue;
    if (token.text == "<") {
      if (open != tokens->size()) return std::nullopt;  // a second address
      open = i;
    } else if (token.text != ">" && token.text != "@") {
      return std::nullopt;  // a list (","), a group (":" ";"), a domain literal, ...
    }
  }
  if (open == tokens->size()) return addr_spec(*tokens, 0, tokens->size());
  // The display name: words and quoted strings only.
  for (std::size_t i = 0; i < open; ++i) {
    if ((*tokens)[i].kind == Token::special) return std::nullopt;
  }
  // "<" addr-spec ">" and nothing after it.
  const std::size_t close = open + 4;
  if (close + 1 != tokens->size()) return std::nullopt;
  const Token& last = (*tokens)[close];
  if (last.kind != Token::special || last.text != ">") return std::nullopt;
  return addr_spec(*tokens, open + 1, close);
}

}  // namespace

std::optional<std::string> sole_sender(std::string_view raw) {
  const auto fields = header_fields(raw);
  if (!fields) return std::nullopt;
  std::optional<std::string> from;
  int from_fields = 0;
  for (const Field& field : *fields) {
    if (field.name != "from") continue;
    ++from_fields;
    from = one_mailbox(field.value);
  }
  if (from_fields != 1 || !from) return std::nullopt;
  // A reply or a bounce that goes to someone else is how a payment change reaches the fraudster
  // while the From stays the vendor's.
  for (const char* path : {"sender", "reply-to", "return-path"}) {
    int count = 0;
    for (const Field& field : *fields) {
      if (field.name != path) continue;
      if (++count > 1 || one_mailbox(field.value) != from) return std::nullopt;
    }
  }
  return from;
}

bool quieted_by_false_alarm(const ExplainedAlert& alert, const util::Json& result,
                            std::string_view raw, const std::vector<std::string>& quiet,
                            std::string_view listing_code) {
  if (alert.rule != RULE_PAYMENT_LANGUAGE) return false;
  if (looks_sealed(result) || listed(listing_code_of(result, listing_code))) return false;
  const std::optional<std::string> sender = sole_sender(raw);
  if (!sender) return false;
  return std::find(quiet.begin(), quiet.end(), *sender) != quiet.end();
}

bool ends_false_alarm(const util::Json& result) {
  return looks_sealed(result) || listed(listing_code_of(result, {}));
}

std::string address_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  return util::lower_text(address.substr(at + 1));
}

}  // namespace orvane::agent
