/*
 * Escapes in a single pass over the bytes, so the ampersands it writes are not escaped again and
 * multi-byte UTF-8 passes through intact.
 */
#include "agent/util/markup.hpp"

namespace orvane::agent::util {

std::string markup_escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        // Numeric because HTML 4 has no named entity for the apostrophe.
        out += quotes ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orvane::agent::util
