// Where tesseract finds its language data on this system. One implementation per system.
#pragma once

namespace tesseract {
class TessBaseAPI;
}

namespace orvane::agent::util {

// Readies `ocr` to read `languages` (tesseract's names, "eng+deu"); nonzero when their language
// data is not there.
int init_ocr(tesseract::TessBaseAPI& ocr, const char* languages);

}  // namespace orvane::agent::util
