// What the payment-language warning reads (the seen text: every part, the HTML rendered, hidden
// and look-alike characters undone) and what it goes by (phrases of intent in nine languages,
// single words only in mail a person wrote), and the labelled set's figures.
#include "agent/rules/intent.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/rules/seen_text.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/normalize.hpp"

namespace orvane::agent {
namespace {

using util::Json;

TEST(SeenForm, HiddenAndLookAlikeCharactersReadAsTheyLook) {
  struct Case {
    const char* name;
    std::string text;
    std::string seen;
  };
  const Case cases[] = {
      {"zero-width space inside a word", "ba\u200Bnk de\u200Btails", "bank details"},
      {"soft hyphen, joiners, word joiner, byte-order mark, bidi mark",
       "I\u00ADB\u200CA\u200DN\u2060 \uFEFFnum\u200Eber", "IBAN number"},
      {"Cyrillic a, e, o in a Latin word", "b\u0430nk \u0430cc\u043Eunt", "bank account"},
      {"a word of Cyrillic look-alikes only", "\u0406\u0412\u0410N", "IBAN"},
      {"Greek omicron and iota", "p\u03BFl\u03B9cy", "policy"},
      {"a Russian word stays Russian", "\u0431\u0430\u043D\u043A", "\u0431\u0430\u043D\u043A"},
      {"Latin text is not turned into its skeleton", "payment mill", "payment mill"},
      {"full-width letters and ligatures", "\uFF29\uFF22\uFF21\uFF2E \uFB01nance", "IBAN finance"},
      {"Japanese is unchanged", "\u632F\u8FBC\u5148\u53E3\u5EA7", "\u632F\u8FBC\u5148\u53E3\u5EA7"},
      {"half-width katakana compose", "\uFF7A\uFF70\uFF84\uFF9E", "\u30B3\u30FC\u30C9"},
      {"a broken byte becomes U+FFFD", "ok \xff end", "ok \uFFFD end"},
      {"empty", "", ""},
      // Where plain ASCII meets the other characters: a mark composes with the letter before
      // it, a look-alike word ends at punctuation or a digit, whatever lies on either side.
      {"a combining mark after an ASCII letter", "cafe\u0301 and re\u0301sume\u0301.",
       "caf\u00E9 and r\u00E9sum\u00E9."},
      {"look-alike words beside punctuation and digits",
       "(b\u0430nk), 12\u0430cc\u043Eunt: IB\u0410N.", "(bank), 12account: IBAN."},
      {"a look-alike letter inside an ASCII sentence", "Please p\u0430y now", "Please pay now"},
      {"hidden characters beside punctuation", "bank\u200B. \u200Bdetails", "bank. details"},
      {"full-width letters between ASCII words", "new \uFF42\uFF41\uFF4E\uFF4B details",
       "new bank details"},
      {"ASCII controls and symbols kept byte for byte", "Tab\there\r\n~{}|\x7f^_`",
       "Tab\there\r\n~{}|\x7f^_`"},
      {"a broken byte between ASCII letters",
       "ab\xff"
       "cd",
       "ab\uFFFD"
       "cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::seen_form(c.text), c.seen);
  }
}

TEST(SeenText, HtmlReadsAsRenderedAndTheOldReadingIsKept) {
  // Inline tags join their text; cells and other tags still part words.
  EXPECT_EQ(util::mime::html_to_text("<b>ba</b><span>nk</span> <i>det</i>ails", true),
            "bank details");
  EXPECT_EQ(util::mime::html_to_text("<td>one</td><td>two</td>", true), " one  two ");
  EXPECT_EQ(util::mime::html_to_text("<p>new<br>IBAN</p>", true), "\nnew\nIBAN\n");
  EXPECT_EQ(util::mime::html_to_text("ba&shy;nk&zwnj;s", true), "ba\u00ADnk\u200Cs");
  EXPECT_EQ(util::mime::html_to_text("<b>x</b>"), " x ");  // the preview's reading is unchanged

  // Junk a browser does not show does not part a word, however it is hidden or nested.
  struct Case {
    const char* html;
    const char* text;
  };
  const Case hidden[] = {
      {"ba<span style=\"display: none\">zz</span>nk", "bank"},
      {"ba<SPAN STYLE='Visibility:Hidden'>zz</SPAN>nk", "bank"},
      {"ba<font style=\"font-size:0px\">zz</font>nk", "bank"},
      {"ba<span style=\"font-size:0\">zz</span>nk", "bank"},
      {"ba<span hidden>zz</span>nk", "bank"},
      {"ba<div style=\"display:none\"><div>z</div>z</div>nk", "bank"},
      {"ba<span style=\"display:none\"/>nk", "bank"},
      {"ba<span style=\"display:none\">zz", "ba"},              // never closed: the rest is hidden
      {"ba<span style=\"font-size:0.9em\">n</span>k", "bank"},  // small is still shown
      {"<span data-hidden=\"1\">shown</span>", "shown"},
  };
  for (const Case& c : hidden) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(util::mime::html_to_text(c.html, true), c.text);
  }
}

std::string message(const std::string& headers, const std::string& body) {
  return "From: Laura <laura@acme-supply.example>\r\nTo: ap@company.example\r\n" + headers +
         "\r\n" + body;
}

const std::string kRequest = "Our bank details have changed; please pay into the new account.";

std::string multipart(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += "--S\r\n" + part + "\r\n";
  return out + "--S--\r\n";
}

// The request the rules must find, wherever a sender put it; and the place they name.
TEST(SeenText, EveryPartAndTheHtmlBehindAStubAreRead) {
  const std::string mixed = "Subject: hello\r\nContent-Type: multipart/mixed; boundary=S\r\n";
  const std::string alternative =
      "Subject: hello\r\nContent-Type: multipart/alternative; boundary=S\r\n";
  std::string quoted;
  while (quoted.size() < 9000) quoted += "> Earlier in the thread we spoke about the pallets.\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string where;
  };
  const Case cases[] = {
      {"a request in the second text part",
       message(mixed, multipart({"Content-Type: text/plain\r\n\r\nHello, see below.",
                                 "Content-Type: text/plain\r\n\r\n" + kRequest})),
       "body"},
      {"a text/plain stub with the request only in the HTML part",
       message(alternative,
               multipart({"Content-Type: text/plain\r\n\r\nView this message in a browser.",
                          "Content-Type: text/html\r\n\r\n<p>Our <b>bank</b> de<i>tails</i> have "
                          "changed.</p>"})),
       "body"},
      {"a request after 9,000 characters of quoted thread",
       message("Subject: Re: pallets\r\n", quoted + kRequest), "body"},
      {"words split with soft hyphens and look-alike letters",
       message("Subject: note\r\nContent-Type: text/plain; charset=utf-8\r\n",
               "Our b\u0430nk de\u00ADtails have ch\u0430nged."),
       "body"},
      {"an attached text file, named",
       message(mixed, multipart({"Content-Type: text/plain\r\n\r\nSee the attached note.",
                                 "Content-Type: text/plain; name=note.txt\r\nContent-Disposition: "
                                 "attachment; filename=note.txt\r\nContent-Transfer-Encoding: "
                                 "base64\r\n\r\n" +
                                     std::string("T3VyIGJhbmsgZGV0YWlscyBoYXZlIGNoYW5nZWQu")})),
       "attachment \u201cnote.txt\u201d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailText text = read_mail_text(c.raw);
    const auto signals =
        payment_signals(text.seen.subject, text.seen.body, text.seen.kind, text.seen.attachments);
    ASSERT_FALSE(signals.empty());
    EXPECT_EQ(signals.front().where, c.where);
    const auto explained = explain_alert(Json::object(), text);
    ASSERT_TRUE(explained.has_value());
    EXPECT_EQ(explained->rule, RULE_PAYMENT_LANGUAGE);
    EXPECT_NE(explained->reasons.front().find("In the " + c.where + ":"), std::string::npos)
        << explained->reasons.front();
  }
}

TEST(SeenText, AHugeOrManyPartedMessageIsReadOnlyWithinItsBudget) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < SEEN_PARTS_LIMIT + 8; ++i)
    parts.push_back("Content-Type: text/plain\r\n\r\npart " + std::to_string(i));
  const MailText many = read_mail_text(
      message("Subject: many\r\nContent-Type: multipart/mixed; boundary=S\r\n", multipart(parts)));
  EXPECT_NE(many.seen.body.find("part " + std::to_string(SEEN_PARTS_LIMIT - 1)), std::string::npos);
  EXPECT_EQ(many.seen.body.find("part " + std::to_string(SEEN_PARTS_LIMIT)), std::string::npos);

