// On Windows the language data ships beside the program, in tessdata/ (a shipped data folder,
// see shipped_files.hpp). tesseract is handed that folder and reads its files through ours: its
// own reading takes a file name in the ANSI code page, and an installation under a user name
// beyond it would find no language at all. Nor does it look where its environment points
// (TESSDATA_PREFIX): the data read is the data shipped.
#include <tesseract/baseapi.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "agent/util/exe_dir.hpp"
#include "agent/util/files.hpp"
#include "agent/util/ocr_setup.hpp"
#include "agent/util/shipped_files.hpp"

namespace orvane::agent::util {
namespace {

namespace fs = std::filesystem;

bool read_ocr_file(const char* name, std::vector<char>* data) {
  try {
    const std::string bytes =
        read_file(fs::path(std::u8string(reinterpret_cast<const char8_t*>(name))));
    data->assign(bytes.begin(), bytes.end());
    return true;
  } catch (const std::exception&) {
    // Nothing is thrown through tesseract's frames: a file that cannot be read is a language
    // that is not there.
    return false;
  }
}

// The tessdata folder as UTF-8, with the separator tesseract appends names to; empty when no
// shipped data folder holds one.
const std::string& ocr_data_dir() {
  static const std::string dir = [] {
    try {
      for (const fs::path& place : shipped_data_dirs(executable_dir())) {
        std::error_code error;
        if (fs::is_directory(place / "tessdata", error)) {
          const std::u8string text = (place / "tessdata").u8string() + u8"/";
          return std::string(text.begin(), text.end());
        }
      }
    } catch (const std::exception&) {
    }
    return std::string();
  }();
  return dir;
}

}  // namespace

int init_ocr(tesseract::TessBaseAPI& ocr, const char* languages) {
  // With no folder every pass is left out, rather than tesseract looking elsewhere.
  if (ocr_data_dir().empty()) return -1;
  return ocr.Init(ocr_data_dir().c_str(), 0, languages, tesseract::OEM_DEFAULT, nullptr, 0, nullptr,
                  nullptr, false, read_ocr_file);
}

}  // namespace orvane::agent::util
