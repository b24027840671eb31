// Alert classification and the small readers around it: which verify results speak, which row
// wins, what the sender, subject and preview of real messages are, and what counts as payment
// or account-change language.
#include "agent/rules/alerts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/rules/consequential.hpp"
#include "agent/rules/false_alarm.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"

namespace orvane::agent {
namespace {

using util::Json;

// The bytes come back as they are on disk, and several tests compare them exactly. The preview of
// encoded_words.eml, for instance, is expected to end in CRLF, so an editor that rewrites line
// endings in the mail folder changes results here.
std::string fixture(const char* name) {
  return util::read_file(std::string(ORVANE_TEST_FIXTURES) + "/mail/" + name);
}

// The whole text a reader sees when the address has a listing that does not match and the message
// has no valid seal. With a valid seal, sealed_listing_alert() puts one more sentence after the
// first, so a wording change here usually has to be made there too. The apostrophe is U+2019, not
// the ASCII one.
const std::string kListingBody =
    "Listing doesn\u2019t match this address. Do not change payment details from this email. Call "
    "a "
    "number you already have.";
// The same words serve a failed signature and a false integrity_ok; which of the two it was
// appears in the reasons explain_alert gives, not in this body.
const std::string kBrokenBody =
    "This message has an Orvane seal, but the protected parts no longer match or the signature is "
    "not valid. Do not change payment details from this email. Call the person you already know.";
const std::string kReplayBody =
    "This sealed message looks like a reuse. Do not treat it as a fresh instruction. Call the "
    "person you already know.";
const std::string kExpectedBody =
    "This mailbox expects a seal from this sender. This message has none. Do not change payment "
    "details from this email. Call the person you already know.";
// payment_warn() may append a listing phrase to this text, and the reply-path test requires the
// unsealed warning to start with it. Extra sentences can therefore follow these words but not come
// before them or between them.
const std::string kPaymentBody =
    "This looks like a payment or account-change instruction and it is not sealed. Call a number "
    "you already have. Do not use a number from this email.";

// These builders give complete expected alerts. The tables compare level, title and body together,
// so a change to any wording in the classifier has to be repeated here.
Alert listing_alert() {
  return {"alert", "Orvane: listing doesn\u2019t match this address", kListingBody};
}
Alert broken_alert() { return {"alert", "Orvane: protected parts do not match", kBrokenBody}; }
Alert replay_alert() { return {"alert", "Orvane: suspected replay", kReplayBody}; }
// The state is given in lower case however the service wrote it: "REVOKED" in a result is expected
// as "revoked" in both title and body. Revoked, terminated and compromised bindings take this
// alert level, while expired and suspended ones take binding_warn().
Alert binding_alert(const std::string& state) {
  return {"alert", "Orvane: sender binding is " + state,
          "The sender/key binding is recorded as " + state +
              ". Do not act on payment changes in this message. Call the person you already know."};
}
Alert binding_warn(const std::string& state) {
  return {
      "warn", "Orvane: sender binding is " + state,
      "The sender/key binding is recorded as " + state + ". Use a known callback before you act."};
}
Alert expected_alert() { return {"alert", "Orvane: expected sender has no seal", kExpectedBody}; }
// The tail carries its own leading space, as in " Not listed.", because it is joined straight onto
// the body. With an unknown listing code such as "pending" there is no phrase to add and the tail
// stays empty.
Alert payment_warn(const std::string& tail = "") {
  return {"warn", "Orvane: payment or account change, no seal", kPaymentBody + tail};
}
// Used when the service did answer about the listing and the answer speaks against the key:
// no_listing_for_this_address or listing_does_not_match. kNotKnown below covers the weaker case,
// where the code is absent or not recognised and nothing can be said about whose key it is.
const std::string kSomeoneElses =
    "Its seal is someone else\u2019s: the key that sealed it is not listed for this sender.";
const std::string kNotKnown =
    "Its seal is not known to be this sender\u2019s: the seal service gave no listing for the key "
    "that sealed it.";
// A listing mismatch on a message that does carry a seal. Title and level are those of
// listing_alert(); the body differs by the added sentence about the key and still gives the same
// callback advice.
Alert sealed_listing_alert() {
  return {"alert", "Orvane: listing doesn\u2019t match this address",
          "Listing doesn\u2019t match this address. " + kSomeoneElses +
              " Do not change payment details from this email. Call a number you already have."};
}
// An expected sender is not satisfied by just any seal. Unless the listing matches, the seal may
// belong to somebody else, and `why` is kSomeoneElses or kNotKnown depending on what the service
// said about the key.
Alert foreign_expected_alert(const std::string& why) {
  return {"alert", "Orvane: expected sender, someone else\u2019s seal",
          "This mailbox expects a seal from this sender. " + why +
              " Do not change payment details from this email. Call the person you already know."};
}
// The sealed counterpart of payment_warn(): the body cannot say "it is not sealed", so the reason
// about the key takes that place. The tail works as it does there, so a sealed message with no
// listing ends in " Not listed."
Alert foreign_payment_warn(const std::string& why, const std::string& tail = "") {
  return {"warn", "Orvane: payment or account change, someone else\u2019s seal",
          "This looks like a payment or account-change instruction. " + why +
              " Call a number you already have. Do not use a number from this email." + tail};
}

// The race at initialisation can be met only while nothing earlier in the process has parsed mail.
// That is why this stands ahead of the other mail-reading tests; after one of them, or in a
// shuffled run, it still checks parallel parsing but no longer the first call.
TEST(MessageReading, ThreadsMayReadMailAtOnceFromTheFirstCall) {
  // The watch thread and the submit helper's connection threads parse mail independently; the
  // first of them to arrive initialises GMime.
  const std::string raw = fixture("forwarded.eml");
  std::vector<std::thread> threads;
  // One counter per thread, sized before any thread starts. Each thread writes its own element and
  // the vector is not resized meanwhile, so no lock is needed around the increments.
  std::vector<int> right(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop variable changes while the threads run; by
    // reference, two threads could count in the same slot. Everything else is shared by reference
    // and outlives the threads, since they are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const auto [subject, preview] = subject_and_body_preview(raw);
        // Both the parser and the phrase matcher run inside the loop, so state shared by either
        // would show. A mangled preview or a missed match leaves the count below 25 instead of
        // stopping the thread.
        if (preview == "Please send the wire today." && looks_consequential(subject, preview))
          ++right[t];
      }
    });
  }
  // The counters may be read only after every join, which also makes the threads' writes visible
  // here. Four threads with 25 good rounds each give {25, 25, 25, 25}.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right, std::vector<int>(4, 25));
}

