// How a seal sits in a message: the header split, the canonical form of the protected parts,
// and the Orvane-Seal header itself. Signing and checking both go through these functions, so
// the two sides can never disagree about what a header value is.
//
// Canonical form (hashed with SHA-256; the README shows it with an example):
//   "orvane-seal/1" CRLF
//   for each protected name in the order from, to, cc, subject, date, message-id, and for each
//   header of that name in message order: the lower-case name, ":", the canonical value, CRLF
//   CRLF
//   the canonical body
// Canonical value: the raw bytes after the colon with every CR and LF removed (unfolding), each
//   run of spaces and tabs turned into one space, leading and trailing spaces removed. Encoded
//   words stay encoded.
// Canonical body: the bytes after the first empty line, each CRLF or bare LF written as CRLF,
//   empty lines at the end dropped; a body that is not empty then ends with CRLF.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::standin {

inline constexpr std::string_view kSealHeader = "Orvane-Seal";

struct HeaderField {
  std::string name;       // as written, without the colon
  std::string raw_value;  // bytes after the colon up to the field's last line break, folds kept
};

struct SplitMessage {
  std::vector<HeaderField> headers;
  std::string body;         // bytes after the empty line that ends the headers; empty when none
  std::string line_ending;  // "\r\n" or "\n", as the message's first line ends
};

// Splits a message into its header fields and body. Lines in the header block that are neither
// a field nor a fold are skipped. Never throws.
SplitMessage split_message(std::string_view raw);

// Unfolded value with white space runs collapsed and trimmed.
std::string canonical_value(std::string_view raw_value);

// Every canonical value of the headers with this name (case-insensitive), in message order.
std::vector<std::string> header_values(const SplitMessage& message, std::string_view name);

std::string canonical_body(std::string_view body);
std::string canonical_protected_parts(const SplitMessage& message);

// The protected parts one by one, so a broken seal can say which part changed: the protected
// header names in canonical order, then "body".
std::vector<std::string_view> protected_part_names();
// One part's canonical text: for a header name, its "name:value" CRLF lines as in the canonical
// form; for "body", the canonical body.
std::string canonical_part(const SplitMessage& message, std::string_view part);

// The seal's tags. `signing_input()` is what the signature covers.
struct SealTags {
  std::string version = "1";
  std::string key_id;
  std::string nonce;
  long long timestamp = 0;
  std::string hash_b64;
  std::string signature_b64;
  // Optional `p` tag: "name:digest" per protected part, comma separated (digest: the first 8
  // hex digits of the part's SHA-256). Seals made before it existed have none.
  std::string parts;

  std::string signing_input() const;
};

// The whole header field, folded, ending with the given line ending.
std::string format_seal_header(const SealTags& tags, std::string_view line_ending);

// Reads the tags from an Orvane-Seal value; nothing when a tag is missing or malformed.
std::optional<SealTags> parse_seal_value(std::string_view raw_value);

// The bare address of a From text: what stands inside the last <...>, else the whole text;
// trimmed and lower-cased. Empty when it holds no "@".
std::string bare_address(std::string_view from_text);

}  // namespace orvane::standin
