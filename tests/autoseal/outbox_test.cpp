// The outbox checks: which words of a money letter the seal covers, and the invoice gate.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "agent/autoseal/invoice_gate.hpp"
#include "agent/rules/protected_words.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {
namespace {

// A plain one-part message with CRLF line ends.
std::string mail(const std::string& body, const std::string& subject = "Hello",
                 const std::string& extra_headers = "") {
  std::string raw = "From: Billing Team <billing@vendor.example>\r\nTo: ap@buyer.example\r\n";
  if (!subject.empty()) raw += "Subject: " + subject + "\r\n";
  raw += extra_headers;
  raw += "\r\n" + body;
  return raw;
}

struct WordsCase {
  const char* name;
  std::string raw;
  const char* amount;
  const char* routing;
  const char* account;
  const char* payee;
};

TEST(ProtectedWords, SearchesTakeTheLeftmostMatchWithTheirBoundaries) {
  const std::vector<WordsCase> cases = {
      // Amount.
      {"cents need exactly two digits", mail("Please pay $10.5 today"), "$10", "", "", ""},
      {"dollar then spaces", mail("Total $ 4,500 due"), "$ 4,500", "", "", ""},
      {"dollar then line break", mail("Total $\r\n1,000.00"), "$\r\n1,000.00", "", "", ""},
      {"bare figure with cents", mail("Total 4,500.00 due"), "4,500.00", "", "", ""},
      {"bare figure needs two characters", mail("Fee 5.00 and 15.00"), "15.00", "", "", ""},
      {"bare figure needs a boundary after", mail("Pay 1,250.00USD now"), "", "", "", ""},
      {"commas alone after a dollar", mail("Price: $, see below"), "$,", "", "", ""},
      {"leftmost of both forms", mail("Was 1,250.00, now $99.00"), "1,250.00", "", "", ""},
      {"leftmost dollar form", mail("Now $99 (was 1,250.00)"), "$99", "", "", ""},
      {"figure after a letter starts at the comma", mail("A1,250.00"), "250.00", "", "", ""},
      {"three cents digits keep two", mail("It is $12.345"), "$12.34", "", "", ""},
      // Routing: nine digits as a whole word only.
      {"routing nine digits", mail("ABA 021000021."), "", "021000021", "", ""},
      {"ten digits are no routing", mail("Ref 1234567890"), "", "", "", ""},
      {"letter before is no boundary", mail("Ref A123456789"), "", "", "", ""},
      {"first nine-digit number wins", mail("Ref 111111111\r\nRouting number 222222222"), "",
       "111111111", "", ""},
      // Account.
      {"account with hash and spaces", mail("Account # 1234 5678 please"), "", "", "12345678", ""},
      {"trailing hyphen cut back", mail("acct: 12-3456-789-"), "", "", "12-3456-789", ""},
      {"plural is not the keyword", mail("accounts 123456"), "", "", "", ""},
      {"keyword in any case, number on the next line", mail("ACCOUNT:\r\n  00123-45 thanks"), "",
       "", "00123-45", ""},
      {"too short an account number", mail("acct 12345"), "", "", "", ""},
      {"nine-digit account is a routing number too", mail("Acct 123456789"), "", "123456789",
       "123456789", ""},
      // Payee.
      {"payee on the next line", mail("Payee:\r\nAcme Supply Co\r\nThanks"), "", "", "",
       "Acme Supply Co"},
      {"pay to", mail("Please PAY TO: Northwind Traders"), "", "", "", "Northwind Traders"},
      {"wire to, leftmost of the three", mail("Wire to Contoso Ltd\r\nPayee: Fabrikam"), "", "", "",
       "Contoso Ltd"},
      {"exactly one space in pay to", mail("pay  to Contoso Ltd"), "", "", "", ""},
      {"payee cut at 80 characters", mail("Payee: " + std::string(90, 'x')), "", "", "",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      // The subject is searched too, before the body.
      {"subject searched first", mail("Amount $5,000.00", "Invoice $1,200.00"), "$1,200.00", "", "",
       ""},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectedWords words = extract_protected_words(c.raw);
    EXPECT_EQ(words.amount, c.amount);
    EXPECT_EQ(words.routing, c.routing);
    EXPECT_EQ(words.account, c.account);
    EXPECT_EQ(words.payee, c.payee);
  }
}

// The bare-figure search is written to try one start per run of digits and commas (so long
// runs stay linear); it must find exactly what the plain pattern finds.
TEST(ProtectedWords, AmountSearchAgreesWithThePlainPatternOnRandomText) {
  const std::regex plain(R"(\$\s*[\d,]+(?:\.\d{2})?|\b\d[\d,]+\.\d{2}\b)");
  const std::string alphabet = "1122,,..$ a_";
  std::mt19937 random(20260815);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    for (int n = length(random); n > 0; --n) body += alphabet[pick(random)];
    const std::string searched = "s\n" + body;
    std::smatch match;
    std::string expected;
    if (std::regex_search(searched, match, plain)) {
      expected = match.str();
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    }
    ASSERT_EQ(extract_protected_words("Subject: s\r\n\r\n" + body).amount, expected)
        << "body: [" << body << "]";
  }
}

TEST(ProtectedWords, HeadersAndEncodedBodiesAreDecoded) {
  // RFC 2047 subject in Latin-1, quoted-printable body in Latin-1 with a soft line break.
  const std::string qp =
      "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <Joerg@Vendor.example>\r\n"
      "Subject: =?ISO-8859-1?Q?Rechnung_f=FCr_Mai?=\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Payee: Soci=E9t=E9 G=E9n=E9rale\r\n"
      "Account # 1234=\r\n 5678\r\n";
  ProtectedWords words = extract_protected_words(qp);
  EXPECT_EQ(words.subject, "Rechnung f\xC3\xBCr Mai");
  EXPECT_EQ(words.from, "Joerg@Vendor.example");
  EXPECT_EQ(words.payee, "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale");
  EXPECT_EQ(words.account, "12345678");

  // Base64 body, UTF-8 encoded-word subject with white space around it, plain From address.
  const std::string b64 =
      "From: ar@vendor.example\r\n"
      "Subject:   =?UTF-8?B?" +
      util::base64_encode(
          "\xC3\x9C"
          "berweisung") +
      "?=  \r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      util::base64_encode("Please wire 1,250.00\r\nRouting 021000021\r\nPay to: Acme\r\n") + "\r\n";
  words = extract_protected_words(b64);
  EXPECT_EQ(words.subject,
            "\xC3\x9C"
            "berweisung");
  EXPECT_EQ(words.from, "ar@vendor.example");
  EXPECT_EQ(words.amount, "1,250.00");
  EXPECT_EQ(words.routing, "021000021");
  EXPECT_EQ(words.payee, "Acme");  // the carriage return before the line feed is trimmed

  // A charset nobody knows is read as UTF-8; bytes that are not UTF-8 become U+FFFD.
  const std::string unknown =
      "Subject: x\r\nContent-Type: text/plain; charset=x-no-such-charset\r\n\r\n"
      "Payee: Caf\xC3\xA9 \xFF Bar\r\n";
  EXPECT_EQ(extract_protected_words(unknown).payee, "Caf\xC3\xA9 \xEF\xBF\xBD Bar");
}

TEST(ProtectedWords, MultipartTakesTheFirstUnnamedPlainTextPart) {
  const auto multipart = [](const std::string& parts) {
    return "Subject: Parts\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n" +
           parts + "--b1--\r\n";
  };
  const std::string attachment =
      "--b1\r\nContent-Type: text/plain\r\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nPayee: From Attachment\r\n";
  const std::string html = "--b1\r\nContent-Type: text/html\r\n\r\n<p>Payee: From Html</p>\r\n";
  const std::string nested =
      "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
      "--b2\r\nContent-Type: text/html\r\n\r\n<p>Payee: Html Alternative</p>\r\n"
      "--b2\r\nContent-Type: text/plain\r\n\r\nPayee: Plain Alternative\r\n"
      "--b2--\r\n";
  const std::string later_plain = "--b1\r\nContent-Type: text/plain\r\n\r\nPayee: Later Part\r\n";

  EXPECT_EQ(extract_protected_words(multipart(attachment + nested + later_plain)).payee,
            "Plain Alternative");
  // Only a named text part and HTML: no body text at all.
  EXPECT_EQ(extract_protected_words(multipart(attachment + html)).payee, "");
  // A single-part HTML message is searched as markup.
  EXPECT_EQ(
      extract_protected_words(mail("<p>Payee: Acme</p>", "x", "Content-Type: text/html\r\n")).payee,
      "Acme</p>");
}

TEST(ProtectedWords, EmptyMessageGivesEmptyFieldsAndTheFixedConfirmation) {
  const ProtectedWords words = extract_protected_words("");
  EXPECT_EQ(words, ProtectedWords{});
  EXPECT_EQ(words.confirm, "These are the words the seal covers.");
  EXPECT_EQ(util::dump_line(words.to_json()),
            R"({"subject": "", "from": "", "amount": "", "routing": "", "account": "", )"
            R"("payee": "", "confirm": "These are the words the seal covers."})");
  // Text without any header is a body of its own.
  EXPECT_EQ(extract_protected_words("Routing 021000021 please").routing, "021000021");
}

TEST(ProtectedWords, PreviewLinesListTheFoundWordsThenTheConfirmation) {
  ProtectedWords words;
  words.subject = "Invoice 7";
  words.from = "ar@vendor.example";  // never shown
  words.amount = "$10";
  words.account = "1234-5678";
  words.confirm = "";
  EXPECT_EQ(preview_lines(words),
            (std::vector<std::string>{"subject: Invoice 7", "amount: $10", "account: 1234-5678",
                                      "These are the words the seal covers."}));
  words.payee = "Acme";
  words.routing = "021000021";
  words.confirm = "Check these.";
  EXPECT_EQ(preview_lines(words),
            (std::vector<std::string>{"subject: Invoice 7", "payee: Acme", "amount: $10",
                                      "routing: 021000021", "account: 1234-5678", "Check these."}));
}

TEST(InvoiceGate, HintWordsAreSubstringsOfTheWholeRawMessageInAnyCase) {
  EXPECT_FALSE(looks_invoice(""));
  EXPECT_TRUE(looks_invoice(mail("Our WIRELESS plan")));
  EXPECT_TRUE(looks_invoice(mail("See the accountant")));
  EXPECT_TRUE(looks_invoice(mail("hi", "Routings")));
  // A display name in a header counts.
  EXPECT_TRUE(looks_invoice("From: Accounts Payable <ap@x.example>\r\nSubject: hi\r\n\r\nhi"));
  // Encoded bodies are searched as they stand: "Invoice" in Base64 is not found.
  EXPECT_FALSE(looks_invoice("Subject: hi\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             util::base64_encode("Invoice") + "\r\n"));
  // Bytes that are not UTF-8 do not hide the words around them.
  EXPECT_TRUE(looks_invoice("Subject: \xFF\xFEInVoIcE\xC3\r\n\r\n"));
  // A large message is searched a piece at a time: a word across any border of the pieces is
  // found, at the very end too, and nothing is found where there is nothing.
  const std::string filler(200 * 1024, 'x');
  for (const std::size_t at : {std::size_t{0}, std::size_t{65530}, std::size_t{65536 - 3},
                               std::size_t{131072 - 7}, filler.size() - 7}) {
    std::string raw = filler;
    raw.replace(at, 7, "ACCOUNT");
    EXPECT_TRUE(looks_invoice(raw)) << at;
  }
  EXPECT_FALSE(looks_invoice(filler));
}

TEST(InvoiceGate, ResultsForInvoiceAndOrdinaryMail) {
  // Ordinary mail: four keys, ok, and no extraction result lost.
  InvoiceGateResult result = invoice_outbox_gate(mail("Lunch on Friday?"));
  EXPECT_FALSE(result.applies);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.words.subject, "Hello");
  EXPECT_EQ(util::dump_line(result.to_json()).substr(0, 45),
            R"({"applies": false, "ok": true, "words": {"sub)");
  EXPECT_EQ(result.to_json().size(), 4u);
  EXPECT_EQ(result.to_json()["confirm"], util::Json::array());

  // The empty message does not apply either.
  EXPECT_FALSE(invoice_outbox_gate("").applies);

  // The hint in the subject is enough; a subject is present, so it passes.
  result = invoice_outbox_gate("Subject: Invoice 1042\r\n\r\n");
  EXPECT_TRUE(result.applies);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.block_send);
  EXPECT_EQ(util::dump_line(result.to_json()),
            R"({"applies": true, "ok": true, "missing": [], "confirm": [], "words": )"
            R"({"subject": "Invoice 1042", "from": "", "amount": "", "routing": "", )"
            R"("account": "", "payee": "", "confirm": "These are the words the seal covers."}, )"
            R"("block_send": false, "extra_confirm": false})");

  // Wire talk without a subject (absent or blank) is blocked.
  for (const std::string& subject : {std::string(), std::string("   ")}) {
    SCOPED_TRACE("subject [" + subject + "]");
    std::string raw = "From: me@buyer.example\r\n";
    if (!subject.empty()) raw += "Subject:" + subject + "\r\n";
    raw += "\r\nPlease wire the funds today.\r\n";
    result = invoice_outbox_gate(raw);
    EXPECT_TRUE(result.applies);
    EXPECT_EQ(result.missing, std::vector<std::string>{"subject"});
    EXPECT_TRUE(result.block_send);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.extra_confirm);
  }
}

