#include "agent/util/attachment_readers.hpp"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <array>
#include <memory>
#include <mutex>

#include "agent/util/ocr_setup.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::util {
namespace {

struct PixCloser {
  void operator()(Pix* pix) const {
    Pix* owned = pix;
    pixDestroy(&owned);
  }
};

// poppler writes its complaints about damaged files to stderr unless told otherwise.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The languages our customers' mail is written in, as tesseract names their data: the Latin
// ones together, Japanese apart (mixed into one pass, each reads the other's letters worse:
// umlauts are lost, or Japanese lines come apart).
constexpr std::array<const char*, 2> kOcrPasses{"eng+deu+fra+spa+nld+ita+por+pol", "jpn"};

}  // namespace

bool attachment_readers_built() { return true; }

std::optional<std::string> pdf_text(std::string_view bytes, const AttachmentBudget& budget) {
  quiet_poppler();
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (document == nullptr || document->is_locked()) return std::nullopt;
  std::string text;
  const int pages = std::min(document->pages(), budget.max_pdf_pages);
  for (int i = 0; i < pages && text.size() < budget.max_text_bytes; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (page == nullptr) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
    text += '\n';
  }
  cap_text(text, budget.max_text_bytes);
  return utf8_with_replacement(text);
}

std::optional<std::string> image_text(std::string_view bytes, const AttachmentBudget& budget) {
  // The size first, from the header alone: a small file can claim a huge picture.
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size(), &format,
                       &width, &height, &bps, &spp, &colormap) != 0)
    return std::nullopt;
  if (width <= 0 || height <= 0 ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > budget.max_image_pixels)
    return std::nullopt;
  std::unique_ptr<Pix, PixCloser> pix(
      pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
  if (pix == nullptr) return std::nullopt;
  std::optional<std::string> text;
  for (const char* languages : kOcrPasses) {
    tesseract::TessBaseAPI ocr;
    // Language data not installed: that pass is left out rather than failing the message.
    if (init_ocr(ocr, languages) != 0) continue;
    ocr.SetPageSegMode(tesseract::PSM_AUTO);
    // A mail picture says nothing of its resolution; without one tesseract guesses, aloud on
    // standard error.
    ocr.SetVariable("user_defined_dpi", "300");
    ocr.SetImage(pix.get());
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(budget.ocr_milliseconds / static_cast<int>(kOcrPasses.size()));
    if (ocr.Recognize(&monitor) != 0) continue;
    std::unique_ptr<char[]> utf8(ocr.GetUTF8Text());
    if (utf8 == nullptr) continue;
    if (!text) text.emplace();
    *text += joined_cjk(utf8.get());
    *text += '\n';
  }
  if (!text) return std::nullopt;
  cap_text(*text, budget.max_text_bytes);
  return utf8_with_replacement(*text);
}

}  // namespace orvane::agent::util
