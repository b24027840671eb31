// The filing policy: which messages the vault keeps and how their seal and listing are labelled.
#include "agent/vault/vault_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::agent {
namespace {

// Feeds raw mail texts and JSON verify results through the filing policy and compares the
// decisions with tables of expected values. One table covers the text scan for money or account
// details by itself. The next covers should_file, which joins that scan with the seal and listing
// facts read from the verify result. In its rows money, a broken seal or a listing mismatch causes
// filing, while a good seal or listing only adds a reason to mail that is filed anyway. The last
// tests pin the key order of the stored record and the small helpers one at a time.
std::string mail(const std::string& subject, const std::string& body,
                 const std::string& extra_headers = "") {
  return "From: Someone <someone@vendor.example>\r\nTo: ap@company.example\r\nSubject: " + subject +
         "\r\n" + extra_headers + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Mentions a wire transfer yet must not count as money, because of its newsletter wording. The
// text ends in a line break, so a row that appends to it adds a new body line.
const std::string kNewsletter =
    mail("Our spring news",
         "Big news this month: we now accept wire transfer for orders.\r\n"
         "Read our privacy policy.\r\nUnsubscribe here.");

struct MoneyCase {
  const char* name;
  std::string raw;
  bool money;
};

// Phrases match as plain substrings: "each reply" counts because it contains "ach ". Long numbers
// need context: with an account header, 12 digits count, while 5 are too few and 18 too many, and
// a letter or underscore directly before the digits rules them out. Nine digits count alone in the
// subject or body, but in another header only beside the word routing.
TEST(VaultPolicy, MoneyOrAccountTable) {
  const std::vector<MoneyCase> cases = {
      {"newsletter mentioning a wire transfer", kNewsletter, false},
      {"the same newsletter with invoice anywhere", kNewsletter + "Your invoice is attached.",
       true},
      {"newsletter with only one of the phrases",
       mail("News", "wire transfer accepted. Unsubscribe here."), true},
      {"bank account changed", mail("Update", "Our bank account changed last week."), true},
      {"token inside a longer word", mail("Hello", "Please see the remittance advice."), true},
      {"ach  matches the end of each", mail("Hello", "Thanks for each reply."), true},
      {"plain chat", mail("Lunch", "See you at noon by the usual place."), false},
      {"account in a header, 12 digits in the body",
       mail("Hello", "Reference 123456789012 as discussed.", "X-Billing-Account: main\r\n"), true},
      {"account in a header, 5 digits",
       mail("Hello", "Reference 12345 as discussed.", "X-Billing-Account: main\r\n"), false},
      {"account in a header, 18 digits",
       mail("Hello", "Reference 123456789012345678.", "X-Billing-Account: main\r\n"), false},
      {"account in a header, digits glued to a letter",
       mail("Hello", "Reference A123456789012 as discussed.", "X-Billing-Account: main\r\n"),
       false},
      {"account in a header, digits after an underscore",
       mail("Hello", "Reference ref_123456789012 as discussed.", "X-Billing-Account: main\r\n"),
       false},
      {"nine digits alone in the subject", mail("Ref 021000021", "See you soon."), true},
      {"nine digits alone in the body", mail("Hello", "Code 021000021 for the file."), true},
      {"nine digits in a header only, with routing",
       mail("Hello", "Nothing here.", "X-Routing-Ref: 021000021\r\n"), true},
      {"nine digits in a header only, no routing",
       mail("Hello", "Nothing here.", "X-Ref: 021000021\r\n"), false},
      {"empty message", "", false},
      {"undecodable bytes", mail("Hi", "caf\xe9 \xff\xfe bank account"), true},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
    // failed.
    EXPECT_EQ(looks_money_or_account(c.raw), c.money) << c.name;
  }
}

util::Json result(const char* text) { return util::parse_json(text); }

// The inputs are raw and verify; the other fields after name are the expected decision. A default
// Json in verify stands for having no verify result.
struct DecisionCase {
  const char* name;
  std::string raw;
  util::Json verify;
  bool file;
  // Compared as a vector, so the order counts: money_or_account comes first, then the seal and
  // listing reasons in the order the policy adds them.
  std::vector<std::string> reasons;
  std::string seal;
  std::string seal_label;
  std::string listing;
  // Can hold text while listing is "not_checked": an unknown label such as "Pending review" is
  // passed through without becoming a code.
  std::string listing_label;
};

// In the row with everything at once, integrity_ok false outweighs sealed true, so the seal is
// "broken". The code is trimmed of its spaces and read as a mismatch, and the result is three
// reasons with money first. A verify result that is an array is treated like none at all, not as
// an error.
TEST(VaultPolicy, FilingDecisionTable) {
  const std::string money = mail("Update", "Our bank account changed last week.");
  // Holds nothing about money, so when a row using it is filed, the verify result must be the
  // cause.
  const std::string chat = mail("Lunch", "See you at noon.");
  const std::vector<DecisionCase> cases = {
      {"newsletter with a broken seal",
       kNewsletter,
       result(R"({"signature": "failed", "sealed": true})"),
       true,
       {"seal_broken"},
       "broken",
       "Words do not match",
       "not_checked",
       ""},
      {"money, no verify result",
       money,
       util::Json(),
       true,
       {"money_or_account"},
       "no-seal",
       "No seal",
       "not_checked",
       ""},
      {"money, sealed",
       money,
       result(R"({"integrity_ok": true})"),
       true,
       {"money_or_account", "sealed"},
       "sealed",
       "Words match",
       "not_checked",
       ""},
      {"money, listed and sealed",
       money,
       result(R"({"signature": "VALID", "listing_code": "listing_matches"})"),
       true,
       {"money_or_account", "listed", "sealed"},
       "sealed",
       "Words match",
       "listing_matches",
       "Listed for this address."},
      {"chat, listed and sealed: annotations only",
       chat,
       result(R"({"signature": "ok", "listing_code": "listing_matches"})"),
       false,
       {},
       "sealed",
       "Words match",
       "listing_matches",
       "Listed for this address."},
      {"mismatch by typographic label, not money",
       chat,
       result("{\"listing_label\": \"Listing doesn\u2019t match this address.\"}"),
       true,
       {"listing_mismatch"},
       "no-seal",
       "No seal",
       "listing_does_not_match",
       "Listing doesn\u2019t match this address."},
      {"everything at once",
       money,
       result(R"({"integrity_ok": false, "sealed": true, "code": " listing_does_not_match "})"),
       true,
       {"money_or_account", "seal_broken", "listing_mismatch"},
       "broken",
       "Words do not match",
       "listing_does_not_match",
       "Listing doesn\u2019t match this address."},
      {"label only, case and spaces",
       chat,
       result(R"({"label": "  NOT LISTED "})"),
       false,
       {},
       "no-seal",
       "No seal",
       "no_listing_for_this_address",
       "Not listed."},
      {"unknown label is kept as the label",
       chat,
       result(R"({"listing_label": "Pending review"})"),
       false,
       {},
       "no-seal",
       "No seal",
       "not_checked",
       "Pending review"},
      {"verify result that is not an object",
       money,
       result(R"(["sealed", true])"),
       true,
       {"money_or_account"},
       "no-seal",
       "No seal",
       "not_checked",
       ""},
  };
  for (const auto& c : cases) {
    // Several fields are checked for one row, so the trace puts the row's name on whichever of
    // them fails.
    SCOPED_TRACE(c.name);
    const FilingDecision d = should_file(c.raw, c.verify);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.reasons, c.reasons);
    EXPECT_EQ(d.seal, c.seal);
    EXPECT_EQ(d.seal_label, c.seal_label);
    EXPECT_EQ(d.listing, c.listing);
    EXPECT_EQ(d.listing_label, c.listing_label);
  }
}

TEST(VaultPolicy, DecisionRecordKeyOrder) {
  // The word invoice is enough to set money here, with no verify result. The record is kept in a
  // named variable because items() refers to it for the whole loop below.
  const util::Json j = should_file(mail("Invoice 7", "Please pay."), util::Json()).to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // This needs a Json object that keeps insertion order; one that sorts its keys would put
  // "listing" straight after "file".
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "reasons", "seal", "seal_label", "listing",
                                            "listing_label", "money"}));
  EXPECT_EQ(j.at("money"), true);
}

