#include "agent/util/mime.hpp"

#include <gmime/gmime.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "agent/util/text.hpp"

namespace orvane::agent::util::mime {
namespace {

void ensure_gmime() {
  // g_mime_init sets up process-wide tables (charsets, parser options); it must run exactly
  // once, before any thread parses. GMime is never shut down: the watch and the submit helper
  // parse mail until the process ends.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// The parsed message keeps a reference on the stream: its parts' contents are read from it.
GMimeMessage* parse_stream(GMimeStream* stream) {
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  return message;
}

GMimeMessage* parse_bytes(std::string_view bytes) {
  return parse_stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
}

GMimeHeader* first_header(GMimeObject* object, const std::string& name) {
  if (object == nullptr) return nullptr;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  if (headers == nullptr) return nullptr;
  return g_mime_header_list_get_header(headers, name.c_str());
}

bool is_utf8_compatible(const char* charset) {
  for (const char* name : {"utf-8", "utf8", "us-ascii", "ascii"}) {
    if (g_ascii_strcasecmp(charset, name) == 0) return true;
  }
  return false;
}

// Makes text[from..] valid UTF-8, each undecodable byte becoming U+FFFD; valid text (the usual
// case) is left where it is, not copied.
void make_utf8_valid_from(std::string& text, std::size_t from) {
  const std::string_view part = std::string_view(text).substr(from);
  if (g_utf8_validate_len(part.data(), part.size(), nullptr)) return;
  std::string valid = utf8_with_replacement(part);
  text.resize(from);
  text += valid;
}

// The length in bytes of the first `limit` code points of valid UTF-8 text.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each code point starts with a byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return i;
      ++count;
    }
  }
  return text.size();
}

// The part's content through decoding filters: transfer encoding undone and, with
// `honour_charset`, converted from its declared charset to UTF-8. Empty when it has none.
std::unique_ptr<GMimeStream, Unref> decoded_reader(GMimePart* part, bool honour_charset) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return nullptr;
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (source == nullptr) return nullptr;

  g_mime_stream_reset(source);
  std::unique_ptr<GMimeStream, Unref> reader(g_mime_stream_filter_new(source));
  GMimeStreamFilter* filters = GMIME_STREAM_FILTER(reader.get());
  // Base64, quoted-printable and uuencode are undone by the basic decoder.
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
    GMimeFilter* decode = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(filters, decode);
    g_object_unref(decode);
  }
  if (honour_charset) {
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    // Mail labelled US-ASCII often carries UTF-8 anyway; reading it as UTF-8 keeps those
    // characters instead of dropping them in a strict ASCII conversion.
    if (charset != nullptr && *charset != '\0' && !is_utf8_compatible(charset)) {
      // Nothing comes back for a charset iconv does not know; then the bytes are read as UTF-8.
      if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8")) {
        g_mime_stream_filter_add(filters, convert);
        g_object_unref(convert);
      }
    }
  }
  return reader;
}

// Reads up to `enough` bytes of the part through `reader` onto `out`; true when more was left.
bool read_decoded(GMimePart* part, GMimeStream* reader, std::size_t enough, std::string& out) {
  GMimeStream* source = g_mime_data_wrapper_get_stream(g_mime_part_get_content(part));
  const std::size_t start = out.size();
  const gint64 encoded_length = g_mime_stream_length(source);
  if (encoded_length > 0) {
    // Decoded text is rarely longer than its encoded form.
    out.reserve(start + std::min(static_cast<std::size_t>(encoded_length), enough));
  }
  char piece[64 * 1024];
  bool more = false;
  while (true) {
    const gssize got = g_mime_stream_read(reader, piece, sizeof piece);
    if (got <= 0) break;
    if (out.size() - start >= enough) {
      more = true;
      break;
    }
    out.append(piece, static_cast<std::size_t>(got));
  }
  g_mime_stream_reset(source);
  return more || out.size() - start > enough;
}

