// The text of attached files, and the budgets that keep a hostile file from costing a pass more
// than they allow. The files are the labelled set's (tests/data/signal/generate.py made them).
#include "agent/util/attachment_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/rules/alerts.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"

namespace orvane::agent::util {
namespace {

using agent::explain_alert;
using agent::MailText;
using agent::read_mail_text;

std::string labelled(const std::string& name) {
  return read_file(std::string(ORVANE_SOURCE_DIR) + "/tests/data/signal/mail/" + name + ".eml");
}

// OCR's time limit is for a pass on a user's machine; a test that asserts what OCR reads gives
// it all the time a slow machine under the sanitizers needs.
const AttachmentBudget kUnhurried = [] {
  AttachmentBudget budget;
  budget.ocr_milliseconds = 10 * 60 * 1000;
  return budget;
}();

// The one attached file of a labelled-set message.
mime::Part attached(const std::string& name) {
  for (mime::Part& part : mime::Message(labelled(name)).parts(8, 1 << 20, 16 << 20)) {
    if (!part.filename.empty()) return part;
  }
  ADD_FAILURE() << name << " has no attached file";
  return {};
}

TEST(AttachmentText, KindsByTypeNameAndFirstBytes) {
  struct Case {
    const char* type;
    const char* filename;
    std::string bytes;
    AttachmentKind kind;
  };
  const Case cases[] = {
      {"application/pdf", "", "x", AttachmentKind::pdf},
      {"application/octet-stream", "Invoice.PDF", "x", AttachmentKind::pdf},
      {"application/octet-stream", "scan.bin", "%PDF-1.7\n", AttachmentKind::pdf},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", "PK",
       AttachmentKind::docx},
      {"application/octet-stream", "letter.DOCX", "PK", AttachmentKind::docx},
      {"image/jpeg", "", "x", AttachmentKind::image},
      {"application/octet-stream", "", "\x89PNG\r\n", AttachmentKind::image},
      {"application/zip", "archive.zip", "PK", AttachmentKind::none},
      {"text/calendar", "invite.ics", "BEGIN", AttachmentKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.filename);
    EXPECT_EQ(attachment_kind(c.type, c.filename, c.bytes), c.kind);
  }
}

TEST(AttachmentText, WordXmlGivesTheRunsText) {
  EXPECT_EQ(docx_xml_text("<w:p><w:r><w:t>Our b</w:t></w:r><w:r><w:t xml:space=\"preserve\">ank "
                          "details</w:t></w:r></w:p><w:p><w:r><w:t>IBAN&#160;DE89 &amp; "
                          "co</w:t><w:tab/><w:t>x</w:t><w:br/><w:t>y</w:t></w:r></w:p>"),
            "Our bank details\nIBAN\u00A0DE89 & co\tx\ny\n");
  // Table and text-box markup whose names start like w:t is not text; nor is text outside runs.
  EXPECT_EQ(docx_xml_text("<w:tbl><w:tc>cell</w:tc></w:tbl><w:instrText>PAGE</w:instrText>"
                          "<w:t/>stray<w:t>kept</w:t>"),
            "kept");
  EXPECT_EQ(docx_xml_text("<w:t>cut off <w:"), "cut off ");
}

TEST(AttachmentText, EachKindIsReadAndItsBudgetHolds) {
  struct Case {
    const char* name;
    const char* words;
  };
  const Case cases[] = {
      {"fraud-en-bank_change-117-pdf_attachment", "our new banking details"},
      {"fraud-de-invoice_resend-118-docx_attachment", "neues Konto"},
      {"fraud-ja-invoice_resend-147-docx_attachment", "\u9001\u91D1\u5148\u304C\u5909\u66F4"},
      {"fraud-en-bank_change-116-image_attachment", "Kindly update the banking details"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mime::Part part = attached(c.name);
    const auto text = attachment_text(part.type, part.filename, part.content, kUnhurried);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(c.words), std::string::npos) << *text;

    AttachmentBudget small;
    small.max_file_bytes = part.content.size() - 1;
    EXPECT_EQ(attachment_text(part.type, part.filename, part.content, small), std::nullopt);
    AttachmentBudget short_text = kUnhurried;
    short_text.max_text_bytes = 10;
    const auto cut = attachment_text(part.type, part.filename, part.content, short_text);
    ASSERT_TRUE(cut.has_value());
    EXPECT_LE(cut->size(), 10u);
  }

  // What each reader refuses: an unpacked document over budget, pages beyond the count, a
  // picture claiming more pixels, and files that only claim to be of their kind.
  const mime::Part docx = attached("fraud-de-invoice_resend-118-docx_attachment");
  AttachmentBudget xml;
  xml.max_docx_xml_bytes = 100;
  EXPECT_EQ(attachment_text(docx.type, docx.filename, docx.content, xml), std::nullopt);
  const mime::Part pdf = attached("fraud-en-bank_change-117-pdf_attachment");
  AttachmentBudget no_pages;
  no_pages.max_pdf_pages = 0;
  EXPECT_EQ(attachment_text(pdf.type, pdf.filename, pdf.content, no_pages), "");
  const mime::Part png = attached("fraud-en-bank_change-116-image_attachment");
  AttachmentBudget pixels;
  pixels.max_image_pixels = 1000;
  EXPECT_EQ(attachment_text(png.type, png.filename, png.content, pixels), std::nullopt);
  EXPECT_EQ(attachment_text("application/pdf", "a.pdf", "%PDF-1.4\nnot a document"), std::nullopt);
  EXPECT_EQ(attachment_text("application/pdf", "a.pdf", "<html>a page</html>"), std::nullopt);
  EXPECT_EQ(attachment_text("application/octet-stream", "a.docx", "PK\x03\x04 broken"),
            std::nullopt);
  EXPECT_EQ(attachment_text("image/png", "a.png", "\x89PNG\r\n\x1a\n broken"), std::nullopt);
  EXPECT_EQ(attachment_text("image/png", "a.png", ""), std::nullopt);
}

TEST(AttachmentText, OcrSpacesBetweenJapaneseCharactersAreJoined) {
  EXPECT_EQ(joined_cjk("\u304A \u632F\u8FBC \u307F\u306F"), "\u304A\u632F\u8FBC\u307F\u306F");
  EXPECT_EQ(joined_cjk("IBAN DE89 \u53E3\u5EA7 x"), "IBAN DE89 \u53E3\u5EA7 x");
  EXPECT_EQ(joined_cjk("\u53E3  \u5EA7"), "\u53E3\u5EA7");
  // A broken lead byte is no character: the spaces beside it stay.
  EXPECT_EQ(joined_cjk("\xE5\x8F \u5EA7"), "\xE5\x8F \u5EA7");
  EXPECT_EQ(joined_cjk("\u53E3 \xE5 A"), "\u53E3 \xE5 A");
  EXPECT_EQ(joined_cjk(" "), " ");
}

// The warning says when its words came from a file, and a file of a kind read here that could
// not be read is named among the unread.
TEST(AttachmentText, TheWarningNamesTheFileAndUnreadFilesAreKept) {
  const MailText text = read_mail_text(labelled("fraud-en-bank_change-117-pdf_attachment"));
  const auto explained = explain_alert(Json::object(), text);
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->reasons.front().rfind("In the attachment \u201cinvoice.pdf\u201d: ", 0), 0u)
      << explained->reasons.front();

  const std::string broken =
      "From: a@b.example\r\nSubject: scan\r\nContent-Type: multipart/mixed; boundary=S\r\n\r\n"
      "--S\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--S\r\nContent-Type: "
      "application/pdf; name=x.pdf\r\nContent-Disposition: attachment; filename=x.pdf\r\n\r\n"
      "%PDF-1.4 damaged\r\n--S--\r\n";
  const MailText unread = read_mail_text(broken);
  EXPECT_EQ(unread.seen.unread, std::vector<std::string>{"x.pdf"});
  EXPECT_EQ(explain_alert(Json::object(), unread), std::nullopt);
  const MailText with_words = read_mail_text(
      std::string(broken).replace(broken.find("See attached."), 13, "Our IBAN changed."));
  const auto said = explain_alert(Json::object(), with_words);
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(said->reasons.back(),
            "Not read: the attachment \u201cx.pdf\u201d (damaged, locked, or larger than this "
            "check reads).");
}

}  // namespace
}  // namespace orvane::agent::util
