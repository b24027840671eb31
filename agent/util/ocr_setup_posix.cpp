#include <tesseract/baseapi.h>

#include "agent/util/ocr_setup.hpp"

namespace orvane::agent::util {

// The system's own language data, where its tesseract package installs it.
int init_ocr(tesseract::TessBaseAPI& ocr, const char* languages) {
  return ocr.Init(nullptr, languages);
}

}  // namespace orvane::agent::util
