// The HTML-to-text step (what a person would read of an HTML-only message) on arbitrary markup.
// The message reader hands it text already made UTF-8, and its answer goes into JSON state
// files and previews, so from UTF-8 markup it must make UTF-8 text, whatever character
// references (surrogates, numbers past U+10FFFF, NUL) the markup holds. The same holds for the
// rendered reading, for a Word document's XML, and for the seen form of any text.
#include <cstdlib>

#include "agent/util/attachment_text.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/normalize.hpp"
#include "agent/util/text.hpp"
#include "fuzz/support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::agent::util;
  const std::string markup = utf8_with_replacement(orvane::fuzz::as_text(data, size));
  for (const std::string& text : {mime::html_to_text(markup), mime::html_to_text(markup, true),
                                  docx_xml_text(markup), seen_form(markup)}) {
    if (utf8_with_replacement(text) != text) std::abort();
  }
  return 0;
}
