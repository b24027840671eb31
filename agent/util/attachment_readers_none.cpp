// Readers for a build without poppler and tesseract: nothing is read, so the file is named among
// those not read.
#include "agent/util/attachment_readers.hpp"

namespace orvane::agent::util {

bool attachment_readers_built() { return false; }

std::optional<std::string> pdf_text(std::string_view, const AttachmentBudget&) {
  return std::nullopt;
}

std::optional<std::string> image_text(std::string_view, const AttachmentBudget&) {
  return std::nullopt;
}

}  // namespace orvane::agent::util
