/*
 * Turns a message into the exact text a seal hashes, and writes and reads the header that carries
 * the seal. split_message runs first; its fields and body then go through canonical_value and
 * canonical_body, which even out folding, spacing and line endings. The seal header is not among
 * the protected names, so putting it in front of a message leaves the hash unchanged. No state is
 * kept between calls.
 */
#include "seal_format.hpp"

#include <algorithm>
#include <cctype>

#include "agent/util/text.hpp"

namespace orvane::standin {
namespace {

namespace util = agent::util;

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

// canonical_part writes these names out as they stand, so they must be lower case. Changing their
// order or number alters the hashed text of messages with those headers, and seals already issued
// would stop matching.
constexpr std::string_view kProtected[] = {"from", "to", "cc", "subject", "date", "message-id"};

}  // namespace

SplitMessage split_message(std::string_view raw) {
  SplitMessage out;
  const std::size_t first_lf = raw.find('\n');
  out.line_ending =
      (first_lf != std::string_view::npos && first_lf > 0 && raw[first_lf - 1] == '\r') ? "\r\n"
                                                                                        : "\n";
  if (first_lf == std::string_view::npos) out.line_ending = "\r\n";

  std::size_t pos = 0;
  // Points into out.headers, which push_back may reallocate, so it is set again after each push.
  HeaderField* current = nullptr;
  while (pos < raw.size()) {
    std::size_t lf = raw.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    std::string_view line = raw.substr(pos, (lf == std::string_view::npos ? raw.size() : lf) - pos);
    std::string_view content = line;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    // A line holding only spaces does not end the headers; it is taken as a fold below.
    if (content.empty() && lf != std::string_view::npos) {
      out.body = std::string(raw.substr(next));
      return out;
    }
    if (!content.empty() && is_wsp(content.front())) {
      // A fold belongs to the field above it; the line break stays in the raw value.
      if (current != nullptr) {
        current->raw_value += "\n";
        current->raw_value += std::string(content);
      }
    } else if (const std::size_t colon = content.find(':');
               colon != std::string_view::npos && colon > 0) {
      // Space before the colon is dropped, so "Subject : x" is still found as Subject.
      std::string_view name = content.substr(0, colon);
      while (!name.empty() && is_wsp(name.back())) name.remove_suffix(1);
      out.headers.push_back({std::string(name), std::string(content.substr(colon + 1))});
      current = &out.headers.back();
    } else {
      current = nullptr;  // not a field (an mbox "From " line, stray text): no protected value
    }
    pos = next;
  }
  return out;
}

std::string canonical_value(std::string_view raw_value) {
  std::string out;
  out.reserve(raw_value.size());
  // A space is held back until the next visible character, so runs shrink to one and spaces at
  // either end vanish: " Hi\r\n\t there " becomes "Hi there".
  bool pending_space = false;
  for (char c : raw_value) {
    if (c == '\r' || c == '\n') continue;
    if (is_wsp(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::vector<std::string> header_values(const SplitMessage& message, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& field : message.headers) {
    if (iequals(field.name, name)) values.push_back(canonical_value(field.raw_value));
  }
  return values;
}

std::string canonical_body(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;  // the LF writes CRLF
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  const auto ends_crlf = [&out](std::size_t n) {
    return n >= 2 && out.compare(n - 2, 2, "\r\n") == 0;
  };
  // The last CRLF goes only when another stands before it or nothing else is left: "a\r\n\r\n"
  // becomes "a\r\n", and "\r\n\r\n" becomes empty.
  while (ends_crlf(out.size()) && (out.size() == 2 || ends_crlf(out.size() - 2))) {
    out.resize(out.size() - 2);  // drop empty lines at the end
  }
  if (!out.empty() && !ends_crlf(out.size())) out += "\r\n";
  return out;
}

std::vector<std::string_view> protected_part_names() {
  std::vector<std::string_view> names(std::begin(kProtected), std::end(kProtected));
  names.push_back("body");
  return names;
}

// A missing header gives empty text and a repeated one gives a line for each occurrence, so adding
// or removing a protected header changes the result.
std::string canonical_part(const SplitMessage& message, std::string_view part) {
  if (part == "body") return canonical_body(message.body);
  std::string out;
  for (const auto& value : header_values(message, part)) {
    out += part;
    out += ':';
    out += value;
    out += "\r\n";
  }
  return out;
}

std::string canonical_protected_parts(const SplitMessage& message) {
  std::string out = "orvane-seal/1\r\n";
  for (std::string_view name : kProtected) out += canonical_part(message, name);
  out += "\r\n";
  out += canonical_body(message.body);
  return out;
}

// Verification rebuilds this text from the parsed tags, so its order and spacing must stay fixed.
// An empty p is left out entirely, so a seal without one still yields the text it was signed with.
std::string SealTags::signing_input() const {
  return "v=" + version + "; kid=" + key_id + "; n=" + nonce + "; t=" + std::to_string(timestamp) +
         "; h=" + hash_b64 + (parts.empty() ? std::string() : "; p=" + parts);
}

// Continuation lines start with a space so that split_message reads them as folds of one field.
std::string format_seal_header(const SealTags& tags, std::string_view line_ending) {
  std::string eol(line_ending);
  return std::string(kSealHeader) + ": v=" + tags.version + "; kid=" + tags.key_id +
         "; n=" + tags.nonce + "; t=" + std::to_string(tags.timestamp) + ";" + eol +
         " h=" + tags.hash_b64 + ";" + eol +
         (tags.parts.empty() ? std::string() : " p=" + tags.parts + ";" + eol) +
         " s=" + tags.signature_b64 + eol;
}

std::optional<SealTags> parse_seal_value(std::string_view raw_value) {
  const std::string value = canonical_value(raw_value);
  std::map<std::string, std::string> tags;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t semi = value.find(';', pos);
    if (semi == std::string::npos) semi = value.size();
    const std::string item = util::trim_ascii(std::string_view(value).substr(pos, semi - pos));
    pos = semi + 1;
    if (item.empty()) continue;
    // Splitting at the first "=" keeps Base64 padding in the value: "h=YWI=" gives "h" and "YWI=".
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key =
        util::ascii_lower(util::trim_ascii(std::string_view(item).substr(0, eq)));
    if (tags.count(key) != 0) return std::nullopt;  // a doubled tag is a forged or broken seal
    tags[key] = util::trim_ascii(std::string_view(item).substr(eq + 1));
  }
  // Indexing adds an absent tag as an empty string, so missing and blank tags fail alike.
  for (const char* required : {"v", "kid", "n", "t", "h", "s"}) {
    if (tags[required].empty()) return std::nullopt;
  }
  const std::string& t = tags["t"];
  // At most twelve digits fit a long long, and with no sign or other character allowed, stoll
  // below cannot throw.
  if (t.size() > 12 ||
      !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  SealTags out;
  out.version = tags["v"];
  out.key_id = tags["kid"];
  out.nonce = tags["n"];
  out.timestamp = std::stoll(t);
  out.hash_b64 = tags["h"];
  out.signature_b64 = tags["s"];
  out.parts = tags["p"];
  return out;
}

std::string bare_address(std::string_view from_text) {
  std::string_view inner = from_text;
  const std::size_t open = from_text.rfind('<');
  if (open != std::string_view::npos) {
    const std::size_t close = from_text.find('>', open);
    if (close != std::string_view::npos) inner = from_text.substr(open + 1, close - open - 1);
  }
  std::string address = util::ascii_lower(util::trim_ascii(canonical_value(inner)));
  return address.find('@') == std::string::npos ? std::string() : address;
}

}  // namespace orvane::standin
