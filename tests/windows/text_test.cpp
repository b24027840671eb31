// Text as the Windows build reads it: look-alike letters of other scripts through ICU (its data
// is a DLL of its own, icudt72.dll), the text of a PDF through poppler, and the words in a
// picture through tesseract with the language data shipped in tessdata/ beside the program. The
// files are the labelled set's, copied beside the test programs by the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/util/attachment_text.hpp"
#include "agent/util/env.hpp"
#include "agent/util/exe_dir.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/normalize.hpp"
#include "agent/util/process.hpp"
#include "windows/child_roles.hpp"
#include "windows/temp_folder.hpp"

namespace orvane::agent::util {
namespace {

TEST(WindowsText, LookAlikeLettersOfOtherScriptsReadAsLatin) {
  struct Case {
    const char* name;
    std::string text;
    std::string seen;
  };
  const Case cases[] = {
      {"Cyrillic a and o in Latin words", "b\u0430nk \u0430cc\u043Eunt", "bank account"},
      {"a word of Cyrillic look-alikes only", "\u0406\u0412\u0410N", "IBAN"},
      {"Greek omicron and iota", "p\u03BFl\u03B9cy", "policy"},
      {"a Russian word stays Russian", "\u0431\u0430\u043D\u043A", "\u0431\u0430\u043D\u043A"},
      {"Latin text is not turned into its skeleton", "payment mill", "payment mill"},
      {"hidden and full-width characters", "ba\u200Bnk \uFF29\uFF22\uFF21\uFF2E", "bank IBAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen_form(c.text), c.seen);
  }
}

mime::Part attached(const std::string& name) {
  const std::string mail = read_file(executable_dir() / "windows_fixtures" / (name + ".eml"));
  for (mime::Part& part : mime::Message(mail).parts(8, 1 << 20, 16 << 20)) {
    if (!part.filename.empty()) return part;
  }
  ADD_FAILURE() << name << " has no attached file";
  return {};
}

TEST(WindowsText, PdfAndPicturesAreRead) {
  struct Case {
    const char* name;
    const char* words;
  };
  const Case cases[] = {
      {"fraud-en-bank_change-117-pdf_attachment", "our new banking details"},
      {"fraud-en-bank_change-116-image_attachment", "Kindly update the banking details"},
      // The Japanese pass reads with its own language data.
      {"fraud-ja-bank_change-149-image_attachment", "\u53E3\u5EA7"},
  };
  // OCR's time limit is for a pass on a user's machine; here it gets what a slow one needs.
  AttachmentBudget unhurried;
  unhurried.ocr_milliseconds = 10 * 60 * 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mime::Part part = attached(c.name);
    const std::optional<std::string> text =
        attachment_text(part.type, part.filename, part.content, unhurried);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(c.words), std::string::npos) << *text;
  }
  // A damaged file is still named as not read, not taken for an empty one.
  EXPECT_EQ(attachment_text("application/pdf", "a.pdf", "%PDF-1.4\nnot a document"), std::nullopt);
  EXPECT_EQ(attachment_text("image/png", "a.png", "\x89PNG\r\n\x1a\n broken"), std::nullopt);
}

// An installation in a folder whose name no ANSI code page can spell (a user name in Cyrillic
// under %LOCALAPPDATA%): the picture is still read, with the language data beside the program.
// Without that data it is named as not read, even where TESSDATA_PREFIX points at some.
TEST(WindowsText, PicturesAreReadInAnInstallationBeyondTheAnsiCodePage) {
  namespace fs = std::filesystem;
  const test::TempFolder dir;
  const fs::path built = executable_dir();
  const fs::path with_data = dir.path() / "Orvane";
  const fs::path without_data = dir.path() / "Orvane without data";
  fs::create_directories(with_data);
  fs::create_directories(without_data);
  const fs::path own = path_from_text(test::own_program());
  fs::copy_file(own, with_data / own.filename());
  fs::copy_file(own, without_data / own.filename());
  fs::copy(built / "tessdata", with_data / "tessdata");

  std::vector<std::string> environment = child_environment();
  environment.push_back("TESSDATA_PREFIX=" + path_to_text(built / "tessdata"));
  ProcessOptions options;
  options.capture_output = true;
  options.environment = environment;
  const std::string mail =
      path_to_text(built / "windows_fixtures" / "fraud-en-bank_change-116-image_attachment.eml");

  const ProcessResult read =
      run_process({path_to_text(with_data / own.filename()), test::ATTACHMENT_ROLE, mail}, options);
  EXPECT_EQ(read.exit_code, 0) << read.errors;
  EXPECT_NE(read.output.find("Kindly update the banking details"), std::string::npos)
      << read.output;

  const ProcessResult unread = run_process(
      {path_to_text(without_data / own.filename()), test::ATTACHMENT_ROLE, mail}, options);
  EXPECT_EQ(unread.exit_code, 5) << unread.output << unread.errors;
}

}  // namespace
}  // namespace orvane::agent::util