// The order pinned here is listing mismatch, broken seal, replay, binding status, expected sender,
// payment language. Rows that meet two conditions at once hold that order in place: "FAIL" with a
// suspected replay and a revoked binding must come out as the broken seal alone.
TEST(ClassifyAlert, RowsApplyInOrder) {
  // Mixed case and a quoted display name are deliberate: the address has to be taken out of the
  // angle brackets and compared without regard to case before it can meet the "@vendor.example"
  // entry.
  const std::string vendor = "\"Billing\" <Billing@Vendor.example>";
  const std::vector<std::string> rules = {"@vendor.example"};
  // Matches the payment language through "update" followed by "payment". Rows that use it with an
  // earlier condition show that the earlier row wins; rows that use it with a matching listing and
  // a seal show that such mail stays silent.
  const std::string pay = "Please update the payment details";
  struct Case {
    const char* name;
    const char* result;  // JSON text of the verify result
    std::string sender;
    std::string subject;
    // A non-empty value replaces the code inside the result, in both directions: it can raise a
    // mismatch over "listing_matches" and silence a "listing_does_not_match". Left empty, the
    // result's own listing_code counts.
    std::string listing_code;
    // No value means the message passes without an alert, which is a checked outcome like the
    // others and not a row left undecided.
    std::optional<Alert> expected;
  };
  // A new rule or a changed order belongs here as a row that meets the new condition together with
  // its neighbours. A row meeting one condition alone proves the wording but says nothing about
  // which rule wins. Results that are not JSON objects are expected to be silent even with a
  // vendor sender and payment text.
  const Case cases[] = {
      {"null result", "null", vendor, pay, "", std::nullopt},
      {"array result", R"([{"signature": "FAIL"}])", vendor, pay, "", std::nullopt},
      {"text result", R"("listing_does_not_match")", vendor, pay, "", std::nullopt},
      {"unsealed, plain, unknown sender", R"({"sealed": false})", "a@b.example", "Lunch?", "",
       std::nullopt},
      {"empty object, plain", "{}", "", "", "", std::nullopt},

      {"listing mismatch beats broken seal",
       R"({"listing_code": "listing_does_not_match", "signature": "FAIL", "integrity_ok": false})",
       "", "", "", listing_alert()},
      {"listing argument replaces the result's code",
       R"({"listing_code": "listing_matches", "sealed": true})", "", "", "listing_does_not_match",
       sealed_listing_alert()},
      {"listing argument overrides a mismatch in the result",
       R"({"listing_code": "listing_does_not_match", "sealed": true})", "", "", "listing_matches",
       std::nullopt},

      {"signature failed in any case, even when sealed",
       R"({"signature": "failed", "sealed": true})", "", "", "", broken_alert()},
      {"signature Invalid", R"({"signature": "Invalid"})", "", "", "", broken_alert()},
      {"integrity literally false", R"({"integrity_ok": false, "signature": "VALID"})", "", "", "",
       broken_alert()},
      {"integrity as text is not the literal false", R"({"integrity_ok": "false"})", "", "", "",
       std::nullopt},
      {"broken seal beats replay and revoked",
       R"({"signature": "FAIL", "replay": "SUSPECTED_REPLAY", "current_status": "revoked"})", "",
       "", "", broken_alert()},

      {"replay in lower case", R"({"sealed": true, "replay": "suspected_replay"})", "", "", "",
       replay_alert()},
      {"replay beats revoked", R"({"replay": "SUSPECTED_REPLAY", "current_status": "revoked"})", "",
       "", "", replay_alert()},

      {"revoked in capitals with intact seal",
       R"({"integrity_ok": true, "current_status": "REVOKED"})", "", "", "",
       binding_alert("revoked")},
      {"terminated", R"({"sealed": true, "current_status": "Terminated"})", "", "", "",
       binding_alert("terminated")},
      {"compromised from vsn_status", R"({"current_status": null, "vsn_status": "compromised"})",
       "", "", "", binding_alert("compromised")},
      {"expired from vsn_status when current is empty",
       R"({"current_status": "", "vsn_status": "expired"})", "", "", "", binding_warn("expired")},
      {"suspended warns even for an expected sender with payment text",
       R"({"current_status": "SUSPENDED"})", vendor, pay, "", binding_warn("suspended")},
      {"current status wins over vsn_status",
       R"({"current_status": "active", "vsn_status": "revoked"})", "", "", "", std::nullopt},

      {"expected sender without seal", R"({"sealed": false})", vendor, "Statement", "",
       expected_alert()},
      {"expected sender beats payment language", "{}", vendor, pay, "no_listing_for_this_address",
       expected_alert()},
      {"expected sender with VALID signature and its listing is silent",
       R"({"signature": "VALID"})", vendor, pay, "listing_matches", std::nullopt},
      {"expected sender sealed by a key not listed for it",
       R"({"signature": "VALID", "listing_code": "no_listing_for_this_address"})", vendor, "", "",
       foreign_expected_alert(kSomeoneElses)},
      {"expected sender sealed, no listing known", R"({"sealed": true})", vendor, "", "",
       foreign_expected_alert(kNotKnown)},
      {"expected sender sealed, unknown listing code", R"({"sealed": true})", vendor, "", "pending",
       foreign_expected_alert(kNotKnown)},
      {"expected sender with VALID signature but revoked binding",
       R"({"signature": "valid", "current_status": "revoked"})", vendor, "", "",
       binding_alert("revoked")},

      {"payment language, no listing", R"({"sealed": false})", "x@elsewhere.example", pay, "",
       payment_warn()},
      {"payment language, not listed", "{}", "x@elsewhere.example", pay,
       "no_listing_for_this_address", payment_warn(" Not listed.")},
      {"payment language, listed (code in result)", R"({"listing_code": "listing_matches"})",
       "x@elsewhere.example", pay, "", payment_warn(" Listed for this address.")},
      {"payment language, unknown listing code", R"({"listing_code": "pending"})", "", pay, "",
       payment_warn()},
      {"sealed payment mail from expected sender, listed, is silent", R"({"sealed": true})", vendor,
       pay, "listing_matches", std::nullopt},
      {"integrity true counts as sealed", R"({"integrity_ok": true})", "", pay, "listing_matches",
       std::nullopt},
      {"sealed plain mail with no listing is silent", R"({"sealed": true})", "x@elsewhere.example",
       "Lunch?", "no_listing_for_this_address", std::nullopt},
      {"payment language sealed by a key not listed for the sender", R"({"signature": "VALID"})",
       "x@elsewhere.example", pay, "no_listing_for_this_address",
       foreign_payment_warn(kSomeoneElses, " Not listed.")},
      {"payment language sealed, no listing known", R"({"integrity_ok": true})",
       "x@elsewhere.example", pay, "", foreign_payment_warn(kNotKnown)},

      {"odd member kinds are read as text",
       R"({"signature": 12, "replay": true, "current_status": {"a": 1}, "listing_code": 3})", "",
       "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing from text lets the rows hold results of the wrong shape, such as null, an array or a
    // bare string, and members of the wrong kind, which the classifier must accept without
    // throwing.
    const Json result = Json::parse(c.result);
    // The preview is passed empty, so payment language in this table comes from the subject alone;
    // the next test covers language found in the preview.
    const std::optional<Alert> got =
        classify_alert(result, c.sender, rules, c.subject, "", c.listing_code);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ClassifyAlert, PreviewLanguageCountsAndDefaultsAreSilentForPlainMail) {
  // The subject is harmless and the words "bank account" stand in the preview, so the warning can
  // come only from there. The empty object counts as unsealed, which makes it the plain
  // payment_warn() without a tail.
  EXPECT_EQ(classify_alert(Json::object(), "", {}, "Hello", "Our bank account changed.\nRegards"),
            payment_warn());
  EXPECT_EQ(classify_alert(Json::object()), std::nullopt);
  // A default-made Json is null, unlike the empty object one line up. Both must be quiet when
  // sender, subject and preview are left at their defaults.
  EXPECT_EQ(classify_alert(Json()), std::nullopt);
  const Alert alert = *classify_alert(Json{{"current_status", "revoked"}});
  // Pins the member order level, title, body and the compact form without spaces. The body can be
  // pasted in unescaped because the binding text holds no quote, backslash or control character;
  // an alert with such characters would need escaping in the expected text.
  EXPECT_EQ(alert.to_json().dump(),
            R"({"level":"alert","title":"Orvane: sender binding is revoked","body":")" +
                alert.body + "\"}");
}

TEST(ClassifyAlert, ListingPhrasesAndTheSealedTest) {
  // These phrases, with a space in front, are the tails payment_warn() expects, so both places
  // change together.
  EXPECT_EQ(listing_phrase("listing_matches"), "Listed for this address.");
  EXPECT_EQ(listing_phrase("no_listing_for_this_address"), "Not listed.");
  EXPECT_EQ(listing_phrase("listing_does_not_match"),
            "Listing doesn\xe2\x80\x99t match this address.");
  // Listing codes are compared exactly, in contrast to signature and status words, which are read
  // in any case. An unknown or empty code gives an empty phrase, and the caller then adds nothing.
  EXPECT_EQ(listing_phrase("LISTING_MATCHES"), "");
  EXPECT_EQ(listing_phrase(""), "");

  struct Case {
    const char* result;
    bool sealed;
  };
  // One good sign is enough: a signature of "VALID" counts even beside "sealed": false. Booleans
  // have to be literal, so the text "true" and the number 1 do not count, and signature words must
  // match whole, so "VALIDATED" does not pass for "VALID".
  const Case cases[] = {
      {R"({"integrity_ok": true})", true}, {R"({"signature": "ok"})", true},
      {R"({"signature": "Pass"})", true},  {R"({"signature": "VALID", "sealed": false})", true},
      {R"({"sealed": true})", true},       {R"({"sealed": "true"})", false},
      {R"({"integrity_ok": 1})", false},   {R"({"signature": "VALIDATED"})", false},
      {R"({"signature": null})", false},   {"{}", false},
      {R"([{"sealed": true}])", false},    {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(looks_sealed(Json::parse(c.result)), c.sealed);
  }
}

TEST(ExpectedSenders, MatchWholeAddressOrExactDomain) {
  const std::string from = "Billing Team <Billing@Pay.Vendor.Example>";
  EXPECT_TRUE(is_expected_sender(from, {"@pay.vendor.example"}));
  // The empty entry in front must neither match nor end the search; the full address after it
  // still has to be found, in spite of the capitals in the header.
  EXPECT_TRUE(is_expected_sender(from, {"", "billing@pay.vendor.example"}));
  EXPECT_FALSE(is_expected_sender(from, {"@vendor.example"}));  // no sub-domain matching
  // "@pay.vendor" is the beginning of the sender's domain pay.vendor.example. It must not match,
  // since the part after the "@" is compared as a whole and not as a prefix.
  EXPECT_FALSE(is_expected_sender(from, {"other@pay.vendor.example", "@pay.vendor"}));
  EXPECT_FALSE(is_expected_sender("", {"@pay.vendor.example"}));
  EXPECT_FALSE(is_expected_sender("Billing Team", {"billing team"}));  // no "@": never expected
  EXPECT_FALSE(is_expected_sender(from, {}));
}

TEST(ExpectedSenders, MustSealAppendsTheBareAddressOnce) {
  const std::vector<std::string> existing = {"@a.example", "ann@b.example"};
  // The display name is dropped, the address is put in lower case, and it goes to the end, so the
  // order of the existing entries is kept.
  EXPECT_EQ(add_must_seal(existing, "\"Bob\" <Bob@C.Example>"),
            (std::vector<std::string>{"@a.example", "ann@b.example", "bob@c.example"}));
  EXPECT_EQ(add_must_seal(existing, "Ann <ANN@b.example>"), existing);
  EXPECT_EQ(add_must_seal({}, " carol@d.example "), std::vector<std::string>{"carol@d.example"});
}

TEST(MessageReading, SenderIsTheFirstFromHeaderVerbatim) {
  // The encoded words stay encoded here, since this reader hands the field on as written. Code
  // that shows the name to a user needs header_decoded(), and code that needs the address needs
  // bare_address().
  EXPECT_EQ(sender_from_raw(fixture("encoded_words.eml")),
            "=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <Joerg.Mueller@Lieferant.example>");
  EXPECT_EQ(sender_from_raw(fixture("html_first.eml")), "\"Accounts Payable\" <ap@vendor.example>");
  // Taking the first of two From fields is enough for classifying and explaining. It is not enough
  // for quieting an alert: sole_sender() gives nothing for the same shape, so the two readers
  // cannot stand in for each other.
  EXPECT_EQ(sender_from_raw("From: first@a.example\r\nFrom: second@b.example\r\n\r\nx"),
            "first@a.example");
  EXPECT_EQ(sender_from_raw("Subject: none\r\n\r\nbody"), "");
  EXPECT_EQ(sender_from_raw(""), "");
  // Bytes that form no header give an empty sender, the same answer as for a message without From,
  // so callers have one case to handle and no exception to catch.
  EXPECT_EQ(sender_from_raw("\xff\xfe garbage without headers"), "");
}

TEST(MessageReading, PreviewTakesTheFirstPlainTextPart) {
  // HTML first, plain text second: the plain part, quoted-printable undone.
  const auto [subject, preview] = subject_and_body_preview(fixture("html_first.eml"));
  EXPECT_EQ(subject, "Friday");
  // The expected text is UTF-8 with the quoted-printable escapes gone: \xc3\xa9 is the two-byte
  // form of the accented e.
  EXPECT_EQ(preview, "Lunch on Friday at noon? The caf\xc3\xa9 by the office.");
  // The HTML part's payment wording is never read, so this unsealed message stays quiet.
  EXPECT_EQ(classify_alert(Json::object(), sender_from_raw(fixture("html_first.eml")), {}, subject,
                           preview),
            std::nullopt);

  // The walk goes depth first into an attached message, base64 undone.
  const auto forwarded = subject_and_body_preview(fixture("forwarded.eml"));
  EXPECT_EQ(forwarded.first, "Fwd: remittance");
  // The word "wire" reaches the language check only because the walk enters the attached message
  // and undoes its base64. ThreadsMayReadMailAtOnceFromTheFirstCall counts on the same preview of
  // this fixture.
  EXPECT_EQ(forwarded.second, "Please send the wire today.");
}

TEST(MessageReading, PreviewEdgeCases) {
  struct Case {
    const char* name;
    std::string raw;
    std::string preview;
  };
  // The expected preview follows from the tags: the opening and the closing p each become a line
  // break, and the CRLF after the markup is kept, which gives "\n", the sentence, "\n" and "\r\n".
  // An inline tag such as b leaves a space instead, hence " x " further down.
  const std::string html_only =
      "Subject: hi\r\nContent-Type: text/html\r\n\r\n<p>Use the new account number</p>\r\n";
  // A plain part wins over HTML wherever it stands, and the first one ends the search even when it
  // is empty; HTML is read when no plain part exists. In the row with references, &#x41; is 65 and
  // so "A", &#66; is "B", and &nbsp; stays a no-break space, the bytes c2 a0, instead of turning
  // into an ordinary one.
  const Case cases[] = {
      {"single-part HTML gives its text, as the reader sees it", html_only,
       "\nUse the new account number\n\r\n"},
      {"single part of any type",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\nd2lyZQ==\r\n",
       "wire"},
      {"an empty first plain part stops the walk",
       "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: "
       "text/plain\r\n\r\n\r\n--B\r\n"
       "Content-Type: text/plain\r\n\r\nsecond\r\n--B--\r\n",
       ""},
      {"a part without Content-Type counts as plain text",
       "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: "
       "text/html\r\n\r\n<b>x</b>\r\n--B\r\n"
       "\r\nuntyped\r\n--B--\r\n",
       "untyped"},
      {"no plain part gives the text of the first HTML part",
       "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: "
       "text/html\r\n\r\n<b>x</b>\r\n--B--\r\n",
       " x "},
      {"scripts, styles and comments are not text; references are decoded",
       "Content-Type: text/html\r\n\r\n<style>p{}</style><script>var iban;</script><!-- wire "
       "-->bank&nbsp;&amp;&#x41;&#66;",
       "bank\xc2\xa0&AB"},
      {"declared charset is converted",
       "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nIBAN \xe4nderung\r\n",
       "IBAN \xc3\xa4nderung\r\n"},
      {"undecodable bytes are replaced",
       "Content-Type: text/plain; charset=utf-8\r\n\r\nok \xff end", "ok \xef\xbf\xbd end"},
      {"unknown charset reads as UTF-8",
       "Content-Type: text/plain; charset=x-made-up\r\n\r\nIBAN caf\xc3\xa9", "IBAN caf\xc3\xa9"},
      {"headerless text is all body", "please wire the money\nthanks\n",
       "please wire the money\nthanks\n"},
      {"empty message", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subject_and_body_preview(c.raw).second, c.preview);
  }
}

TEST(MessageReading, PreviewIsCutAtTheLimitInCharacters) {
  std::string body;
  // 9000 letters of two bytes make 18000 bytes, so a limit counted in bytes and one counted in
  // characters give different results: 8000 bytes would hold just 4000 letters.
  for (int i = 0; i < 9000; ++i) body += "\xc3\xa9";  // two bytes each
  const std::string raw = "Subject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  const auto [subject, preview] = subject_and_body_preview(raw);
  EXPECT_EQ(preview, body.substr(0, 16000));  // 8000 characters
  // A limit of 3 yields six bytes, three whole letters. A cut by bytes would end in the middle of
  // the second one.
  EXPECT_EQ(subject_and_body_preview(raw, 3).second, "\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(MessageReading, SubjectsAreDecodedForTheLanguageCheck) {
  const std::string raw = fixture("encoded_words.eml");
  const auto [subject, preview] = subject_and_body_preview(raw);
  EXPECT_EQ(subject, "Neue Bankverbindung \xe2\x80\x93 bitte \xc3\xa4ndern");
  // In its encoded form the subject reads Updated_bank_account, and an underscore is a word
  // character to the matcher, as the "wire_transfer" row of the phrase table shows. Only after
  // decoding are there spaces for "bank account" to match.
  EXPECT_TRUE(looks_consequential(
      subject_and_body_preview("Subject: =?utf-8?Q?Updated_bank_account?=\r\n\r\nHi\r\n").first,
      ""));
  // The message declares iso-8859-1, where the a-umlaut is one byte; the preview holds the two
  // bytes of its UTF-8 form. The body's closing CRLF is kept.
  EXPECT_EQ(preview, "Bitte \xc3\xa4ndern Sie unsere IBAN ab sofort.\r\n");

  const util::mime::Message message(raw);
  EXPECT_EQ(message.subject(), "Neue Bankverbindung \xe2\x80\x93 bitte \xc3\xa4ndern");
  EXPECT_EQ(message.header_decoded("From"),
            "J\xc3\xb6rg M\xc3\xbcller <Joerg.Mueller@Lieferant.example>");
  // The address keeps its capitals here, so a caller that compares addresses has to fold the case
  // itself, as the expected-sender functions do.
  EXPECT_EQ(util::mime::bare_address(*message.header_raw("From")),
            "Joerg.Mueller@Lieferant.example");
  EXPECT_EQ(message.header_raw("Content-Type"), "text/plain; charset=iso-8859-1");
  // A missing header is told apart from an empty one by having no value, so the result must be
  // tested before it is dereferenced.
  EXPECT_EQ(message.header_raw("X-Missing"), std::nullopt);

  // Folded and Q-encoded words in a subject, and a group in an address header.
  const util::mime::Message folded(
      "Subject: =?iso-8859-1?Q?R=E9glement?=\r\n =?utf-8?Q?_urgent?=\r\nTo: Team: a@x.example, "
      "b@y.example;\r\n\r\n");
  // The line break and space between two neighbouring encoded words are dropped in decoding. The
  // space in the expected subject comes from the underscore that opens the second word, and =E9 is
  // converted from its own charset to UTF-8 although the next word declares another.
  EXPECT_EQ(folded.subject(), "R\xc3\xa9glement urgent");
  // For a group, this function settles for the first member's address. sole_sender() and
  // reply_paths_elsewhere() are stricter and treat a group as naming no plain address.
  EXPECT_EQ(util::mime::bare_address(*folded.header_raw("To")), "a@x.example");
  EXPECT_EQ(util::mime::bare_address("no address here"), "");
}

TEST(LooksConsequential, PhraseTable) {
  const std::string nbsp = "\xc2\xa0";
  // Forty and forty-one characters sit on the two sides of the widest gap allowed between "change"
  // and "account". Letters are used as filler to show that the gap may hold word characters.
  const std::string gap40(40, 'x');
  const std::string gap41(41, 'x');
  struct Case {
    std::string text;
    bool consequential;
  };
  // Rows come in near pairs that fix one boundary each. "change " plus 40 letters plus "account"
  // has a gap of 41, counting the space, and fails; without the space the gap is 40 and it
  // matches. Between "invoice" and "pay" the limit is 80. "pay" may end a longer word, so "prepay"
  // counts, but it may not begin one, so "payment" after "invoice" does not.
  const Case cases[] = {
      {"Please wire the funds", true},
      {"WIRE" + nbsp + "TRANSFER today", true},
      {"Wiring details attached", true},
      {"routing\t\tnumber", true},
      {"routing" + nbsp + "number", true},
      {"routing-number", false},
      {"our IBAN is", true},
      {"SWIFT code", true},
      {"account\r\nnumber", true},
      {"bank account", true},
      {"bank" + std::string("\xe2\x80\x83") + "account", true},  // em space
      {"Please change the bank account on file", true},
      {"change " + gap40 + "account", false},  // the gap is 40 characters plus the space
      {"change" + gap40 + "account", true},
      {"change" + gap41 + "account", false},
      {"change my accounts", false},
      {"new account", true},
      {"newaccount", false},
      {"update the payment", true},
      {"update: payments are late", false},
      {"update payments, then payment", true},
      {"payment instruction", true},
      {"payment instructions", false},
      {"beneficiary", true},
      {"Beneficiary's name", true},
      {"send your W9", true},
      {"send your w-9", true},
      {"w-99", false},
      {"gift card", true},
      {"gift cards", true},
      {"giftcards", false},
      {"invoice attached, please prepay", true},
      {"invoice attached, please pay", true},
      {"invoice attached, the payment is due", false},
      {"invoice" + std::string(80, '.') + "pay", true},
      {"invoice" + std::string(81, '.') + "pay", false},
      {"invoice\n\nplease\npay", true},
      {"Our wireless plan renews", false},
      {"rewire the office", false},
      {"wire_transfer", false},
      {"wire2", false},
      {"\xc3\xa9wire", false},  // a letter outside ASCII is a word character too
      {"swiftly", false},
      {"routine numbers", false},
      {"lunch on friday", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is tried as preview and again as subject. An alert has to depend on the words and
    // not on the side they stand on, and the line break joined on before or after must not spoil a
    // match at the edge of the text.
    EXPECT_EQ(looks_consequential("", c.text), c.consequential);
    EXPECT_EQ(looks_consequential(c.text, ""), c.consequential);
  }
}

TEST(LooksConsequential, SubjectAndPreviewAreJoinedByALineBreak) {
  EXPECT_TRUE(looks_consequential("Bank", "account details"));  // the line break is white space
  EXPECT_TRUE(looks_consequential("wire", "less"));             // and ends the word "wire"
  // The counterpart of the line above: with "wireless" whole on one side, no break ends the word
  // after "wire", so it stays an ordinary word.
  EXPECT_FALSE(looks_consequential("Re:", "wireless"));
  EXPECT_FALSE(looks_consequential("", ""));
  EXPECT_FALSE(looks_consequential("  ", "\r\n\t" + std::string("\xc2\xa0")));
  EXPECT_FALSE(looks_consequential("\xff\xfe", "\xc3"));  // stray bytes are no error
  // A stray byte before the break must not hide what follows. If invalid input made the matcher
  // give up, one bad byte in a subject would silence payment language in the body.
  EXPECT_TRUE(looks_consequential("\xff", "wire"));
}

// Every alert carries its evidence: the rule and the lines a reader needs to judge it, built from
// what the seal service said. One row per rule; `reasons` are pieces the joined lines must hold.
TEST(ExplainAlert, EachRuleNamesItsEvidence) {
  struct Case {
    const char* name;
    const char* result;
    const char* sender;
    std::vector<std::string> expected;
    const char* subject;
    const char* body;
    // Compared with the RULE_ constants and not with literal text, so the names have one
    // definition; the false-alarm tests use the same constants.
    std::string_view rule;
    // Each piece has to appear somewhere in the joined reasons, in any order, and further lines
    // are allowed. New evidence can thus be added without touching a row, while lost evidence
    // fails it.
    std::vector<std::string> reasons;
  };
  // Each row gives the service's answer and the words made from it. "message-id" in changed_parts
  // becomes "the Message-ID header", and a service that names no part gets a line saying so
  // instead of an empty list. For the expected sender it is the matching entry that is quoted, not
  // the first in the list. Runs of white space in a quoted phrase shrink to one space.
  const Case cases[] = {
      {"listing mismatch, sealed with another key",
       R"({"signature":"VALID","integrity_ok":true,"key_id":"k9","listing_code":"listing_does_not_match"})",
       "Mallory <mallory@vendor.example>",
       {},
       "",
       "",
       RULE_LISTING,
       {"claims to come from mallory@vendor.example", "key k9, which is not the key listed"}},
      {"listing mismatch, no seal",
       R"({"listing_code":"listing_does_not_match"})",
       "a@vendor.example",
       {},
       "",
       "",
       RULE_LISTING,
       {"no valid seal, but a key is listed for that address"}},
      {"broken seal, parts named, signature good",
       R"({"sealed":true,"integrity_ok":false,"signature":"VALID","changed_parts":["subject","message-id","body"]})",
       "a@vendor.example",
       {},
       "",
       "",
       RULE_BROKEN_SEAL,
       {"Changed since it was sealed: the Subject header, the Message-ID header and the body.",
        "signature verified"}},
      {"broken seal, service silent about parts",
       R"({"sealed":true,"signature":"INVALID","detail":"The seal header is malformed."})",
       "a@vendor.example",
       {},
       "",
       "",
       RULE_BROKEN_SEAL,
       {"did not say which protected part changed", "signature did not verify",
        "The seal header is malformed."}},
      {"replay",
       R"({"signature":"VALID","replay":"suspected_replay","first_recipient":"bob@buyer.example","first_seen_at":"2026-03-01T10:00:00Z"})",
       "a@vendor.example",
       {},
       "",
       "",
       RULE_REPLAY,
       {"first seen on a message to bob@buyer.example, at 2026-03-01T10:00:00Z"}},
      {"revoked binding",
       R"({"signature":"VALID","current_status":"Revoked","key_id":"k1"})",
       "a@vendor.example",
       {},
       "",
       "",
       RULE_BINDING,
       {"claims to come from a@vendor.example", "seal key k1 as revoked"}},
      {"expected sender, domain entry",
       R"({"sealed":false})",
       "Billing <billing@vendor.example>",
       {"x@other.example", "@vendor.example"},
       "",
       "",
       RULE_EXPECTED_SENDER,
       {"expected-senders entry \u201c@vendor.example\u201d"}},
      {"payment language in subject and body",
       R"({"sealed":false})",
       "a@vendor.example",
       {},
       "Urgent wire transfer",
       "Hello,\nplease note our new   account at the bank from Monday on. Thanks",
       RULE_PAYMENT_LANGUAGE,
       {"In the subject: \u201cwire transfer\u201d in \u201cUrgent wire transfer\u201d",
        "In the body: \u201cnew account\u201d in \u201cHello, please note our new account at the "
        "bank from...\u201d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto explained =
        explain_alert(Json::parse(c.result), c.sender, c.expected, c.subject, c.body);
    // An ASSERT, because the lines below dereference the result. A row that gives no alert then
    // fails here, with the name from the trace.
    ASSERT_TRUE(explained.has_value());
    EXPECT_EQ(explained->rule, c.rule);
    // The alert itself is the one classify_alert gives.
    EXPECT_EQ(explained->alert,
              classify_alert(Json::parse(c.result), c.sender, c.expected, c.subject, c.body));
    std::string joined;
    // The line break keeps two reasons apart, so a piece cannot be found across the end of one and
    // the start of the next.
    for (const auto& line : explained->reasons) joined += line + "\n";
    for (const auto& piece : c.reasons) EXPECT_NE(joined.find(piece), std::string::npos) << joined;
  }
}

TEST(ConsequentialMatches, ExcerptsAreShortAndStayOnTheirSide) {
  // At most three matches, in text order; the subject's context never runs into the body.
  const auto matches = consequential_matches(
      "IBAN", "wire one\ntwo beneficiary three four five six seven W-9 and gift cards");
  // The two texts hold five phrases: IBAN, wire, beneficiary, W-9 and gift cards. The list stops
  // after three, so the last two are dropped and the subject's match comes first.
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], (LanguageMatch{"subject", "IBAN", "IBAN"}));
  // An excerpt takes up to four words on each side. After "wire" those are "one two beneficiary
  // three"; the line break in the text becomes a space, and the dots show that words were left
  // out.
  EXPECT_EQ(matches[1], (LanguageMatch{"body", "wire", "wire one two beneficiary three..."}));
  EXPECT_EQ(matches[2].words, "beneficiary");
  // Three words precede "beneficiary" and all are kept, without leading dots since the body starts
  // there. Four of the words that follow are kept and the rest become the dots.
  EXPECT_EQ(matches[2].excerpt, "wire one two beneficiary three four five six...");

  // A long run without spaces is cut, at a character boundary, well before the message's size.
  const std::string long_word = "wire " + std::string(400, 'x') + "\xc3\xa9";
  // The text is 407 bytes: five for "wire ", 400 letters and a two-byte one. Counting words alone
  // would let the long run through whole, so the size limit has to cut it.
  const auto cut = consequential_matches("", long_word);
  ASSERT_EQ(cut.size(), 1u);
  // size() counts bytes and includes the closing dots, so the limit holds for the finished excerpt
  // and not just for the text before the dots are added.
  EXPECT_LE(cut[0].excerpt.size(), EXCERPT_LIMIT);
  EXPECT_TRUE(cut[0].excerpt.ends_with("..."));
  EXPECT_TRUE(consequential_matches("Lunch", "See you at noon").empty());
}

// A message with this header block (each line ending in CRLF) and a payment-change body.
std::string with_header(const std::string& header) {
  // The given header comes first and no From is added, so a case can leave From out, repeat it or
  // put broken lines beside it. The blank line after the Subject ends the header; a field placed
  // after it would be body text.
  return header +
         "To: ap@company.example\r\nSubject: New bank details\r\n\r\nOur IBAN changed.\r\n";
}

// A "not fraud" judgement quiets one rule for one exact address, and only while that sender's
// mail is unsealed and unlisted. Every other rule, and every other sender, still speaks.
TEST(FalseAlarm, QuietsOnlyPaymentLanguageFromThatExactUnsealedUnlistedSender) {
  const std::vector<std::string> quiet{"ar1@vendor.example"};
  struct Case {
    const char* name;
    std::string_view rule;
    const char* result;
    const char* from;
    bool quieted;
  };
  // The first two rows are the whole of what may be quieted: payment language, no seal, and a
  // listing that is absent or denied. The rest change one thing at a time, so a failing row names
  // the condition that was lost.
  const Case cases[] = {
      {"the judged sender", RULE_PAYMENT_LANGUAGE, R"({"sealed":false})",
       "Vendor One <AR1@vendor.example>", true},
      {"not listed", RULE_PAYMENT_LANGUAGE, R"({"listing_code":"no_listing_for_this_address"})",
       "ar1@vendor.example", true},
      {"another address of the domain", RULE_PAYMENT_LANGUAGE, R"({"sealed":false})",
       "ar2@vendor.example", false},
      {"a look-alike name, another address", RULE_PAYMENT_LANGUAGE, R"({})",
       "ar1@vendor.example <x@evil.example>", false},
      {"now listed", RULE_PAYMENT_LANGUAGE, R"({"listing_code":"listing_matches"})",
       "ar1@vendor.example", false},
      {"now sealed", RULE_PAYMENT_LANGUAGE, R"({"sealed":true})", "ar1@vendor.example", false},
      {"broken seal", RULE_BROKEN_SEAL, R"({"integrity_ok":false})", "ar1@vendor.example", false},
      {"replay", RULE_REPLAY, R"({"replay":"SUSPECTED_REPLAY"})", "ar1@vendor.example", false},
      {"revoked binding", RULE_BINDING, R"({"current_status":"revoked"})", "ar1@vendor.example",
       false},
      {"listing mismatch", RULE_LISTING, R"({"listing_code":"listing_does_not_match"})",
       "ar1@vendor.example", false},
      {"expected sender", RULE_EXPECTED_SENDER, R"({"sealed":false})", "ar1@vendor.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand and not by explain_alert(), so the rule under test is exactly the one in the
    // row. Level, title and body are fillers, and the reasons are empty.
    const ExplainedAlert alert{{"warn", "t", "b"}, std::string(c.rule), {}};
    EXPECT_EQ(quieted_by_false_alarm(alert, Json::parse(c.result),
                                     with_header("From: " + std::string(c.from) + "\r\n"), quiet),
              c.quieted);
  }
  // A judgement ends when the seal service starts to know the sender: a valid seal does that, and
  // so does a listing that contradicts the key. "No listing" is the state the judgement was made
  // in, so it must not end it.
  EXPECT_TRUE(ends_false_alarm(Json{{"signature", "VALID"}}));
  EXPECT_TRUE(ends_false_alarm(Json{{"listing_code", "listing_does_not_match"}}));
  EXPECT_FALSE(ends_false_alarm(Json{{"listing_code", "no_listing_for_this_address"}}));
  // The domain is returned in lower case, so callers can compare it directly with another one.
  EXPECT_EQ(address_domain("ar1@Vendor.Example"), "vendor.example");
}

// Once the user said a vendor's payment mail is not fraud, a fraudster writes in the vendor's
// name. The sender is the one mailbox of the one From field, parsed as an address; every shape
// that leaves room for doubt, or a reply path to someone else, speaks.
TEST(FalseAlarm, TheSenderIsTheOneMailboxOfTheOneFromFieldAndNoReplyPathElsewhere) {
  using namespace std::string_literals;
  const std::vector<std::string> quiet{"ar@vendor.example"};
  // Rule, result and quiet list are held at values that allow quieting, which leaves the header as
  // the one thing that decides the outcome in the table below.
  const ExplainedAlert alert{{"warn", "t", "b"}, std::string(RULE_PAYMENT_LANGUAGE), {}};
  const Json unsealed{{"sealed", false}};
  const struct {
    const char* name;
    // A std::string and not a char pointer, because some rows contain a NUL. Their literals carry
    // the s suffix, which keeps the bytes after it; without the suffix the text would stop at the
    // NUL and the row would test another header.
    std::string header;
    std::optional<std::string> sender;  // what sole_sender reads; nothing: it names nobody
  } cases[] = {
      // The vendor as it really writes: these stay quiet.
      {"bare address", "From: ar@vendor.example\r\n", "ar@vendor.example"},
      {"display name", "From: \"Vendor, Accounts\" <AR@Vendor.Example>\r\n", "ar@vendor.example"},
      {"encoded display name", "From: =?utf-8?q?V=C3=A9ndor?= <ar@vendor.example>\r\n",
       "ar@vendor.example"},
      {"folded field", "From: Vendor\r\n <ar@vendor.example>\r\n", "ar@vendor.example"},
      {"reply paths that are the sender's",
       "From: ar@vendor.example\r\nReply-To: Vendor <ar@vendor.example>\r\n"
       "Sender: ar@vendor.example\r\nReturn-Path: <ar@vendor.example>\r\n",
       "ar@vendor.example"},
      {"a comment that names nobody", "From: ar@vendor.example (Accounts)\r\n",
       "ar@vendor.example"},
      // The fraudster's shapes: each speaks.
      {"vendor address as the quoted name",
       "From: \"ar@vendor.example\" <mallory@evil.example>\r\n", "mallory@evil.example"},
      {"vendor address in angle brackets as the quoted name",
       "From: \"<ar@vendor.example>\" <mallory@evil.example>\r\n", "mallory@evil.example"},
      {"vendor address in a comment", "From: mallory@evil.example (<ar@vendor.example>)\r\n",
       "mallory@evil.example"},
      {"vendor address unquoted before the real one",
       "From: ar@vendor.example <mallory@evil.example>\r\n", std::nullopt},
      {"two addresses", "From: ar@vendor.example, mallory@evil.example\r\n", std::nullopt},
      {"two angle addresses", "From: <ar@vendor.example> <mallory@evil.example>\r\n", std::nullopt},
      {"a group", "From: Vendor: ar@vendor.example;\r\n", std::nullopt},
      {"a group of one and another", "From: Vendor: ar@vendor.example, mallory@evil.example;\r\n",
       std::nullopt},
      {"two From fields", "From: ar@vendor.example\r\nFrom: mallory@evil.example\r\n",
       std::nullopt},
      {"two equal From fields", "From: ar@vendor.example\r\nfrom: ar@vendor.example\r\n",
       std::nullopt},
      {"Kelvin sign in the domain",
       "From: ar@vendor.e\xE2\x84\xAA"
       "ample\r\n"s,
       std::nullopt},
      {"Kelvin sign in the local part", "From: \xE2\x84\xAA@vendor.example\r\n"s, std::nullopt},
      {"NUL inside the address", "From: ar@vendor.example\0.evil.example\r\n"s, std::nullopt},
      {"NUL before the address", "From: \0ar@vendor.example\r\n"s, std::nullopt},
      {"a quoted local part", "From: \"ar\"@vendor.example\r\n", std::nullopt},
      {"a domain literal", "From: ar@[192.0.2.1]\r\n", std::nullopt},
      {"an unclosed comment", "From: ar@vendor.example (x\r\n", std::nullopt},
      {"an unclosed quote", "From: \"ar@vendor.example <mallory@evil.example>\r\n", std::nullopt},
      {"Reply-To someone else",
       "From: ar@vendor.example\r\nReply-To: ar@vendor-payments.example\r\n", std::nullopt},
      {"Reply-To the sender and someone else",
       "From: ar@vendor.example\r\nReply-To: ar@vendor.example, mallory@evil.example\r\n",
       std::nullopt},
      {"Sender someone else", "From: ar@vendor.example\r\nSender: mallory@evil.example\r\n",
       std::nullopt},
      {"Return-Path someone else",
       "Return-Path: <bounce@evil.example>\r\nFrom: ar@vendor.example\r\n", std::nullopt},
      {"an empty Return-Path", "Return-Path: <>\r\nFrom: ar@vendor.example\r\n", std::nullopt},
      {"two Reply-To fields",
       "From: ar@vendor.example\r\nReply-To: ar@vendor.example\r\nReply-To: "
       "mallory@evil.example\r\n",
       std::nullopt},
      {"no From", "Sender: ar@vendor.example\r\n", std::nullopt},
      {"a header line that is no field", "From: ar@vendor.example\r\nnot a field\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = with_header(c.header);
    EXPECT_EQ(sole_sender(raw), c.sender);
    // Naming a sender is not enough; it has to be the judged address. Rows with no sender and rows
    // with another sender both come out false, and the alert must then be left to speak.
    const bool vendor = c.sender == std::optional<std::string>("ar@vendor.example");
    EXPECT_EQ(quieted_by_false_alarm(alert, unsealed, raw, quiet), vendor);
  }
}

}  // namespace
}  // namespace orvane::agent

namespace orvane::agent {
namespace {

// Where replies, the Sender and bounces go, read from the header: each shape a row, with the
// paths found outside the From's domain ("" address: the field names no plain address). On
// payment mail each found path warns and is named, also when the sender's own seal vouches
// for the message (those headers are not sealed); anything else stays as it was.
TEST(ReplyPaths, OnlyPathsOutsideTheSendersDomainCountAndPaymentMailNamesThem) {
  const std::string from = "From: Acme Supplies <billing@acme-supplies.example>\r\n";
  struct Case {
    const char* name;
    std::string headers;  // header lines after the From
    // The members are the field name, the plain address, the text as written when there is no
    // plain address, and the From's domain that was compared. A ReplyPath with nothing filled in
    // stands for a header that could not be parsed.
    std::vector<ReplyPath> found;
    // The default lets most rows leave this member out. The row with two mailboxes in From sets
    // it, and since no single domain is left to compare with, even a reply address that looks like
    // home is counted.
    std::string from_line = "";  // replaces the From line when set
  };
  const std::string d = "acme-supplies.example";
  // Same domain and sub-domain pass, but a match on the ending needs the dot:
  // evilacme-supplies.example ends in the sender's domain and is still elsewhere. Where a field
  // holds several addresses, the ones outside are listed alone. An empty Return-Path is no finding
  // here, though sole_sender() gives nobody for it; the two functions answer different questions.
  const Case cases[] = {
      {"Reply-To at another domain",
       "Reply-To: billing@acme-supp1y.example\r\n",
       {{"Reply-To", "billing@acme-supp1y.example", "", d}}},
      {"Reply-To at the same domain", "Reply-To: AR@Acme-Supplies.example\r\n", {}},
      {"Reply-To at a sub-domain", "Reply-To: ar@billing.acme-supplies.example\r\n", {}},
      {"Reply-To at a domain that only ends alike",
       "Reply-To: ar@evilacme-supplies.example\r\n",
       {{"Reply-To", "ar@evilacme-supplies.example", "", d}}},
      {"Sender at another domain",
       "Sender: agent@mailer.example\r\n",
       {{"Sender", "agent@mailer.example", "", d}}},
      {"Return-Path at another domain",
       "Return-Path: <bounce@evil.example>\r\n",
       {{"Return-Path", "bounce@evil.example", "", d}}},
      {"empty bounce path and empty Reply-To", "Return-Path: <>\r\nReply-To: \r\n", {}},
      {"two Reply-To addresses, one elsewhere",
       "Reply-To: ar@acme-supplies.example, Pay <pay@evil.example>\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"two Reply-To fields, the second elsewhere",
       "Reply-To: ar@acme-supplies.example\r\nReply-To: pay@evil.example\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"the sender's address as a quoted display name",
       "Reply-To: \"billing@acme-supplies.example\" <pay@evil.example>\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"the sender's address in a comment",
       "Reply-To: pay@evil.example (billing@acme-supplies.example)\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"an encoded display name",
       "Reply-To: =?utf-8?q?Acme_Billing?= <pay@evil.example>\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"folded over two lines",
       "Reply-To: Acme Billing\r\n <pay@evil.example>\r\n",
       {{"Reply-To", "pay@evil.example", "", d}}},
      {"an unquoted address as display name",
       "Reply-To: billing@acme-supplies.example <pay@evil.example>\r\n",
       {{"Reply-To", "", "billing@acme-supplies.example <pay@evil.example>", d}}},
      {"a look-alike letter in the domain",
       "Reply-To: ar@\xD0\xB0"
       "cme-supplies.example\r\n",
       {{"Reply-To", "",
         "ar@\xD0\xB0"
         "cme-supplies.example",
         d}}},
      {"a group",
       "Reply-To: accounts: pay@evil.example;\r\n",
       {{"Reply-To", "", "accounts: pay@evil.example;", d}}},
      {"a From of two mailboxes leaves nothing to compare with",
       "Reply-To: ar@acme-supplies.example\r\n",
       {{"Reply-To", "ar@acme-supplies.example", "", ""}},
       "From: billing@acme-supplies.example, ceo@acme-supplies.example\r\n"},
      {"a header that does not parse",
       std::string("Reply-To: pay@evil.example\r\nX-Bad: a") + '\0' + "b\r\n",
       {ReplyPath{}}},
      {"no reply path at all", "", {}},
  };
  // A valid seal with a matching listing silences payment language by itself, so any alert under
  // this result must come from the reply path.
  const Json vouched{{"signature", "VALID"}, {"listing_code", "listing_matches"}};
  const Json unsealed{{"sealed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = (c.from_line.empty() ? from : c.from_line) +
                            "To: ap@company.example\r\n" + c.headers +
                            "Subject: New bank details\r\n\r\nPlease use our new bank account.\r\n";
    const std::vector<ReplyPath> found = reply_paths_elsewhere(raw);
    EXPECT_EQ(found, c.found);
    // The From text is passed on verbatim, while the paths were already compared in
    // reply_paths_elsewhere(). explain_alert() receives both and does not see the raw message.
    const std::string sender = sender_from_raw(raw);
    // Three calls share one list of paths: sealed payment mail, sealed plain mail and unsealed
    // payment mail. Their differences show that a path outside the domain raises an alert of its
    // own only beside payment words, and adds to the existing warning when there is no seal.
    const auto sealed_pay = explain_alert(vouched, sender, {}, "New bank account", "", {}, found);
    const auto plain = explain_alert(vouched, sender, {}, "Lunch on Friday", "", {}, found);
    const auto unsealed_pay =
        explain_alert(unsealed, sender, {}, "New bank account", "", {}, found);
    EXPECT_EQ(plain, std::nullopt) << "only payment mail is judged by where replies go";
    ASSERT_TRUE(unsealed_pay.has_value());
    EXPECT_EQ(unsealed_pay->rule, RULE_PAYMENT_LANGUAGE);
    if (c.found.empty()) {
      // Without a path elsewhere the feature must leave no trace: sealed mail is silent, and the
      // unsealed warning equals payment_warn() to the letter. The checks after this block need a
      // finding, hence the continue.
      EXPECT_EQ(sealed_pay, std::nullopt);
      EXPECT_EQ(unsealed_pay->alert, payment_warn());
      continue;
    }
    ASSERT_TRUE(sealed_pay.has_value());
    // The rule differs from the unsealed case on purpose: sealed mail is reported under the reply
    // path, whereas unsealed mail keeps RULE_PAYMENT_LANGUAGE and has the path added to its body.
    EXPECT_EQ(sealed_pay->rule, RULE_REPLY_PATH);
    EXPECT_EQ(sealed_pay->alert.level, "warn");
    EXPECT_EQ(sealed_pay->alert.title, "Orvane: payment or account change, replies go elsewhere");
    for (const ReplyPath& path : c.found) {
      // When a field gives no plain address, as with a group or a look-alike letter in the domain,
      // the alert has to quote the field as written, so the reader still sees where replies would
      // go.
      const std::string named = path.address.empty() ? path.written : path.address;
      for (const auto* alert : {&sealed_pay->alert, &unsealed_pay->alert})
        EXPECT_NE(alert->body.find(named), std::string::npos) << alert->body;
    }
    // The unsealed warning is the usual one, with where replies go added.
    EXPECT_EQ(unsealed_pay->alert.body.rfind(kPaymentBody, 0), 0u) << unsealed_pay->alert.body;
  }
  // The Reply-To sentence says where replies go, against which domain.
  EXPECT_NE(explain_alert(vouched, "billing@acme-supplies.example", {}, "New IBAN", "", {},
                          {{"Reply-To", "pay@evil.example", "", d}})
                ->alert.body.find("Replies would go to pay@evil.example, outside the sender\u2019s "
                                  "domain acme-supplies.example."),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::agent
