/*
 * Turns an error text into what the user is shown: malformed bytes are replaced first, then a
 * failed login is recognised by its wording and answered with a fixed hint, and other texts pass
 * through with line feeds made spaces.
 */
#include "desktop/core/messages.hpp"

#include <algorithm>
#include <cctype>

namespace orvane::desktop {
namespace {

// Error texts may carry server bytes; keep what is valid UTF-8 and replace the rest, so the
// line can always be shown.
std::string valid_utf8(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so a character right after a broken sequence survives: C3 41
      // gives U+FFFD, then A.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string human_error(std::string_view message) {
  std::string text = valid_utf8(message);
  // The upper-case copy serves the search only; the text returned keeps its case.
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.find("AUTHENTICATIONFAILED") != std::string::npos ||
      upper.find("INVALID CREDENTIALS") != std::string::npos) {
    return GMAIL_APP_PASSWORD_HINT;
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string human_error(const std::exception& error) { return human_error(error.what()); }

}  // namespace orvane::desktop