// Appends the part's text to `out`: transfer encoding undone, converted from its charset, made
// valid UTF-8 and cut at options.limit code points. The content is read through decoding
// filters in pieces straight into `out`, so a large text part is held once (in `out`) beside the
// parsed message, and a short preview of it reads only what it keeps.
void append_part_text(GMimePart* part, const TextOptions& options, std::string& out) {
  const auto reader = decoded_reader(part, options.honour_charset);
  if (reader == nullptr) return;
  const std::size_t start = out.size();
  const bool limited = options.limit != static_cast<std::size_t>(-1);
  // Every code point takes at most four bytes, and every byte read becomes at most one code
  // point: this many bytes always hold the `limit` characters kept, whatever the last piece
  // read cut in half.
  const std::size_t enough = limited ? options.limit * 4 + 4 : static_cast<std::size_t>(-1);
  read_decoded(part, reader.get(), enough, out);

  make_utf8_valid_from(out, start);
  if (limited) {
    out.resize(start + utf8_prefix_length(std::string_view(out).substr(start), options.limit));
  }
}

bool wanted_text_part(GMimeObject* object, const TextOptions& options) {
  if (!GMIME_IS_PART(object)) return false;
  // GMime gives a part without Content-Type the default text/plain (message/rfc822 inside
  // multipart/digest), as the MIME rules say.
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr || !g_mime_content_type_is_type(type, "text", "plain")) return false;
  if (options.skip_named_parts && g_mime_part_get_filename(GMIME_PART(object)) != nullptr) {
    return false;
  }
  return true;
}

void collect_first_mailbox(InternetAddressList* list, std::string& out) {
  if (list == nullptr) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count && out.empty(); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr != nullptr) out = addr;
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                            out);
    }
  }
}

}  // namespace

Message::Message(std::string_view bytes) {
  ensure_gmime();
  if (bytes.empty()) return;
  message_ = parse_bytes(bytes);
  if (message_ == nullptr) {
    // GMime gives up when the very first line is not a header; the whole text is then the body
    // of a message without headers, which is what the reader of such a file sees.
    std::string headerless;
    headerless.reserve(bytes.size() + 1);
    headerless += '\n';
    headerless += bytes;
    message_ = parse_bytes(headerless);
  }
}

Message Message::borrowing(std::string_view bytes) {
  ensure_gmime();
  Message message;
  if (bytes.empty()) return message;
  // A byte array over the caller's bytes; the stream never writes to it, and with the stream
  // not its owner only the array's own small record is freed (in release()), never the bytes.
  message.borrowed_ = g_byte_array_new_take(
      reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size());
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(message.borrowed_);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  message.message_ = parse_stream(stream);
  if (message.message_ == nullptr) message = Message(bytes);  // see the constructor
  return message;
}

void Message::release() noexcept {
  // The message first: it holds the stream that reads the borrowed bytes.
  if (message_ != nullptr) g_object_unref(std::exchange(message_, nullptr));
  if (borrowed_ != nullptr) g_byte_array_free(std::exchange(borrowed_, nullptr), FALSE);
}

Message::~Message() { release(); }

Message::Message(Message&& other) noexcept
    : message_(std::exchange(other.message_, nullptr)),
      borrowed_(std::exchange(other.borrowed_, nullptr)) {}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    release();
    message_ = std::exchange(other.message_, nullptr);
    borrowed_ = std::exchange(other.borrowed_, nullptr);
  }
  return *this;
}

namespace {

GMimeHeader* find_header(GMimeMessage* message, std::string_view name) {
  if (message == nullptr) return nullptr;
  const std::string key(name);
  // GMime files the Content-* headers of the top level with its MIME part, the rest with the
  // message; look in both so callers need not know.
  if (GMimeHeader* header = first_header(GMIME_OBJECT(message), key)) return header;
  return first_header(g_mime_message_get_mime_part(message), key);
}

}  // namespace