  const MailText huge = read_mail_text(message("Subject: huge\r\nContent-Type: text/plain\r\n",
                                               std::string(SEEN_PART_BYTES + 4096, 'x')));
  EXPECT_TRUE(huge.seen.cut);
  EXPECT_EQ(huge.seen.body.size(), SEEN_PART_BYTES);
}

TEST(MailKind, ListNoticeAndPersonAreToldApart) {
  struct Case {
    const char* name;
    std::string list_id, unsubscribe, precedence, auto_submitted, from, body;
    MailKind kind;
  };
  const Case cases[] = {
      {"List-Id", "<dev.lists.example>", "", "", "", "a@b.example", "", MailKind::list},
      {"List-Unsubscribe", "", "<mailto:x@y.example>", "", "", "a@b.example", "", MailKind::list},
      {"Precedence: bulk", "", "", " Bulk ", "", "a@b.example", "", MailKind::list},
      {"blank list headers are none", " ", "", "", "", "a@b.example", "", MailKind::person},
      {"Auto-Submitted", "", "", "", "auto-generated", "a@b.example", "", MailKind::automated},
      {"Auto-Submitted: no is a person", "", "", "", "no", "a@b.example", "", MailKind::person},
      {"a no-reply sender", "", "", "", "", "Shop <No-Reply@shop.example>", "",
       MailKind::automated},
      {"a password reset", "", "", "", "", "it@company.example",
       "Click here to reset your password.", MailKind::automated},
      {"a German password reset", "", "", "", "", "it@company.example",
       "Passwort zur\u00FCcksetzen", MailKind::automated},
      {"a person", "", "", "", "", "Laura <laura@acme.example>", "Lunch?", MailKind::person},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        mail_kind_of(c.list_id, c.unsubscribe, c.precedence, c.auto_submitted, c.from, "", c.body),
        c.kind);
  }
}

