/*
 * Picks a reader for an attached file and returns its text, or nothing when it cannot be read.
 * attachment_text checks the size, lets attachment_kind choose by type, name and first bytes, and
 * passes PDF and picture bytes to the separate readers. Word files are handled here: docx_text
 * unpacks one XML entry within the budget and docx_xml_text scans it for text. The readers in turn
 * use cap_text and joined_cjk from here. Nothing is kept between calls.
 */
#include "agent/util/attachment_text.hpp"

#include <zip.h>

#include <array>
#include <memory>
#include <mutex>

#include "agent/util/attachment_readers.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::util {
namespace {

// The ending must be given in lower case, since only the text is lowered before the comparison.
bool ends_with_nocase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         ascii_lower(text.substr(text.size() - ending.size())) == ending;
}

}  // namespace

// Steps back over continuation bytes (10xxxxxx) until the cut falls on a character's first byte.
// With limit 4, "abcé" is 5 bytes and byte 4 is the second half of é, so the cut moves to 3 and
// "abc" remains.
void cap_text(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::optional<std::string> docx_text(std::string_view bytes, const AttachmentBudget& budget) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads the bytes in place, so they must outlive
  // the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return std::nullopt;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free.
    zip_source_free(source);
    return std::nullopt;
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), "word/document.xml", 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > budget.max_docx_xml_bytes)
    return std::nullopt;
  // Declared after the archive, so the entry is closed before the archive is discarded.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), "word/document.xml", 0));
  if (file == nullptr) return std::nullopt;
  // The size in the archive's directory is the sender's word: read no more than the budget
  // whatever it says.
  std::string xml;
  char piece[64 * 1024];
  // May pass the budget by at most one piece, and that overshoot tells the check below that the
  // XML is too long. XML of exactly the budget is still accepted.
  while (xml.size() <= budget.max_docx_xml_bytes) {
    const zip_int64_t got = zip_fread(file.get(), piece, sizeof piece);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    xml.append(piece, static_cast<std::size_t>(got));
  }
  if (xml.size() > budget.max_docx_xml_bytes) return std::nullopt;
  std::string text = docx_xml_text(xml);
  cap_text(text, budget.max_text_bytes);
  return utf8_with_replacement(text);
}

// Kana and CJK punctuation, ideographs, and full-width forms. 0, the answer for no character, lies
// outside these ranges, so text edges and malformed bytes count as not CJK.
bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The character starting at `at`, or the one ending just before `end`; 0 where there is none
// or the bytes there are not well formed.
char32_t code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const Utf8Char c = decode_utf8(text, at);
  return c.valid() ? c.code_point : 0;
}
// Walks back to the lead byte and decodes from there. The character must end exactly at end, so a
// stray continuation byte after an ASCII letter gives 0 and not the letter.
char32_t code_point_before(std::string_view text, std::size_t end) {
  std::size_t at = end;
  while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) --at;
  if (at == 0) return 0;
  const Utf8Char c = decode_utf8(text, at - 1);
  return c.valid() && at - 1 + c.length == end ? c.code_point : 0;
}

}  // namespace

std::string joined_cjk(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A run of spaces goes only when CJK stands on both sides; the space in "振込 A" stays.
    if (text[i] == ' ' && is_cjk(code_point_before(out, out.size()))) {
      std::size_t next = i;
      while (next < text.size() && text[next] == ' ') ++next;
      if (is_cjk(code_point_at(text, next))) {
        // The loop's ++i then lands on next, the CJK character itself.
        i = next - 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {
// The character after the name must end it, or "w:tab" and "w:tbl" would pass for "w:t".
bool tag_is(std::string_view tag, std::string_view name) {
  if (!tag.starts_with(name)) return false;
  return tag.size() == name.size() || tag[name.size()] == ' ' || tag[name.size()] == '/' ||
         tag[name.size()] == '>' || tag[name.size()] == '\t' || tag[name.size()] == '\n' ||
         tag[name.size()] == '\r';
}

}  // namespace

// One forward scan, not a full XML parser: text counts only inside w:t, and a tag cut off at the
// end stops the scan with what was gathered so far.
std::string docx_xml_text(std::string_view xml) {
  std::string text;
  bool in_run_text = false;
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const std::size_t next = std::min(xml.find('<', i), xml.size());
      // Character references are decoded as in HTML text; the markup around them is dropped.
      if (in_run_text) text += mime::html_to_text(xml.substr(i, next - i));
      i = next;
      continue;
    }
    const std::size_t end = xml.find('>', i);
    if (end == std::string_view::npos) break;
    const std::string_view tag = xml.substr(i + 1, end - i - 1);
    // A self-closed w:t has no closing tag to come, so it must not switch text on.
    if (tag_is(tag, "w:t")) {
      in_run_text = !tag.ends_with("/");
    } else if (tag_is(tag, "/w:t")) {
      in_run_text = false;
    } else if (tag_is(tag, "/w:p") || tag_is(tag, "w:br") || tag_is(tag, "w:cr")) {
      text += '\n';
    } else if (tag_is(tag, "w:tab")) {
      text += '\t';
    }
    i = end + 1;
  }
  return text;
}

// The first match wins, PDF before Word before picture, so a name ending in .pdf outweighs an
// image/png type.
AttachmentKind attachment_kind(std::string_view type, std::string_view filename,
                               std::string_view bytes) {
  const std::string lower = ascii_lower(type);
  if (lower == "application/pdf" || ends_with_nocase(filename, ".pdf") ||
      bytes.starts_with("%PDF-"))
    return AttachmentKind::pdf;
  if (lower == "application/vnd.openxmlformats-officedocument.wordprocessingml.document" ||
      ends_with_nocase(filename, ".docx"))
    return AttachmentKind::docx;
  if (lower.starts_with("image/") || bytes.starts_with("\x89PNG") ||
      bytes.starts_with("\xFF\xD8\xFF"))
    return AttachmentKind::image;
  return AttachmentKind::none;
}

std::optional<std::string> attachment_text(std::string_view type, std::string_view filename,
                                           std::string_view bytes, const AttachmentBudget& budget) {
  // pdf_text narrows the size to int, so max_file_bytes must stay within int's range.
  if (bytes.empty() || bytes.size() > budget.max_file_bytes) return std::nullopt;
  switch (attachment_kind(type, filename, bytes)) {
    case AttachmentKind::pdf:
      // A file named .pdf that is not one is still tried as what its bytes are.
      if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos)
        return pdf_text(bytes, budget);
      return std::nullopt;
    case AttachmentKind::docx:
      return docx_text(bytes, budget);
    case AttachmentKind::image:
      return image_text(bytes, budget);
    case AttachmentKind::none:
      break;
  }
  return std::nullopt;
}

}  // namespace orvane::agent::util
