// The readers of attached files that need a library of their own: PDF (poppler) and pictures
// (tesseract's OCR). A build without those libraries (the Windows cross-build) has readers that
// read nothing, so such a file is named as not read, never taken as read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/util/attachment_text.hpp"

namespace orvane::agent::util {

// Whether this build reads PDF files and pictures at all.
bool attachment_readers_built();

// The text of a PDF file, or nothing when it cannot be read within `budget`.
std::optional<std::string> pdf_text(std::string_view bytes, const AttachmentBudget& budget);
// The text OCR reads in a picture, or nothing.
std::optional<std::string> image_text(std::string_view bytes, const AttachmentBudget& budget);

// At most `limit` bytes of `text`, cut where a UTF-8 character starts.
void cap_text(std::string& text, std::size_t limit);

}  // namespace orvane::agent::util