// The payment words are searched for only where the gate applies; the letter's subject and
// sender are read for every letter. The same figures in a letter without a hint word leave the
// four searched fields empty, and with a hint word they are found.
TEST(InvoiceGate, PaymentWordsAreSearchedOnlyWhereTheGateApplies) {
  const std::string figures = "Pay to: Acme Corp\r\nTotal $1,250.00, bank 021000021.\r\n";
  struct Case {
    const char* what;
    std::string raw;
    bool applies;
  };
  const std::vector<Case> cases = {
      {"no hint word", mail(figures, "Pallets"), false},
      {"hint in the subject", mail(figures, "Invoice 12"), true},
      {"hint in the body only", mail(figures + "Wire it today.\r\n", "Pallets"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InvoiceGateResult result = invoice_outbox_gate(c.raw);
    EXPECT_EQ(result.applies, c.applies);
    EXPECT_FALSE(result.words.subject.empty());
    EXPECT_EQ(result.words.from, "billing@vendor.example");
    const ProtectedWords all = extract_protected_words(c.raw);
    EXPECT_EQ(all.amount, "$1,250.00");
    if (c.applies) {
      EXPECT_EQ(result.words, all);
    } else {
      ProtectedWords headers;
      headers.subject = all.subject;
      headers.from = all.from;
      EXPECT_EQ(result.words, headers);
      EXPECT_EQ(extract_protected_words(c.raw, WordSearches::headers_only), headers);
    }
  }
}

// Bytes the message reader cannot make a letter of (no header block, NUL and 8-bit bytes, a
// header without a colon) are still read for their subject before anything else is decided,
// so wire talk among them without a subject is refused as from a well-formed letter, and the
// same bytes without a hint word leave every searched field empty.
TEST(InvoiceGate, BytesThatAreNoLetterAreStillJudged) {
  struct Case {
    const char* what;
    std::string raw;
    bool applies;
    bool block;
  };
  const std::vector<Case> cases = {
      {"no header block, hint", std::string("please WIRE \0\xFF$9,999.00 now", 27), true, true},
      {"no header block, no hint", std::string("pallets \0\xFF$9,999.00", 19), false, false},
      {"header line without a colon", "Invoice 12 attached\r\n\r\n$5\r\n", true, true},
      {"8-bit subject", "Subject: \xC3\xA9t\xFF invoice\r\n\r\nPay to: Acme\r\n", true, false},
      {"header block only", "From: a@b.example\r\nSubject: wire\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InvoiceGateResult result;
    ASSERT_NO_THROW(result = invoice_outbox_gate(c.raw));
    EXPECT_EQ(result.applies, c.applies);
    EXPECT_EQ(result.block_send, c.block);
    EXPECT_EQ(result.missing.empty(), !c.block);
    if (!c.applies) {
      EXPECT_TRUE(result.words.amount.empty());
      EXPECT_TRUE(result.words.payee.empty());
    }
  }
}

TEST(InvoiceGate, ChangedAccountOrPayeeAsksForConfirmation) {
  const std::string raw = mail("Wire to: Acme Corp\r\nAccount: 12-345678\r\n", "Invoice 9");
  struct Case {
    const char* last_account;
    const char* last_payee;
    std::vector<std::string> confirm;
  };
  const std::vector<Case> cases = {
      {"12345678", "ACME CORP", {"account_change"}},  // hyphens count, letter case does not
      {"12-345678", "Acme Corp Ltd", {"payee_change"}},
      {"99-999999", "Other", {"account_change", "payee_change"}},
      {"", "", {}},
      {"12-345678", "acme corp", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.last_account) + " / " + c.last_payee);
    const InvoiceGateResult result = invoice_outbox_gate(raw, c.last_account, c.last_payee);
    EXPECT_TRUE(result.applies);
    EXPECT_EQ(result.confirm, c.confirm);
    EXPECT_EQ(result.extra_confirm, !c.confirm.empty());
    EXPECT_EQ(result.ok, c.confirm.empty());
    EXPECT_FALSE(result.block_send);
  }
  // Letter case beyond ASCII.
  const std::string accented = mail(
      "Payee: \xC3\x89"
      "COLE SA\r\n",
      "Invoice 10");
  EXPECT_TRUE(invoice_outbox_gate(accented, "",
                                  "\xC3\xA9"
                                  "cole sa")
                  .confirm.empty());

  // Previous values but nothing in the message to compare: nothing asked.
  const InvoiceGateResult bare = invoice_outbox_gate(mail("Invoice attached."), "1", "Someone");
  EXPECT_TRUE(bare.applies);
  EXPECT_TRUE(bare.confirm.empty());
  EXPECT_TRUE(bare.ok);
}

}  // namespace
}  // namespace orvane::agent