std::optional<std::string> Message::header_raw(std::string_view name) const {
  GMimeHeader* header = find_header(message_, name);
  if (header == nullptr) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(header);
  std::string_view value = raw != nullptr ? raw : "";
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return utf8_with_replacement(value);
}

std::string Message::header_decoded(std::string_view name) const {
  GMimeHeader* header = find_header(message_, name);
  if (header == nullptr) return {};
  const char* value = g_mime_header_get_value(header);
  return value != nullptr ? utf8_with_replacement(value) : std::string();
}

namespace {

bool is_html_part(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return false;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "text", "html");
}

void append_html_part_text(GMimePart* part, const TextOptions& options, std::string& out) {
  TextOptions whole = options;
  whole.limit = static_cast<std::size_t>(-1);
  std::string html;
  append_part_text(part, whole, html);
  const std::string text = html_to_text(html);
  out.append(text, 0, utf8_prefix_length(text, options.limit));
}

}  // namespace

std::string Message::body_text(const TextOptions& options) const {
  std::string text;
  append_body_text(text, options);
  return text;
}

void Message::append_body_text(std::string& out, const TextOptions& options) const {
  if (message_ == nullptr) return;
  GMimeObject* top = g_mime_message_get_mime_part(message_);
  if (top == nullptr) return;
  if (GMIME_IS_PART(top)) {
    if (options.html_fallback && is_html_part(top)) {
      append_html_part_text(GMIME_PART(top), options, out);
    } else {
      append_part_text(GMIME_PART(top), options, out);
    }
    return;
  }

  // Depth first, in document order, descending into attached messages.
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message_));
  GMimePart* first_html = nullptr;
  bool found = false;
  for (bool more = g_mime_part_iter_is_valid(iter); more; more = g_mime_part_iter_next(iter)) {
    GMimeObject* current = g_mime_part_iter_get_current(iter);
    if (wanted_text_part(current, options)) {
      append_part_text(GMIME_PART(current), options, out);
      found = true;
      break;
    }
    if (first_html == nullptr && is_html_part(current)) first_html = GMIME_PART(current);
  }
  if (!found && options.html_fallback && first_html != nullptr)
    append_html_part_text(first_html, options, out);
  g_mime_part_iter_free(iter);
}

std::vector<Part> Message::parts(std::size_t max_parts, std::size_t max_text_bytes,
                                 std::size_t max_other_bytes) const {
  std::vector<Part> found;
  if (message_ == nullptr) return found;
  const auto take = [&](GMimeObject* object) {
    if (!GMIME_IS_PART(object) || found.size() >= max_parts) return;
    GMimePart* part = GMIME_PART(object);
    Part item;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const char* media = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* sub = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
    item.type = media != nullptr && sub != nullptr ? ascii_lower(std::string(media) + "/" + sub)
                                                   : std::string("text/plain");
    if (const char* name = g_mime_part_get_filename(part))
      item.filename = utf8_with_replacement(name);
    const bool text = item.type.starts_with("text/");
    const std::size_t max_bytes = text ? max_text_bytes : max_other_bytes;
    if (const auto reader = decoded_reader(part, text)) {
      item.cut = read_decoded(part, reader.get(), max_bytes, item.content);
      if (item.content.size() > max_bytes) item.content.resize(max_bytes);
      if (text) make_utf8_valid_from(item.content, 0);
    }
    found.push_back(std::move(item));
  };
  GMimeObject* top = g_mime_message_get_mime_part(message_);
  if (top == nullptr) return found;
  if (GMIME_IS_PART(top)) {
    take(top);
    return found;
  }
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message_));
  for (bool more = g_mime_part_iter_is_valid(iter); more && found.size() < max_parts;
       more = g_mime_part_iter_next(iter)) {
    take(g_mime_part_iter_get_current(iter));
  }
  g_mime_part_iter_free(iter);
  return found;
}

