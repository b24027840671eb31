// The one place that talks to GMime: a received or outgoing message is parsed once into a
// Message, and the few things the agent reads from mail come from it. Everything returned is
// valid UTF-8 (undecodable bytes become U+FFFD), so it can go into JSON state files as is.
// Parsing never fails: bytes that are not valid MIME give whatever headers and body GMime
// finds, and missing headers read as empty.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GByteArray GByteArray;

namespace orvane::agent::util::mime {

// How the first text part's bytes become text.
struct TextOptions {
  // Convert from the part's declared charset. Without one, or with one the platform does not
  // know, the bytes are read as UTF-8.
  bool honour_charset = true;
  // In a multipart message, pass over text/plain parts that carry a file name (attachments).
  bool skip_named_parts = false;
  // Keep at most this many characters (code points).
  std::size_t limit = static_cast<std::size_t>(-1);
  // When the message has no text/plain part (or is a single text/html part), read the text of
  // its first text/html part instead (html_to_text), as a person sees it: invoice fraud is
  // often HTML only, with a PDF beside it.
  bool html_fallback = false;
};

// The readable text of an HTML body: scripts, styles, comments and tags removed (block tags
// become line breaks), character references decoded. Other tags become a space, unless
// `as_rendered`: then inline tags (span, b, font, a, ...) join their text as a browser shows it,
// so "<b>ba</b>nk" reads "bank", and only the other tags (cells, images, ...) give a space.
std::string html_to_text(std::string_view html, bool as_rendered = false);

// One leaf part of a message, its content with the transfer encoding undone.
struct Part {
  std::string type;      // "text/plain", lower case; "text/plain" when the part names none
  std::string filename;  // the file name it carries, as UTF-8; "" when none
  std::string content;   // text parts: UTF-8 in their charset's reading; others: the bytes
  bool cut = false;      // content stopped at the size asked for
};

class Message {
 public:
  // Parses the bytes (an empty view is an empty message). Thread-safe: GMime is initialised
  // once for the process on first use.
  explicit Message(std::string_view bytes);
  // Parses bytes that stay alive and unchanged for as long as the Message lives, without taking
  // a copy of them: for a large letter read once and let go (the payment words of an outgoing
  // letter), where the copy would be as large as the letter.
  static Message borrowing(std::string_view bytes);
  ~Message();
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // The first header of that name (case-insensitive), exactly as written after the colon:
  // encoded words and folding kept, only the white space after the colon and the final line
  // break removed. Nothing when the header is absent.
  std::optional<std::string> header_raw(std::string_view name) const;

  // The first header of that name with RFC 2047 encoded words decoded and folding undone;
  // "" when absent.
  std::string header_decoded(std::string_view name) const;

  // The decoded Subject header; "" when absent.
  std::string subject() const { return header_decoded("Subject"); }

  // The readable text of the message, transfer encoding undone:
  //  - multipart (or an attached message at the top): the parts are walked depth first in
  //    document order, into attached messages too, and the first text/plain part is taken (a
  //    part without Content-Type counts as text/plain); the walk stops there even when that part
  //    is empty, and with no such part the text is empty;
  //  - a single part: its body, whatever its content type (an HTML-only message gives its
  //    markup).
  std::string body_text(const TextOptions& options = {}) const;

  // body_text() appended to `out`: a caller that searches the text together with something
  // before it builds the whole in one buffer instead of joining two copies of a large body.
  void append_body_text(std::string& out, const TextOptions& options = {}) const;

  // Every leaf part in document order (depth first, into attached messages), at most
  // `max_parts` of them: text parts as UTF-8 (charset converted, broken bytes as U+FFFD), at
  // most `max_text_bytes` of each, any other part as its decoded bytes, at most
  // `max_other_bytes` of each.
  std::vector<Part> parts(std::size_t max_parts, std::size_t max_text_bytes,
                          std::size_t max_other_bytes) const;

 private:
  Message() = default;
  void release() noexcept;

  GMimeMessage* message_ = nullptr;
  // The borrowed bytes wrapped for GMime (borrowing() only); freed without the bytes.
  GByteArray* borrowed_ = nullptr;
};

// The bare address (addr-spec) of the first mailbox in an address header value such as
// "Billing Team <Billing@Vendor.example>", as written (case kept); "" when there is none.
std::string bare_address(std::string_view header_value);

// Every mailbox address (addr-spec) in an address header value, in order, group members
// included, as written (case kept). Commas inside quoted display names do not split entries.
std::vector<std::string> mailbox_addresses(std::string_view header_value);

// The first `limit` code points of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace orvane::agent::util::mime