// One row per shape and language, and the ordinary sentences that share their words.
TEST(IntentMatches, PhraseTable) {
  struct Case {
    std::string text;
    std::optional<std::string> shape;  // the first shape found; nothing for none
    std::string language;
  };
  const Case cases[] = {
      {"Please note that our bank details have changed.", "bank_change", "en"},
      {"Kindly remit payment to the new account shown on the invoice.", "pay_to", "en"},
      {"I would like to update my direct deposit before payroll.", "payroll", "en"},
      {"Can you process a wire transfer today? Keep this confidential.", "wire_secrecy", "en"},
      {"Buy 5 Apple gift cards and send me pictures of the codes.", "gift_cards", "en"},
      {"I need the W-2 forms of all employees.", "tax_forms", "en"},
      {"Bitte beachten Sie, dass sich unsere Bankverbindung ge\u00E4ndert hat.", "bank_change",
       "de"},
      {"Nos coordonn\u00E9es bancaires ont chang\u00E9.", "bank_change", "fr"},
      {"Nuestros datos bancarios han cambiado.", "bank_change", "es"},
      {"Onze bankgegevens zijn gewijzigd.", "bank_change", "nl"},
      {"Le nostre coordinate bancarie sono cambiate.", "bank_change", "it"},
      {"Os nossos dados banc\u00E1rios foram alterados.", "bank_change", "pt"},
      {"Nasz numer rachunku bankowego uleg\u0142 zmianie.", "bank_change", "pl"},
      {"\u5F0A\u793E\u306E\u632F\u8FBC\u5148\u53E3\u5EA7\u304C\u5909\u66F4\u3068\u306A\u308A\u307E"
       "\u3057\u305F\u3002",
       "bank_change", "ja"},
      {"Pouvez-vous effectuer un virement aujourd'hui ? C'est confidentiel.", "wire_secrecy", "fr"},
      {"Czy mo\u017Ce Pan dzisiaj wykona\u0107 przelew? Sprawa jest poufna.", "wire_secrecy", "pl"},
      // Short wires, new payment keys and statements that name the new account.
      {"Ik heb vandaag een spoedbetaling nodig. Bespreek dit met niemand.", "wire_secrecy", "nl"},
      {"Mi serve un bonifico urgente oggi, resti tra noi.", "wire_secrecy", "it"},
      {"\u672C\u65E5\u4E2D\u306B\u6D77\u5916\u9001\u91D1\u3057\u3066\u3044\u305F\u3060"
       "\u304F\u5FC5\u8981\u304C\u3042\u308A\u307E\u3059\u3002",
       "wire_secrecy", "ja"},
      {"\u7D66\u6599\u306E\u632F\u8FBC\u53E3\u5EA7\u3092\u304B\u3048\u305F\u3044\u3067"
       "\u3059\u3002",
       "payroll", "ja"},
      {"A nossa chave PIX foi alterada.", "bank_change", "pt"},
      {"Please note our ACH details were updated in November.", "bank_change", "en"},
      // Words without an instruction.
      {"Can you process a wire transfer for the supplier?", std::nullopt, ""},  // no urgency
      {"We raffle three $50 gift cards at the party.", std::nullopt, ""},
      {"Our new account manager starts Monday.", std::nullopt, ""},
      {"Our IBAN field has a new format check.", std::nullopt, ""},
      {"Lunch on Friday at noon?", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = intent_matches("", util::seen_form(c.text));
    if (!c.shape) {
      EXPECT_TRUE(found.empty()) << found.front().shape << " " << found.front().match.words;
      continue;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().shape, *c.shape);
    EXPECT_EQ(found.front().language, c.language);
  }
}

// A notice that warns of forged mail in the sender's name, or that says how changes of bank
// details are handled, speaks about such requests without making one; a request in a sentence of
// its own beside it, or the fraudster's own "the old account is closed", still warns.
TEST(IntentMatches, NoticesAboutRequestsAreNoRequests) {
  struct Case {
    std::string text;
    bool warns;
  };
  const Case cases[] = {
      {"Customers have received fraudulent emails saying that our bank details have changed.",
       false},
      {"Emails purporting to come from us say our bank details have changed.", false},
      {"Gef\u00E4lschte E-Mails, die angeblich von uns stammen, nennen eine neue Bankverbindung.",
       false},
      {"Hemos detectado correos fraudulentos que indican una nueva cuenta bancaria.", false},
      {"Circolano email false a nostro nome che comunicano un nuovo IBAN.", false},
      {"\u5F0A\u793E\u3092\u88C5\u3063\u305F\u632F\u8FBC\u5148\u5909\u66F4\u30E1\u30FC"
       "\u30EB\u306B\u3054\u6CE8\u610F\u304F\u3060\u3055\u3044\u3002",
       false},
      {"\u00C4nderungen von Lieferanten-Bankverbindungen werden nur nach telefonischem "
       "R\u00FCckruf "
       "\u00FCbernommen.",
       false},
      {"Cualquier cambio de cuenta bancaria se verifica siempre por tel\u00E9fono.", false},
      {"Atualize o m\u00E9todo de pagamento na sua conta para continuar.", false},
      // Requests.
      {"Our old account with Lloyds is closed. Our bank details have changed, please pay into "
       "the new account below.",
       true},
      {"Beware of fraudulent emails. Our bank details have changed: use the new IBAN below.", true},
      {"Our bank details have changed and you can confirm this by phone.", true},
      {"Efetue o pagamento na nossa nova conta banc\u00E1ria.", true},
      {"Gef\u00E4lschte E-Mails sind im Umlauf. Unsere Bankverbindung hat sich ge\u00E4ndert.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = intent_matches("", util::seen_form(c.text));
    EXPECT_EQ(!found.empty(), c.warns) << (found.empty() ? "" : found.front().match.words);
  }
}

// Writers type accents or leave them out, and each language bends its verbs and nouns: the
// phrases match every such form, and what the "why" quotes is the message's own text, accents
// and all, even where folding changed the length of a letter ("ß" reads "ss").
TEST(IntentMatches, AccentsAndWordFormsMatchAndTheQuoteIsTheOriginal) {
  struct Case {
    std::string text;
    std::string shape;
    std::string language;
    std::string words;  // what the match quotes
  };
  const Case cases[] = {
      {"Bitte aendern Sie unsere Bankverbindung, sie hat sich geaendert.", "bank_change", "de", ""},
      {"Gro\u00DFe Bitte: unsere Bankverbindung wurde ge\u00E4ndert.", "bank_change", "de",
       "unsere Bankverbindung wurde ge\u00E4ndert"},
      {"Zmienili\u015Bmy bank. Prosimy zaktualizowa\u0107 nasz rachunek.", "bank_change", "pl",
       "Zmienili\u015Bmy bank"},
      {"Zmienilismy bank. Prosimy zaktualizowac nasz rachunek.", "bank_change", "pl", ""},
      {"Prosimy zaktualizuj\u0105 dane bankowe: nasze konto zmieni\u0142o si\u0119.", "bank_change",
       "pl", ""},
      {"Les rogamos que actualicen nuestra cuenta bancaria, hemos cambiado de banco.",
       "bank_change", "es", ""},
      {"Necesito que adquieras tarjetas de regalo y me mandes los c\u00F3digos.", "gift_cards",
       "es", ""},
      {"Necesito que adquieras tarjetas de regalo y me mandes los codigos.", "gift_cards", "es",
       ""},
      {"Nos coordonnees bancaires ont change.", "bank_change", "fr", ""},
      {"Os nossos dados bancarios foram alterados.", "bank_change", "pt", ""},
      {"Wij hebben onze bank gewisseld, de bankgegevens zijn gewijzigd.", "bank_change", "nl", ""},
      {"Abbiamo sostituito la banca: le nostre coordinate bancarie sono variate.", "bank_change",
       "it", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = intent_matches("", util::seen_form(c.text));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().shape, c.shape);
    EXPECT_EQ(found.front().language, c.language);
    if (!c.words.empty()) {
      EXPECT_EQ(found.front().match.words, c.words);
    }
    // The quote is always a stretch of the text itself.
    EXPECT_NE(util::seen_form(c.text).find(found.front().match.words), std::string::npos);
  }
}

// A sentence that says nothing changes, or warns not to pay elsewhere, is no instruction; a
// request in another sentence beside it still is (fraudsters say both). Single payment words
// in a sentence about one's own card, order or subscription are account upkeep.
TEST(PaymentSignals, ReassuranceAndAccountUpkeepAloneDoNotWarn) {
  struct Case {
    const char* name;
    std::string text;
    bool warns;
  };
  const Case cases[] = {
      {"en not changed", "Our bank details have NOT changed.", false},
      {"en do not pay elsewhere", "Please do not send money to any other account.", false},
      {"en nothing changes", "Our bank details: nothing changes for you.", false},
      {"en never ask", "We will never ask you to change our bank details by email.", false},
      {"de nicht ge\u00E4ndert", "Unsere Bankverbindung hat sich nicht ge\u00E4ndert.", false},
      {"de unver\u00E4ndert", "Unsere Bankverbindung bleibt unver\u00E4ndert.", false},
      {"fr n'ont pas chang\u00E9", "Nos coordonn\u00E9es bancaires n'ont pas chang\u00E9.", false},
      {"es no han cambiado", "Nuestros datos bancarios no han cambiado.", false},
      {"it non sono cambiate", "Le nostre coordinate bancarie non sono cambiate.", false},
      {"pt n\u00E3o foram alterados", "Os nossos dados banc\u00E1rios n\u00E3o foram alterados.",
       false},
      {"nl niet gewijzigd", "Onze bankgegevens zijn niet gewijzigd.", false},
      {"pl nie uleg\u0142 zmianie", "Nasz numer rachunku bankowego nie uleg\u0142 zmianie.", false},
      {"ja no change",
       "\u632F\u8FBC\u5148\u53E3\u5EA7\u306E\u5909\u66F4\u306F\u3042\u308A\u307E"
       "\u305B\u3093\u3002",
       false},
      {"en reassurance, then the request",
       "Nothing else changes for you. Our bank details have changed: pay to the new account.",
       true},
      {"de reassurance, then the request",
       "Der Betrag bleibt unver\u00E4ndert. Unsere Bankverbindung hat sich ge\u00E4ndert.", true},
      {"ja reassurance, then the request",
       "\u8ACB\u6C42\u984D\u306B\u5909\u66F4\u306F\u3042\u308A\u307E\u305B\u3093\u3002\u632F"
       "\u8FBC\u5148\u53E3\u5EA7\u304C\u5909\u66F4\u3068\u306A\u308A\u307E\u3057\u305F\u3002",
       true},
      {"en reassurance and request in one sentence",
       "Our bank details have not changed, but please pay into the following new account: "
       "DE89 3704 0044.",
       true},
      {"de reassurance and request in one sentence",
       "Der Betrag hat sich nicht ge\u00E4ndert, bitte \u00FCberweisen Sie ihn aber k\u00FCnftig "
       "auf das folgende Konto.",
       true},
      {"en the old account is no longer used", "Our old account is no longer in use.", true},
      {"en a shop's future orders", "Update the payment details for future orders in your profile.",
       false},
      {"en a card on file", "Your card on file expires soon, so update the payment on file.",
       false},
      {"de Kreditkarte l\u00E4uft ab",
       "Ihre Kreditkarte l\u00E4uft ab, bitte aktualisieren Sie die Zahlungsmethode.", false},
      {"en a word without upkeep still warns", "Please update the payment to our account.", true},
      {"en the reader's own new account", "Welcome! Your new account is ready.", false},
      {"en our new account still warns", "Welcome! Our new account is below.", true},
      {"it a payment made, not asked for",
       "Il pagamento della fattura 44 \u00E8 stato eseguito oggi.", false},
      {"it the same asked for", "Puoi eseguire oggi il pagamento? \u00C8 riservato.", true},
      {"ja an account-opening offer",
       "\u65B0\u3057\u3044\u53E3\u5EA7\u958B\u8A2D\u306E\u3054\u6848\u5185", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = payment_signals("", util::seen_form(c.text), MailKind::person);
    EXPECT_EQ(!found.empty(), c.warns) << (found.empty() ? "" : found.front().words);
  }
}

// Headers are the sender's to write: they quiet the single words, never an instruction. The
// single words still warn in mail a person wrote, as before.
TEST(PaymentSignals, ListHeadersQuietWordsButNotInstructions) {
  struct Case {
    const char* name;
    std::string text;
    MailKind kind;
    bool warns;
  };
  const Case cases[] = {
      {"a word in a person's mail", "Our IBAN is below.", MailKind::person, true},
      {"the same word in list mail", "Our IBAN is below.", MailKind::list, false},
      {"the same word in a notice", "Our IBAN is below.", MailKind::automated, false},
      {"an instruction in list mail", "Our bank details have changed.", MailKind::list, true},
      {"an instruction in a notice", "Please pay into the new account below.", MailKind::automated,
       true},
      {"a loose form in a person's mail", "Please note the new IBAN: DE89 3704.", MailKind::person,
       true},
      {"the loose form in list mail", "Please note the new IBAN: DE89 3704.", MailKind::list,
       false},
      {"gift cards alone, a person", "You won a gift card!", MailKind::person, false},
      {"a shop's card notice", "Please update your payment method.", MailKind::person, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!payment_signals("", c.text, c.kind).empty(), c.warns);
  }
  // What a list header does to a whole message: the instruction still warns.
  const std::string raw =
      message("Subject: news\r\nList-Id: <x.lists.example>\r\n", "Our bank details have changed.");
  EXPECT_TRUE(explain_alert(Json::object(), read_mail_text(raw)).has_value());
  const std::string words = message("Subject: news\r\nList-Id: <x.lists.example>\r\n",
                                    "The IBAN and SWIFT fields of the API.");
  EXPECT_FALSE(explain_alert(Json::object(), read_mail_text(words)).has_value());
}

// The labelled set (tests/data/signal): each message judged as the watch judges it unsealed.
// Holds the rules to the figures they reach: on the part they were tuned on, every language at
// 90 % or more and no more than 3 % false alarms; on the held-out part, 90 % in all.
// scripts/signal prints the detail.
TEST(LabelledSet, RecallByLanguageAndFalseAlarms) {
  const std::string root = std::string(ORVANE_SOURCE_DIR) + "/tests/data/signal/";
  std::istringstream labels(util::read_file(root + "labels.tsv"));
  std::map<std::string, std::pair<int, int>> by_language;  // caught, total
  int tuned_alarms = 0;
  int tuned_ordinary = 0;
  int held_caught = 0;
  int held_fraud = 0;
  int rows = 0;
  // OCR's time limit is for a user's pass; here it may take what a slow machine needs.
  util::AttachmentBudget unhurried;
  unhurried.ocr_milliseconds = 10 * 60 * 1000;
  std::string line;
  std::getline(labels, line);  // the column names
  while (std::getline(labels, line)) {
    std::vector<std::string> field;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) field.push_back(cell);
    ASSERT_EQ(field.size(), 6u) << line;  // id, split, label, shape, language, format
    // The fresh parts are measured by scripts/signal alone: a test that must pass on them would
    // invite tuning to them.
    if (field[1].starts_with("fresh")) continue;
    ++rows;
    const std::string raw = util::read_file(root + "mail/" + field[0] + ".eml");
    const bool warns = explain_alert(Json::object(), read_mail_text(raw, PREVIEW_LIMIT, unhurried),
                                     {}, "no_listing_for_this_address", reply_paths_elsewhere(raw))
                           .has_value();
    if (field[2] == "fraud" && field[1] == "tune") {
      auto& [caught, total] = by_language[field[4]];
      caught += warns ? 1 : 0;
      ++total;
    } else if (field[2] == "fraud" && field[1] == "held") {
      held_caught += warns ? 1 : 0;
      ++held_fraud;
    } else if (field[3] != "genuine_invoice" && field[1] == "tune") {
      ++tuned_ordinary;
      tuned_alarms += warns ? 1 : 0;
    }
  }
  EXPECT_GE(rows, 300);
  EXPECT_EQ(by_language.size(), 9u);
  for (const auto& [language, counts] : by_language) {
    SCOPED_TRACE(language);
    EXPECT_GE(counts.first * 10, counts.second * 9);
  }
  EXPECT_LE(tuned_alarms * 100, tuned_ordinary * 3);
  // The held-out part, never tuned on, as a whole.
  EXPECT_GE(held_caught * 10, held_fraud * 9);
}

}  // namespace
}  // namespace orvane::agent
