// The seen form for a build without ICU (the Windows cross-build): format characters removed and
// NFKC through GLib, which GMime already brings. Without ICU's confusable data the look-alike
// letters of other scripts stay as they are.
#include <glib.h>

#include <memory>

#include "agent/util/normalize.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::util {

std::string seen_form(std::string_view text) {
  const std::string valid = utf8_with_replacement(text);
  std::string visible;
  visible.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const Utf8Char c = decode_utf8(valid, i);
    const bool hidden =
        c.valid() && (g_unichar_type(static_cast<gunichar>(c.code_point)) == G_UNICODE_FORMAT ||
                      c.code_point == 0x034F);
    if (!hidden) visible.append(valid, i, c.size());
    i += c.size();
  }
  const std::unique_ptr<gchar, decltype(&g_free)> composed(
      g_utf8_normalize(visible.data(), static_cast<gssize>(visible.size()), G_NORMALIZE_NFKC),
      &g_free);
  return composed ? std::string(composed.get()) : visible;
}

}  // namespace orvane::agent::util