TEST(VaultPolicy, SmallPieces) {
  EXPECT_EQ(seal_label("sealed"), "Words match");
  EXPECT_EQ(seal_label("no-seal"), "No seal");
  // Seal names must match exactly. Case and stray spaces are not forgiven here, unlike in labels
  // taken from a verify result, and an unknown name gives an empty label.
  for (const char* other : {"", "Sealed", "broken ", "valid"})
    EXPECT_EQ(seal_label(other), "") << other;

  EXPECT_EQ(seal_fact(util::Json()), "no-seal");
  EXPECT_EQ(seal_fact(result(R"({"integrity_ok": "false"})")),
            "no-seal");  // only the literal false breaks
  // A bad signature wins over sealed true, and its case does not matter.
  EXPECT_EQ(seal_fact(result(R"({"sealed": true, "signature": "Invalid"})")), "broken");

  // When both keys hold a known code, listing_code is taken before code.
  EXPECT_EQ(listing_code(
                result(R"({"listing_code": "listing_matches", "code": "listing_does_not_match"})")),
            "listing_matches");
  // An unknown listing_code does not end the search: the label is tried next, and "Listed" maps to
  // a match.
  EXPECT_EQ(listing_code(result(R"({"listing_code": "bogus", "label": "Listed"})")),
            "listing_matches");
  // The label is recognised in lower case and without the full stop that the displayed form
  // carries.
  EXPECT_EQ(listing_code(result(R"({"listing_label": "listed for this address"})")),
            "listing_matches");
  // A bare JSON string is not an object, so no code is found even though its text is a valid one.
  // The helper answers with an empty string, where should_file reports "not_checked".
  EXPECT_EQ(listing_code(result(R"("listing_matches")")), "");
  // Without a code the verify result's own label is used as it stands; with a known code, the
  // fixed wording for that code replaces it.
  EXPECT_EQ(listing_label("", result(R"({"label": "Maybe"})")), "Maybe");
  EXPECT_EQ(listing_label("no_listing_for_this_address", result(R"({"label": "Maybe"})")),
            "Not listed.");
}

}  // namespace
}  // namespace orvane::agent