namespace {

bool starts_with_tag(std::string_view html, std::size_t at, std::string_view name) {
  if (html.size() - at < name.size() + 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = html[at + 1 + i];
    if (std::tolower(static_cast<unsigned char>(c)) != name[i]) return false;
  }
  const std::size_t after = at + 1 + name.size();
  return after >= html.size() || !std::isalnum(static_cast<unsigned char>(html[after]));
}

std::size_t find_nocase(std::string_view html, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= html.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(html[i + k])) == needle[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// A character reference's value as UTF-8: U+FFFD for NUL and for what is no character.
void append_code_point(std::string& out, unsigned long cp) {
  util::append_utf8(out, cp == 0 || cp > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(cp));
}

// Where the element whose start tag begins at html[at] ends, when a browser would not show it
// (a style of display:none, visibility:hidden or font-size:0, or the hidden attribute): just
// past its end tag, nesting of the same element counted; npos when it is shown. Junk hidden
// inside a word ("ba<span style=display:none>zz</span>nk") must not part the word.
std::size_t hidden_element_end(std::string_view html, std::size_t at) {
  const std::size_t tag_end = html.find('>', at);
  if (tag_end == std::string_view::npos || at + 1 >= html.size() || html[at + 1] == '/')
    return std::string_view::npos;
  std::string tag;
  for (std::size_t k = at; k < tag_end; ++k) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(html[k])));
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '"' && c != '\'') tag += c;
  }
  const bool hidden = tag.find("display:none") != std::string::npos ||
                      tag.find("visibility:hidden") != std::string::npos ||
                      tag.find("font-size:0;") != std::string::npos ||
                      tag.ends_with("font-size:0") ||
                      tag.find("font-size:0px") != std::string::npos ||
                      tag.find("font-size:0pt") != std::string::npos;
  // The hidden attribute: a word of its own among the tag's words ("hidden", "hidden=...").
  bool hidden_attribute = false;
  const std::string words = ascii_lower(html.substr(at + 1, tag_end - at - 1));
  for (std::size_t k = words.find("hidden"); k != std::string::npos;
       k = words.find("hidden", k + 1)) {
    const bool starts = k > 0 && std::isspace(static_cast<unsigned char>(words[k - 1]));
    const std::size_t after = k + 6;
    const bool ends = after == words.size() || words[after] == '=' || words[after] == '/' ||
                      std::isspace(static_cast<unsigned char>(words[after]));
    hidden_attribute = hidden_attribute || (starts && ends);
  }
  if (!hidden && !hidden_attribute) return std::string_view::npos;
  if (html[tag_end - 1] == '/') return tag_end + 1;  // <span style="display:none"/>
  std::size_t name_end = at + 1;
  while (name_end < tag_end && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
  const std::string name = ascii_lower(html.substr(at + 1, name_end - at - 1));
  if (name.empty()) return std::string_view::npos;
  int depth = 1;
  std::size_t k = tag_end + 1;
  while (depth > 0) {
    const std::size_t next = html.find('<', k);
    if (next == std::string_view::npos) return html.size();
    if (next + 1 < html.size() && html[next + 1] == '/' &&
        starts_with_tag(html.substr(next + 1), 0, name)) {
      --depth;
    } else if (starts_with_tag(html, next, name)) {
      ++depth;
    }
    const std::size_t close = html.find('>', next);
    if (close == std::string_view::npos) return html.size();
    k = close + 1;
  }
  return k;
}

