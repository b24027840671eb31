// The text of an attached file, as a person opening it would read it: a PDF's text (poppler), a
// Word document's (.docx: its XML read through libzip) and, through OCR (tesseract), the words
// in a picture. Each kind is read within a budget, so a large or hostile file costs a pass no
// more than that: a file over the size limit is not opened at all, and of the others only the
// first pages and the first stretch of text are read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent::util {

struct AttachmentBudget {
  std::size_t max_file_bytes = 8 * 1024 * 1024;       // larger files are not opened
  std::size_t max_text_bytes = 256 * 1024;            // text kept of one file
  int max_pdf_pages = 20;                             // PDF pages read
  std::size_t max_docx_xml_bytes = 16 * 1024 * 1024;  // the document's XML, unpacked
  std::size_t max_image_pixels = 16 * 1000 * 1000;    // larger pictures are not read
  int ocr_milliseconds = 5000;                        // OCR stops after this long per picture
};

// Which reader an attachment takes, by its content type, its file name's ending and its first
// bytes (a sender may name a PDF "invoice.txt" or send it as application/octet-stream).
enum class AttachmentKind { none, pdf, docx, image };
AttachmentKind attachment_kind(std::string_view type, std::string_view filename,
                               std::string_view bytes);

// The file's text as UTF-8, at most budget.max_text_bytes of it; nothing when the file is of
// no kind read here, over budget, damaged, locked by a password, or the reader for it is not
// installed (OCR without its language data). Never throws but std::bad_alloc.
std::optional<std::string> attachment_text(std::string_view type, std::string_view filename,
                                           std::string_view bytes,
                                           const AttachmentBudget& budget = {});

// The text of a .docx's word/document.xml: the runs' text (w:t), paragraphs (w:p) and line
// breaks (w:br) as line breaks, tabs as tabs, character references decoded.
std::string docx_xml_text(std::string_view xml);

// OCR text with the spaces tesseract puts between Japanese and Chinese characters removed: in
// those scripts words are written together ("お 振込 み" reads "お振込み").
std::string joined_cjk(std::string_view text);

}  // namespace orvane::agent::util