// One character reference at html[at] ('&'); appends its text and returns its length, or 0
// when it is not one we know (the '&' then stays as it is).
std::size_t decode_reference(std::string_view html, std::size_t at, std::string& out) {
  const std::size_t semi = html.find(';', at);
  if (semi == std::string_view::npos || semi - at > 10) return 0;
  const std::string_view name = html.substr(at + 1, semi - at - 1);
  static const std::pair<std::string_view, unsigned long> named[] = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
      {"apos", '\''},    {"nbsp", 0xA0},    {"euro", 0x20AC},  {"pound", 0xA3},
      {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"ndash", 0x2013}, {"mdash", 0x2014},
      {"shy", 0xAD},     {"zwsp", 0x200B},  {"zwnj", 0x200C},  {"zwj", 0x200D}};
  for (const auto& [n, cp] : named) {
    if (name == n) {
      append_code_point(out, cp);
      return semi - at + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits(name.substr(hex ? 2 : 1));
    if (digits.empty() || digits.size() > 7) return 0;
    for (char c : digits) {
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                : std::isdigit(static_cast<unsigned char>(c))))
        return 0;
    }
    append_code_point(out, std::stoul(digits, nullptr, hex ? 16 : 10));
    return semi - at + 1;
  }
  return 0;
}

}  // namespace

std::string html_to_text(std::string_view html, bool as_rendered) {
  static constexpr std::string_view kBlocks[] = {"br",   "p",   "div", "tr",    "li",
                                                 "h1",   "h2",  "h3",  "table", "/p",
                                                 "/div", "/tr", "/li", "/table"};
  static constexpr std::string_view kInline[] = {
      "a",     "/a",   "b",      "/b",      "i",    "/i",    "u",    "/u",    "s",     "/s",
      "em",    "/em",  "strong", "/strong", "span", "/span", "font", "/font", "small", "/small",
      "big",   "/big", "sub",    "/sub",    "sup",  "/sup",  "mark", "/mark", "wbr",   "abbr",
      "/abbr", "code", "/code",  "del",     "/del", "ins",   "/ins", "o:p",   "/o:p"};
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      const std::size_t used = decode_reference(html, i, out);
      if (used > 0) {
        i += used;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool skipped_element = false;
    for (std::string_view element : {std::string_view("script"), std::string_view("style")}) {
      if (!starts_with_tag(html, i, element)) continue;
      const std::size_t close = find_nocase(html, std::string("</") + std::string(element), i);
      const std::size_t end =
          close == std::string_view::npos ? std::string_view::npos : html.find('>', close);
      i = end == std::string_view::npos ? html.size() : end + 1;
      skipped_element = true;
      break;
    }
    if (skipped_element) continue;
    if (as_rendered) {
      if (const std::size_t past = hidden_element_end(html, i); past != std::string_view::npos) {
        i = past;
        continue;
      }
    }
    bool block = false;
    for (std::string_view tag : kBlocks) block = block || starts_with_tag(html, i, tag);
    bool joins = false;
    if (as_rendered && !block) {
      for (std::string_view tag : kInline) joins = joins || starts_with_tag(html, i, tag);
    }
    const std::size_t end = html.find('>', i);
    i = end == std::string_view::npos ? html.size() : end + 1;
    if (!joins) out += block ? '\n' : ' ';
  }
  return out;
}

std::string bare_address(std::string_view header_value) {
  ensure_gmime();
  const std::string value(header_value);
  std::unique_ptr<InternetAddressList, Unref> list(
      internet_address_list_parse(nullptr, value.c_str()));
  std::string address;
  collect_first_mailbox(list.get(), address);
  return utf8_with_replacement(address);
}

namespace {

void collect_mailboxes(InternetAddressList* list, std::vector<std::string>& out) {
  if (list == nullptr) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr != nullptr && *addr != '\0') out.push_back(utf8_with_replacement(addr));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
    }
  }
}

}  // namespace

std::vector<std::string> mailbox_addresses(std::string_view header_value) {
  ensure_gmime();
  const std::string value(header_value);
  std::unique_ptr<InternetAddressList, Unref> list(
      internet_address_list_parse(nullptr, value.c_str()));
  std::vector<std::string> addresses;
  collect_mailboxes(list.get(), addresses);
  return addresses;
}

std::string utf8_prefix(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, utf8_prefix_length(text, limit)));
}

}  // namespace orvane::agent::util::mime
