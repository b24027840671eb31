/*
 * Finds requests to send money or pay data elsewhere, in nine languages, by running tables of
 * regular expressions over the subject and body joined with a line break. Pattern text from
 * english(), worded() and japanese() is folded and compiled once in phrases(); each_intent() runs
 * it over equally folded text and drops hits whose surroundings reassure or merely describe such
 * requests. intent_matches() and payment_signals() map the surviving offsets back to the original
 * text for excerpts, and payment_signals() then adds single payment words for personal mail.
 * Pattern and text must pass through the same folding, and a folded offset must never index the
 * original.
 */
#include "agent/rules/intent.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "agent/rules/phrase_screen.hpp"
#include "agent/util/regex.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// Either order of two phrases, at most `gap` characters apart.
std::string near(const std::string& a, const std::string& b, int gap) {
  // The gap is greedy, so a match reaches to the farthest second phrase within `gap` characters.
  // The patterns are compiled with DOTALL, so it crosses line breaks too, including the one
  // between subject and body.
  const std::string between = ".{0," + std::to_string(gap) + "}";
  // Both arguments are grouped, so a caller may pass bare alternatives such as "a|b". The result
  // itself has a bar at its top level: join it to other patterns with "|" only, because anything
  // concatenated directly would attach to just one of the two orders.
  return "(?:" + a + ")" + between + "(?:" + b + ")|(?:" + b + ")" + between + "(?:" + a + ")";
}

// The group keeps both word boundaries on all the alternatives; without it they would bind to the
// first and the last one only. An alternative that should also accept endings has to say so itself
// with \w*, as "chang\w*" does for "changing".
std::string word(const std::string& alternatives) { return "\\b(?:" + alternatives + ")\\b"; }

// One shape in one language: the first pattern is the match shown; every further one must be
// found somewhere in the same text too (the secrecy beside a wire request, the codes beside
// the gift cards).
struct Phrase {
  // The kind of request, such as "pay_to". It is no unique key: a language may have several rows
  // of one shape, as bank_change does, and each row can report its own match.
  const char* shape;
  // Like `shape`, this points at a string literal, so it stays valid after the Vocabulary it was
  // copied from is gone.
  const char* language;
  // Holds at least one pattern, because each_intent() takes the front one without testing. The
  // order matters: the front pattern supplies the span and is checked for reassurances, while the
  // others need only occur somewhere.
  std::vector<std::string> all_of;
  // Counted only in mail a person wrote: the looser forms ("new IBAN", "change of bank
  // account") that software mailing lists and notices use about their own features.
  bool person_only = false;
};

// Up to two words between a possessive and what it owns ("our new bank details").
const std::string kUpTo2 = "(?:\\w+\\s+){0,2}?";

// Not the reader's own: "pay into your account" is a shop's or a bank's notice about the reader's
// account, never a new account of the sender's.
const std::string kNotYours =
    "(?!(?:your|ihre?[nms]?|deine?[nms]?|votre|vos|ton|ta|tes|tu|tus|uw|je|jouw|tuo|tua|sua|seu|"
    "teu|tw[oó]j\\w*)\\b)";

// Bank details named as such, not as the modifier of another thing: "the new IBAN check", "our
// new account manager", "die neue IBAN-Prüfung" are about software and people.
const std::string kModified =
    "-\\w|\\s+(?:check|validat\\w*|fields?|format|types?|columns?|schema|import\\w*|lookups?|"
    "parser|module|api|manager|executive|team|settings|password|page|dashboard|holder|owner|rep|"
    "representative|prüfung|validierung|feld)\\b";

// The lookahead tests what follows without adding it to the match. "new IBAN" followed by a full
// stop matches and ends at "IBAN", while "new IBAN check" is refused because a space and "check"
// come next.
std::string thing(const std::string& alternatives) {
  return word(alternatives) + "(?!" + kModified + ")";
}

// Whether text[at..] goes on as the modified thing ("... manager", "-Prüfung").
bool modifies_another_word(const std::string& text, std::size_t at) {
  // Compiled from the unfolded words because payment_signals() asks about the original text. The
  // same words reach the phrases through thing(), where they are folded along with the rest of the
  // pattern.
  static const util::Regex modified(kModified, PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF,
                                    "modified-word pattern");
  auto data = modified.new_match_data();
  // ANCHORED makes the match start exactly at `at`; without it a "manager" anywhere later in the
  // mail would count. A negative result covers no match and a matcher error alike, and both mean
  // the word stands for itself.
  return modified.match(text, at, PCRE2_ANCHORED, data.get()) >= 0;
}

// English has hand-written patterns instead of a Vocabulary row, but uses the same shape names as
// worded(). The table is built anew on each call; phrases() calls it once and keeps the compiled
// form.
std::vector<Phrase> english() {
  // Names that mean bank details by themselves. The looser alternatives that start from a plain
  // "new" or "please update" use this list, so "new remittance details" counts there while "a new
  // account", which may be a login, does not.
  const std::string strict =
      "bank(?:ing)?\\s+(?:details|account|information|info|coordinates|data)|account\\s+"
      "(?:details|number|information|info)|remittance\\s+(?:details|information|info|address|"
      "account|instructions)|payment\\s+(?:details|information|info|instructions|account)|"
      "iban|routing(?:\\s+and\\s+account)?\\s+numbers?|(?:wire|wiring|ach)\\s+(?:details|"
      "instructions|information|info)|"
      "beneficiary(?:\\s+(?:details|account))?";
  // Adds the bare words "bank" and "account". They are used where something else in the pattern
  // ties them to the sender or to a payment, such as "our ... new" before them or "future
  // payments" ahead of them.
  const std::string target = strict + "|banks?|account";
  // "Our bank account has changed" matches the second half of the first row: "our", the thing,
  // then a verb of change within 60 characters. "Please pay into our new account" matches pay_to.
  // "Can you wire the funds" is not enough for wire_secrecy, whose second pattern also needs a
  // word like "today" or "confidential"; likewise "buy gift cards" waits for "codes" or a similar
  // word.
  return {
      {"bank_change",
       "en",
       {word("our|my|the\\s+company['\u2019]s") + ".{0,25}" +
        word("new|updated|changed|different|revised|corrected|alternate") + ".{0,25}" +
        thing(target) + "|" + word("our|my") + "\\s+" + kUpTo2 + thing(strict + "|bank|account") +
        ".{0,60}" +
        word("(?:has|have)\\s+(?:now\\s+)?(?:been\\s+)?(?:changed|updated|moved|"
             "replaced|switched)|changed|moved|switched|is\\s+no\\s+longer|"
             "are\\s+no\\s+longer|(?:will\\s+)?change")}},
      {"bank_change",
       "en",
       {word("moved|switched|changed|transferred|migrated") + "\\s+(?:(?:over|all)\\s+)?to\\s+" +
        word("a\\s+new|a\\s+different|another|new") + "\\s+(?:\\w+\\s+)?" +
        word("bank|bank\\s+account|banking\\s+(?:partner|provider)") + "|" + word("we|i") +
        "\\s+(?:have\\s+|['\u2019]ve\\s+)?" + word("changed|switched|moved|updated") + ".{0,30}" +
        thing(target) + "|" + word("new") + "\\s+" + kUpTo2 + thing(strict) + "|" +
        word("please|kindly") + ".{0,30}" + word("update|change|amend|replace|modify|note|use") +
        ".{0,40}" + word("our|my|the|its") + ".{0,20}" + thing(strict)},
       true},
      {"pay_to",
       "en",
       {word("pay|paying|send|remit|remitting|transfer|wire|direct|make|route|deposit|process") +
        ".{0,50}" + word("to|into|in") + "\\s+" + word("our|the|this|my") + "\\s+" + kUpTo2 +
        word("new|updated|following|below|attached|different|alternate|alternative") + "\\s+" +
        kUpTo2 + word("account|iban|bank|details") + "|" +
        word("(?:all\\s+)?(?:future|upcoming|outstanding|pending|open)\\s+"
             "(?:payments?|invoices?|remittances?)") +
        ".{0,60}" + word(target)}},
      {"payroll",
       "en",
       {near(word("chang\\w*|updat\\w*|switch\\w*|new|redirect\\w*|replac\\w*|different"),
             word("direct\\s+deposit|payroll\\s+(?:account|details|information|info|deposit)|"
                  "salary\\s+(?:account|deposit|payment)|pay\\s*check|wages?\\s+account"),
             50) +
        "|" +
        near(word("direct\\s+deposit|payroll|pay\\s*checks?|salary|wages"),
             word("new|different|another") + "\\s+(?:\\w+\\s+)?" + word("bank|account"), 80)}},
      {"wire_secrecy",
       "en",
       {word("need\\s+you\\s+to|can\\s+you|could\\s+you|please|kindly|i\\s+want\\s+you\\s+to|"
             "are\\s+you\\s+able\\s+to|i\\s+need") +
            ".{0,60}" + word("wire|transfer|process|make|send|arrange|initiate|release") +
            ".{0,60}" + word("wire|transfer|payment|funds|money") + "|" + word("wire|transfer") +
            "\\s+(?:of\\s+)?(?:\\$|\u20ac|\u00a3|usd|eur|gbp)\\s?\\d",
        word("urgent\\w*|today|asap|right\\s+away|immediately|before\\s+noon|end\\s+of\\s+"
             "(?:the\\s+)?day|confidential\\w*|discreet\\w*|discretion|between\\s+us|keep\\s+"
             "(?:this|it)\\s+(?:quiet|private|to\\s+yourself|confidential|between\\s+us)|"
             "(?:don['\u2019]?t|do\\s+not)\\s+(?:tell|mention|discuss|share|call)|secret\\w*|"
             "quick\\s+favou?r|in\\s+a\\s+meeting")}},
      {"gift_cards",
       "en",
       {near(word("buy|buying|purchase|purchasing|get|pick\\s+up|grab|order"),
             word("gift\\s*cards?|(?:itunes|apple|google\\s+play|steam|amazon|visa)\\s+"
                  "(?:gift\\s+)?cards?"),
             60),
        word("codes?|scratch\\w*|(?:photo|picture|pic|image)s?\\s+of|back\\s+of\\s+(?:the|each)"
             "\\s+cards?|card\\s+numbers?|pins?")}},
      {"tax_forms",
       "en",
       {near(word("send|need|forward|email|e-mail|provide|compile|share|scan|get\\s+me"),
             word("w-?2s?|w-?2\\s+forms?|employee\\s+tax\\s+forms?|wage\\s+statements?"), 60) +
        "|" +
        near(word("w-?2s?|tax\\s+forms?|wage\\s+statements?|payroll\\s+(?:summary|records?|"
                  "report)"),
             word("(?:all|every|each)\\s+(?:\\w+\\s+)?(?:employees?|staff|workers)"), 60)}},
  };
}

// The shapes of a language written with words: `target` names bank details (`strict`: never
// a bare "account" or "bank", which also mean a login or a building).
struct Vocabulary {
  // The rows of vocabularies() fill these members by position, and all members after this one are
  // strings, so two swapped entries still compile and quietly build wrong patterns. Adding, moving
  // or removing a member means changing every row in step.
  const char* language;
  // Entries here must be clear on their own, because worded() lets a bare "new" in front of them
  // count as a change of bank details.
  std::string strict;       // bank details, unambiguous
  std::string loose;        // also the plain word for account or bank
  std::string own;          // our, my
  std::string changed;      // changed, new, updated (after what changed)
  std::string new_word;     // new (before what is new)
  std::string change_noun;  // change of, update of (before what changed)
  std::string we_changed;   // we have changed
  // The verb the reader is asked to carry out. It counts when `own` or `new_word` follows within
  // 40 characters and bank details within another 20.
  std::string please_change;
  std::string pay;       // pay, transfer, remit
  std::string pay_into;  // to, into, on (before the account)
  std::string from_now;  // from now on, future payments
  // Pay words. The payroll shape wants one of them within 60 characters of `changed` or
  // `new_word`, in either order, and asks for no mention of a bank account.
  std::string salary;
  // Words that ask for something, such as "bitte" or "veuillez", together with verbs of carrying
  // it out. They are common in ordinary mail, so they count only within 60 characters of `wire`.
  std::string wire_request;
  std::string wire;
  // Urgency as well as secrecy. This is the second pattern of wire_secrecy, so it may stand
  // anywhere in the text, far from the transfer it belongs to.
  std::string secrecy;
  std::string buy;
  std::string gift_cards;
  // The second pattern of gift_cards: a purchase of cards gives no match unless a code, a photo or
  // scratching is also mentioned somewhere in the text.
  std::string codes;
  std::string tax_forms;
  // Mixes whose forms are wanted (all, employees, staff) with verbs of sending. Either kind within
  // 80 characters of `tax_forms` completes the shape, in either order.
  std::string tax_who;
};

// Turns one language's word lists into seven phrases, two of them for bank_change. A change to a
// pattern here affects all the languages of vocabularies() at once, while English and Japanese
// must be changed in their own functions.
std::vector<Phrase> worded(const Vocabulary& v) {
  const std::string target = v.strict + "|" + v.loose;
  // Two sentence orders, both tied to the sender by a possessive. "Unsere Bankverbindung hat sich
  // geändert" takes the first: own, thing, then a word of change within 60 characters. "Unsere
  // neue Bankverbindung" takes the second, with the word of change in between. Because of the
  // possessive this phrase counts in every kind of mail.
  const std::string bank = word(v.own) + "\\s+" + kUpTo2 + thing(target) + ".{0,60}" +
                           word(v.changed) + "|" + word(v.own) + "\\s+" + word(v.changed) + "\\s+" +
                           kUpTo2 + thing(target);
  // Four forms without a required "our", hence limited to personal mail below. After a bare "new"
  // only `strict` is accepted, since "neues Konto" may be a customer login; the other three accept
  // the plain words too. "Änderung der Bankverbindung" takes the second form, with "der" as one of
  // the two words kUpTo2 allows.
  const std::string loose = word(v.new_word) + "\\s+" + kUpTo2 + thing(v.strict) + "|" +
                            word(v.change_noun) + "\\s+" + kUpTo2 + thing(target) + "|" +
                            word(v.we_changed) + ".{0,30}" + thing(target) + "|" +
                            word(v.please_change) + ".{0,40}" + word(v.own + "|" + v.new_word) +
                            ".{0,20}" + thing(target);
  // In pay_to the kNotYours test must stand straight after the preposition, ahead of the optional
  // words. "Überweisen Sie auf das folgende Konto" passes it and matches, while "auf Ihr Konto"
  // fails at "Ihr". Placed after kUpTo2, the possessive could be swallowed as one of the skipped
  // words.
  return {
      {"bank_change", v.language, {bank}},
      {"bank_change", v.language, {loose}, true},
      {"pay_to",
       v.language,
       {word(v.pay) + ".{0,60}" + word(v.pay_into) + "\\s+" + kNotYours + kUpTo2 + word(target) +
        "|" + word(v.from_now) + ".{0,60}" + word(target)}},
      {"payroll", v.language, {near(word(v.salary), word(v.changed + "|" + v.new_word), 60)}},
      {"wire_secrecy", v.language, {near(word(v.wire_request), word(v.wire), 60), word(v.secrecy)}},
      {"gift_cards", v.language, {near(word(v.buy), word(v.gift_cards), 60), word(v.codes)}},
      {"tax_forms", v.language, {near(word(v.tax_forms), word(v.tax_who), 80)}},
  };
}

// One row for each of the seven languages that share the shapes of worded(). Each entry is a regex
// fragment of alternatives that is later wrapped in a group, so it must not begin or end with a
// bar or hold a doubled one: the empty alternative would match at any word edge and make the
// phrase fire on ordinary text.
std::vector<Vocabulary> vocabularies() {
  // Entries of several words write the gap between them as \s+, so a phrase broken over two lines
  // still matches. Accented letters may be written plainly, because phrases() folds the finished
  // pattern just as the text is folded.
  return {
      {"de",
       "bankverbindung\\w*|bankdaten|kontoverbindung\\w*|kontodaten|kontonummer\\w*|iban|"
       "bankkont\\w*|zahlungsdaten|zahlungsinformation\\w*|bankinformation\\w*|bankangaben|"
       "kontoangaben|zahlungsempfänger\\w*",
       "konto|kontos|konten|bank|banken|hausbank|kreditinstitut",
       "unser\\w*|mein\\w*",
       "neu\\w*|geändert\\w*|gewechselt|umgestellt|aktualisiert|ändern|ändert|ersetzt|geaendert|"
       "verlegt|angepasst",
       "neue?[nrsm]?",
       "änderung\\w*|wechsel|umstellung\\w*|aktualisierung\\w*|kontowechsel|bankwechsel",
       "wir\\s+haben\\s+(?:\\w+\\s+){0,3}?(?:geändert|gewechselt|umgestellt|aktualisiert)|wir\\s+"
       "(?:wechseln|ändern)",
       "ändern|aktualisieren|hinterlegen|ersetzen|anpassen|vermerken|notieren|berücksichtigen|"
       "speichern|eintragen|übernehmen",
       "überweis\\w*|zahl\\w*|begleich\\w*|bezahl\\w*",
       "auf|an",
       "künftig\\w*|zukünftig\\w*|ab\\s+sofort|ab\\s+jetzt|ab\\s+heute|von\\s+nun\\s+an|"
       "nächsten?\\s+zahlung\\w*",
       "gehalt\\w*|lohn\\w*|gehaltskonto|lohnkonto|gehaltszahlung\\w*|bezüge",
       "bitte|können\\s+sie|könnten\\s+sie|kannst\\s+du|ich\\s+brauche|brauche\\s+ich|"
       "veranlassen|veranlasse|tätigen|durchführen|ausführen",
       "überweis\\w*|auslandsüberweisung\\w*|zahlung\\w*|transaktion\\w*",
       "dringend\\w*|eilig\\w*|heute|sofort\\w*|umgehend\\w*|vertraulich\\w*|diskret\\w*|"
       "niemandem|unter\\s+uns|stillschweigen|geheim\\w*",
       "kauf\\w*|besorg\\w*|erwerb\\w*|hol\\w*",
       "gutscheinkarten?|geschenkkarten?|gutscheine?|gift\\s*cards?|guthabenkarten?|itunes\\w*|"
       "(?:apple|amazon|steam|psn|playstation)[\\s-]?(?:karten?|gutscheine?|guthaben\\w*)|"
       "google[\\s-]play\\w*|paysafecard\\w*",
       "codes?|rubbel\\w*|fotos?|bilder?",
       "lohnsteuerbescheinigung\\w*|lohnabrechnung\\w*|gehaltsabrechnung\\w*|"
       "steuerbescheinigung\\w*|w-?2",
       "alle\\w*|sämtliche\\w*|mitarbeiter(?:n|innen|in)?|belegschaft|senden|schicken|zusenden|"
       "übermitteln"},
      {"fr",
       "coordonn[ée]es\\s+bancaires|rib|iban|compte\\s+bancaire|num[ée]ro\\s+de\\s+compte|"
       "relev[ée]\\s+d['\u2019]identit[ée]\\s+bancaire|domiciliation\\s+bancaire|"
       "r[ée]f[ée]rences\\s+bancaires|informations\\s+bancaires",
       "compte|banque",
       "notre|nos|mon|mes|ma",
       "chang\\w*|modifi\\w*|nouve\\w*|mis\\w*\\s+[àa]\\s+jour|actualis\\w*|remplac\\w*",
       "nouve(?:au|l|lle)s?",
       "changement\\s+de|modification\\s+de|mise\\s+[àa]\\s+jour\\s+de",
       "nous\\s+avons\\s+(?:\\w+\\s+)?(?:chang[ée]|modifi[ée]|remplac[ée])|nous\\s+changeons",
       "modifier|modifiez|mettre\\s+[àa]\\s+jour|mettez\\s+[àa]\\s+jour|changer|changez|"
       "enregistrer|enregistrez|noter|notez|remplacer|remplacez|prendre\\s+en\\s+compte",
       "virement|paiements?|r[èe]glements?|vers\\w*|r[ée]gl\\w*|pay\\w*|effectu\\w*",
       "sur|vers|au|à|a",
       "d[ée]sormais|dor[ée]navant|[àa]\\s+l['\u2019]avenir|[àa]\\s+partir\\s+de\\s+maintenant|"
       "prochains\\s+(?:paiements|virements|r[èe]glements)|d[èe]s\\s+maintenant",
       "salaire|paie|r[ée]mun[ée]ration|virement\\s+de\\s+salaire",
       "pouvez-vous|pourriez-vous|merci\\s+de|veuillez|j['\u2019]ai\\s+besoin|effectuer|faire|"
       "proc[ée]der",
       "virements?|transferts?|paiements?",
       "urgent\\w*|aujourd['\u2019]hui|imm[ée]diatement|confidenti\\w*|discr[èe]t\\w*|"
       "discr[ée]tion|n['\u2019]en\\s+parlez|personne|secret\\w*|au\\s+plus\\s+vite",
       "ach[eè]t\\w*|achat\\w*|procur\\w*|prendre",
       "cartes?\\s+(?:cadeaux?|pr[ée]pay[ée]es?|apple|amazon|steam|psn)|itunes|google\\s+play|"
       "transcash|pcs|neosurf",
       "codes?|gratt\\w*|photos?",
       "(?:fiches?|bulletins?)\\s+de\\s+(?:paie|salaire)|attestations?\\s+fiscales?|"
       "d[ée]clarations?\\s+(?:fiscales?|de\\s+revenus)|w-?2",
       "tous|toutes|ensemble|employ[ée]s|salari[ée]s|personnel|envoy\\w*|transm\\w*"},
      {"es",
       "datos\\s+bancarios|cuenta\\s+bancaria|n[úu]mero\\s+de\\s+cuenta|iban|"
       "coordenadas\\s+bancarias|datos\\s+de\\s+pago|cuenta\\s+corriente",
       "cuenta|banco",
       "nuestr[oa]s?|mis?",
       "cambi\\w*|modific\\w*|modifiqu\\w*|actualiz\\w*|actualic\\w*|nuev\\w*|sustitu\\w*",
       "nuev[oa]s?",
       "cambio\\s+de|modificaci[óo]n\\s+de|actualizaci[óo]n\\s+de",
       "hemos\\s+(?:\\w+\\s+)?(?:cambiado|actualizado|modificado|sustituido)|cambiamos",
       "actualic\\w*|actualiz\\w*|modifiqu\\w*|modific\\w*|cambi\\w*|registr\\w*|tomen?\\s+nota|"
       "anot\\w*|sustitu\\w*",
       "transfer\\w*|pag\\w*|abon\\w*|ingres\\w*|deposit\\w*|realic\\w*|realiz\\w*|efectu\\w*",
       "a|en",
       "a\\s+partir\\s+de\\s+(?:ahora|hoy)|en\\s+adelante|desde\\s+ahora|futuros?\\s+pagos|"
       "pr[óo]ximos?\\s+pagos",
       "n[óo]mina|salario|sueldo|dep[óo]sito\\s+directo",
       "puede|puedes|podr[íi]as?|necesit\\w*|por\\s+favor|realic\\w*|realizar|hacer|hagas?|"
       "gestion[ae]\\w*|efect[úu]e|efect[úu]en|efectuar",
       "transferencias?|pagos?|giros?",
       "urgente\\w*|hoy|inmediat\\w*|confidencial\\w*|discreci[óo]n|discret\\w*|nadie|secreto|"
       "cuanto\\s+antes",
       "compr\\w*|adquir\\w*|adquier\\w*|consig\\w*|consegu\\w*",
       "tarjetas?\\s+(?:de\\s+)?(?:regalo|apple|amazon|steam|psn)|gift\\s*cards?|itunes|"
       "google\\s+play",
       "c[óo]digos?|rasc\\w*|fotos?",
       "certificados?\\s+de\\s+retenciones|formularios?\\s+fiscales|n[óo]minas|w-?2|"
       "modelo\\s+190",
       "todos|empleados|personal|env[íi]\\w*|mand\\w*"},
      {"nl",
       "bankgegevens|bankrekening\\w*|rekeningnummer\\w*|iban|betaalgegevens|"
       "rekeninggegevens",
       "bank|rekening",
       "ons|onze|mijn",
       "gewijzigd|veranderd|aangepast|bijgewerkt|nieuw\\w*|gewisseld|overgestapt|wijzig\\w*|"
       "vervangen|verhuisd",
       "nieuwe?",
       "wijziging\\s+van|aanpassing\\s+van|wijziging",
       "(?:wij|we)\\s+hebben\\s+(?:\\w+\\s+){0,3}?(?:gewijzigd|veranderd|aangepast|gewisseld)|"
       "(?:wij|we)\\s+zijn\\s+(?:\\w+\\s+)?overgestapt",
       "wijzig\\w*|pas\\s+\\w+\\s+aan|aanpassen|noteer\\w*|verwerk\\w*|bijwerken|werk\\s+\\w+\\s+"
       "bij|"
       "vervang\\w*",
       "overmak\\w*|betal\\w*|overschrijv\\w*|stort\\w*|maak\\w*|maken",
       "op|naar",
       "voortaan|vanaf\\s+nu|in\\s+het\\s+vervolg|toekomstige\\s+betalingen",
       "salaris\\w*|loon\\w*",
       "kun\\s+je|kunt\\s+u|wil\\s+je|wilt\\s+u|graag|zou\\s+je|zou\\s+u|regel\\w*|uitvoer\\w*|"
       "voer\\w*|nodig|moet|moeten|ik\\s+wil",
       "\\w*overboeking\\w*|overmaking|\\w*betaling\\w*|overmak\\w*|overschrijving",
       "dringend\\w*|vandaag|onmiddellijk|meteen|vertrouwelijk\\w*|discreet|discretie|niemand|"
       "geheim\\w*|spoed\\w*",
       "koop|kopen|koopt|aanschaf\\w*|haal\\w*|bestel\\w*",
       "cadeaukaart\\w*|cadeaubon\\w*|giftcards?|gift\\s+cards?|itunes|google\\s+play|"
       "(?:apple|amazon|steam|psn)[\\s-]?(?:kaart\\w*|tegoed\\w*)",
       "codes?|kras\\w*|foto\\w*",
       "jaaropgave\\w*|loonstro\\w*|salarisstro\\w*|w-?2",
       "alle|medewerkers|personeel|werknemers|stuur\\w*|mail\\w*|doorsturen"},
      {"it",
       "coordinate\\s+bancarie|conto\\s+corrente|iban|estremi\\s+bancari|dati\\s+bancari|"
       "numero\\s+di\\s+conto|dati\\s+di\\s+pagamento",
       "banca|conto",
       "nostr[oaie]|mi[oaie]",
       "cambiat\\w*|modificat\\w*|aggiornat\\w*|variat\\w*|nuov\\w*|sostituit\\w*",
       "nuov[oaie]",
       "variazione\\s+(?:delle?|del|dei|degli)|cambio\\s+(?:delle?|del|dei|degli)|"
       "modifica\\s+(?:delle?|del|dei|degli)|aggiornamento\\s+(?:delle?|del|dei|degli)",
       "abbiamo\\s+(?:\\w+\\s+)?(?:cambiato|modificato|aggiornato|sostituito)",
       "aggiorn\\w*|modific\\w*|cambi\\w*|registr\\w*|prend\\w*\\s+nota|annot\\w*|sostitu\\w*",
       "bonific\\w*|pagament\\w*|vers\\w*|pag\\w*|effettu\\w*|accredit\\w*",
       "sul|su|al|nel|sulla|alla|sullo",
       "d['\u2019]ora\\s+in\\s+poi|da\\s+ora|in\\s+futuro|futuri\\s+pagamenti",
       "stipendi\\w*|busta\\s+paga|retribuzion\\w*",
       "puoi|potrebbe|può|potresti|ho\\s+bisogno|mi\\s+serve|mi\\s+servirebbe|per\\s+favore|"
       "effettua|effettui|effettuare|"
       "disporre|disponga|fare|faccia|fai|esegui|eseguire|esegua",
       "bonific\\w*|pagament\\w*|trasferiment\\w*",
       "urgent\\w*|oggi|subito|immediatamente|riservat\\w*|confidenzial\\w*|discrezione|"
       "discret\\w*|nessuno|segret\\w*",
       "compr\\w*|acquist\\w*|prend\\w*",
       "carte?\\s+(?:regalo|apple|amazon|steam|psn)|buoni\\s+regalo|gift\\s*cards?|itunes|"
       "google\\s+play",
       "codic\\w*|gratt\\w*|foto\\w*",
       "certificazion\\w*\\s+unic\\w*|cud|cedolin\\w*|buste\\s+paga|w-?2",
       "tutti|dipendenti|personale|invia\\w*|mand\\w*"},
      {"pt",
       "dados\\s+banc[áa]rios|contas?\\s+banc[áa]rias?|n[úu]mero\\s+da\\s+conta|iban|nib|"
       "coordenadas\\s+banc[áa]rias|dados\\s+de\\s+pagamento|dados\\s+da\\s+conta|chaves?\\s+pix",
       "banco|conta",
       "noss[oa]s?|meus?|minhas?",
       "alterad\\w*|mudad\\w*|atualizad\\w*|actualizad\\w*|nov\\w*|modificad\\w*|substitu[íi]d\\w*",
       "nov[oa]s?",
       "altera[çc][ãa]o\\s+d[oa]s?|mudan[çc]a\\s+d[oa]s?|atualiza[çc][ãa]o\\s+d[oa]s?",
       "alteramos|mudamos|atualizamos|actualizamos|modificamos|trocamos",
       "atualiz\\w*|actualiz\\w*|alter\\w*|registr\\w*|anot\\w*|modifiqu\\w*|modific\\w*",
       "transfer\\w*|pag\\w*|deposit\\w*|efetu\\w*|efectu\\w*",
       "para|na|no|em",
       "a\\s+partir\\s+de\\s+agora|doravante|futuros\\s+pagamentos",
       "sal[áa]rio|ordenado|folha\\s+de\\s+pagamento|vencimento",
       "pode|poderia|preciso|por\\s+favor|fa[çc]a|fazer|efetue|efetuar|efectue|efectuar|realize|"
       "realizar",
       "transfer[êe]ncias?|pagamentos?|transferir",
       "urgente\\w*|hoje|imediat\\w*|confidencial\\w*|sigilo\\w*|discri[çc][ãa]o|discret\\w*|"
       "ningu[ée]m|segredo",
       "compr\\w*|adquir\\w*",
       "cart(?:[õo]es|[ãa]o)\\s+(?:de\\s+)?(?:presente|oferta|apple|amazon|steam|psn)|"
       "gift\\s*cards?|itunes|"
       "google\\s+play",
       "c[óo]digos?|rasp\\w*|fotos?",
       "informes?\\s+de\\s+rendimentos|declara[çc][õo]es\\s+de\\s+rendimentos|"
       "recibos\\s+de\\s+vencimento|holerites|w-?2",
       "todos|funcion[áa]rios|colaboradores|envi\\w*|mand\\w*"},
      {"pl",
       "dan\\w*\\s+bankow\\w*|rachun\\w*\\s+bankow\\w*|numer\\w*\\s+(?:rachunku|konta)|iban|"
       "dan\\w*\\s+do\\s+przelewu|kont\\w*\\s+bankow\\w*",
       "kont(?:o|a|em|u|ach|om|ami)?|rachun\\w*|bank(?:u|iem|i|ach|ów)?",
       "nasz\\w*|mój|moj\\w*",
       "zmieni\\w*|zmian\\w*|now\\w*|zaktualizow\\w*|aktualizow\\w*",
       "now\\w*",
       "zmian\\w*|aktualizacj\\w*",
       "zmieniliśmy|zmieniłem|zmieniłam|zmieniliśmy|przenieśliśmy|zmienił\\w*",
       "zaktualizuj\\w*|zaktualizow\\w*|zaktualizować|aktualizuj\\w*|zmień\\w*|zmienić|"
       "wprowadź\\w*|odnotuj\\w*|uwzględni\\w*",
       "przelew\\w*|wpła\\w*|płatnoś\\w*|zapła\\w*|przeka\\w*|przelać|przela\\w*|kieruj\\w*|"
       "kierowa\\w*",
       "na",
       "od\\s+teraz|od\\s+dziś|od\\s+dzisiaj|w\\s+przyszłości|kolejne\\s+(?:płatności|przelewy|"
       "wpłaty)|następne\\s+(?:płatności|przelewy|wpłaty)",
       "wynagrodzeni\\w*|pensj\\w*|wypłat\\w*",
       "czy\\s+mo[żz]e\\w*|prosz[ęe]|potrzebuj\\w*|zr[óo]b|zrobić|wykonaj\\w*|wykonać|wykona|"
       "zleć|zlecić|zleci",
       "przelew\\w*|płatnoś\\w*|transfer\\w*",
       "pilny|pilne|pilnie|pilna|poufn\\w*|dyskre\\w*|dzisiaj|dziś|natychmiast|nikomu|"
       "tajemnic\\w*",
       "kup\\w*|zakup\\w*|nabyć|nabąd\\w*|nabyw\\w*",
       "kart\\w*\\s+podarunkow\\w*|kart\\w*\\s+prezentow\\w*|kart\\w*\\s+(?:apple|amazon|steam|psn)"
       "|"
       "gift\\s*card\\w*|itunes|"
       "google\\s+play|paysafecard\\w*",
       "kod\\w*|zdrap\\w*|zdj[ęe]ci\\w*",
       "pit-?\\d+|pit\\w*|zaświadcze\\w*|pask\\w*\\s+płacow\\w*|list\\w*\\s+płac",
       "wszystki\\w*|pracownik\\w*|prześl\\w*|wyśl\\w*"},
  };
}

// Japanese runs its words together: no word boundaries.
std::vector<Phrase> japanese() {
  // Nouns for the account or place that money goes to. This is a bare alternation, so each use
  // below puts it in a group; without one, the text around it would attach to the first and last
  // noun only.
  const std::string account = "振込先|口座|送金先|支払先|お支払い先|入金先|銀行";
  // Gaps count characters, not bytes, so .{0,20} can span some 60 bytes of Japanese. The (?!開設)
  // after the account noun keeps "opening an account" from reading as a change of account. No row
  // is marked person_only, so these phrases also count in list and automated mail.
  return {
      {"bank_change",
       "ja",
       {"(?:" + account +
        ")(?!開設).{0,20}(?:変更|新しい|更新|切り替|移行|変わりまし|変わっ|変えまし)|(?:新しい|"
        "変更後の|新)"
        "(?:" +
        account + ")(?!開設)"}},
      {"pay_to",
       "ja",
       {"(?:振込|振り込|送金|お支払|入金).{0,30}(?:下記|以下|新しい|こちらの|変更後).{0,10}(?:口座|"
        "振込先)"}},
      {"payroll",
       "ja",
       {"(?:給与|給料|賃金).{0,30}(?:振込|口座).{0,20}(?:変更|新しい|変え|替え|かえ|切り替)"}},
      {"wire_secrecy",
       "ja",
       {"(?:送金|振込|振り込|支払い).{0,30}(?:お願い|してください|して下さい|手配|頂け|いただけ|"
        "いただく必要|して(?:ほしい|欲しい))",
        "至急|急ぎ|本日中|今日中|すぐに|内密|秘密|他言|誰にも|極秘"}},
      {"gift_cards",
       "ja",
       {near("ギフトカード|プリペイドカード|iTunes|アマゾンギフト|Amazonギフト|Google\\s*Play|"
             "グーグルプレイ|アップルギフト",
             "購入|買って|買い", 40),
        "コード|番号|写真|裏面"}},
      {"tax_forms",
       "ja",
       {"(?:源泉徴収票|給与明細|W-?2).{0,40}(?:全員|全従業員|全社員|送って|送付|提出|まとめて)"}},
  };
}

// The compiled form of one Phrase. It copies the names and owns its patterns, so nothing refers
// back to the table it was built from. The owning pointers make it movable but not copyable.
struct CompiledPhrase {
  std::string shape;
  std::string language;
  // In the order of Phrase::all_of and never empty; each_intent() relies on both.
  std::vector<std::unique_ptr<util::Regex>> all_of;
  bool person_only;
};

// Compiles all patterns on first use and keeps them for the life of the process; the
// initialisation of a local static is safe when several threads arrive together. The vector never
// changes afterwards, which each_intent() needs because it finds a phrase's screen flag by its
// position.
const std::vector<CompiledPhrase>& phrases() {
  static const std::vector<CompiledPhrase> compiled = [] {
    // Table order is result order: English first, then the rows of vocabularies(), then Japanese.
    // When payment_signals() reaches its limit, matches from later rows are the ones left out,
    // whatever their place in the mail.
    std::vector<Phrase> table = english();
    for (const Vocabulary& v : vocabularies()) {
      // The vector returned by worded() lives until this loop ends, so its phrases can be moved
      // out rather than copied.
      for (Phrase& p : worded(v)) table.push_back(std::move(p));
    }
    for (Phrase& p : japanese()) table.push_back(std::move(p));
    std::vector<CompiledPhrase> out;
    for (const Phrase& p : table) {
      // The list of patterns starts empty and is filled below; the names are copied into strings
      // here.
      CompiledPhrase c{p.shape, p.language, {}, p.person_only};
      for (const std::string& pattern : p.all_of) {
        // The whole pattern is folded, not just its words, so "geändert" in a table meets text
        // that lost its accents in the same way. A class such as [ée] then merely lists one letter
        // twice. Regex syntax is ASCII and has to come through the folding unchanged. The label,
        // for example "intent pattern pay_to/de", tells the many patterns apart.
        c.all_of.push_back(std::make_unique<util::Regex>(
            util::fold_marks(pattern).text, PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF,
            std::string("intent pattern ") + p.shape + "/" + p.language));
      }
      // A move is required here, since the unique_ptr members cannot be copied.
      out.push_back(std::move(c));
    }
    return out;
  }();
  return compiled;
}

// A regex over folded text (fold_marks), built from alternatives written with their accents.
std::unique_ptr<util::Regex> folded_regex(const std::vector<std::string>& alternatives,
                                          const char* name) {
  // An empty list would leave an empty pattern, which matches any text. Each caller uses its
  // pattern to rule sentences out, so that would silence everything it checks.
  std::string pattern;
  for (const std::string& alternative : alternatives) {
    if (!pattern.empty()) pattern += "|";
    pattern += "(?:" + alternative + ")";
  }
  // Text tested against this pattern must be folded too; an accented word in raw text would not
  // meet the folded alternatives.
  return std::make_unique<util::Regex>(util::fold_marks(pattern).text,
                                       PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF,
                                       name);
}

// What changes: the verbs of a change of bank details, in the languages above.
const std::string kChangeVerb = "(?:chang|updat|mov|switch|replac|modif|amend|alter)\\w*";

// A sentence that says the bank details stay as they are, or warns not to pay elsewhere: "our
// bank details have not changed", "nothing changes for you", "do not send money to any other
// account", "we will never ask you to change them by email", "変更はありません". Such a
// sentence is no instruction by itself; a request in another sentence beside it still is.
bool reassures(std::string_view sentence) {
  // Built on the first call and then shared. All languages sit in one pattern, so a clause is
  // tested against every one of them, whatever language the phrase matched in. `sentence` must
  // already be folded. "Our bank details have not changed" is caught by "not" followed by a form
  // of "chang", with up to two words allowed between them.
  static const auto pattern = folded_regex(
      {
          // en
          "(?:\\bnot|n['\u2019]t|\\bnever)\\s+(?:\\w+\\s+){0,2}?" + kChangeVerb,
          "\\bunchanged\\b|\\bnothing\\s+(?:\\w+\\s+){0,3}?chang\\w*|\\bno\\s+(?:\\w+\\s+)?"
          "changes?\\b|\\b(?:remains?|stays?|are\\s+still|is\\s+still)\\s+(?:exactly\\s+)?"
          "(?:the\\s+same|unchanged|valid|as\\s+(?:before|usual|always))",
          "\\b(?:do\\s+not|don['\u2019]t|never|please\\s+do\\s+not)\\s+(?:\\w+\\s+){0,3}?"
          "(?:send|pay|transfer|wire|remit|make)\\b.{0,60}\\b(?:any\\s+)?(?:other|different|"
          "another)\\b",
          "\\bnever\\s+(?:\\w+\\s+){0,2}?(?:ask|request|tell|e-?mail|write)\\b",
          "\\bno\\s+(?:action|need)\\b",
          // de
          "\\bnicht\\s+(?:\\w+\\s+){0,3}?(?:geändert|gewechselt|umgestellt|aktualisiert|ändern)",
          "(?:geändert|gewechselt|umgestellt)\\s+(?:\\w+\\s+){0,2}?nicht\\b|\\bunverändert|"
          "\\bkeine\\s+(?:\\w+\\s+)?änderung\\w*|ändert\\s+sich\\s+(?:für\\s+\\w+\\s+)?nichts|"
          "\\b(?:ändert|ändern|wechselt|wechseln)\\s+sich\\s+(?:\\w+\\s+){0,2}?nicht\\b|"
          "\\bnichts\\s+(?:\\w+\\s+){0,2}?(?:ändert|geändert)|\\bbleib\\w*\\s+(?:\\w+\\s+){0,3}?"
          "(?:gleich|unverändert|bestehen|gültig)|\\b(?:niemals|nie)\\s+(?:\\w+\\s+){0,4}?"
          "(?:ändern|bitten|auffordern|schreiben)|\\bkeine\\s+(?:\\w+\\s+)?(?:zahlung|überweisung)"
          "\\w*\\s+(?:\\w+\\s+){0,3}?(?:andere|fremde|unbekannte)",
          // fr
          "\\b(?:ne\\b|n['\u2019])\\s*(?:\\w+\\s+){0,3}?(?:pas|jamais)\\s+(?:\\w+\\s+){0,2}?"
          "(?:chang|modifi)\\w*|\\b(?:ne\\b|n['\u2019])\\s*(?:chang|modifi)\\w*\\s+(?:\\w+\\s+)?"
          "(?:pas|rien)|\\binchang[ée]\\w*|\\baucun\\w*\\s+(?:changement|modification)|\\brien\\s+"
          "ne\\s+change|\\brest\\w*\\s+(?:les\\s+)?(?:mêmes?|inchang\\w*|valables?)|\\bjamais\\s+"
          "(?:\\w+\\s+){0,3}?(?:demand|chang|modifi)\\w*|(?:demand|chang|modifi)\\w*\\s+jamais\\b",
          // es
          "\\bno\\s+(?:\\w+\\s+){0,2}?(?:cambi|modific|actualiz)\\w*|\\bsin\\s+cambios|\\bning[úu]"
          "n\\s+"
          "cambio|\\bnada\\s+cambia|\\bno\\s+cambia\\s+nada|\\bsigu\\w*\\s+(?:siendo\\s+)?(?:l[oa]"
          "s\\s+)?"
          "(?:mism[oa]s?|igual(?:es)?|vigentes?)|\\bnunca\\s+(?:\\w+\\s+){0,3}?(?:ped|solicit|"
          "cambi)\\w*",
          // it
          "\\bnon\\s+(?:\\w+\\s+){0,2}?(?:cambi|modific|aggiorn|variat)\\w*|\\binvariat\\w*|"
          "\\bnessun\\w*\\s+(?:cambiamento|variazione|modifica)|\\bnon\\s+cambia\\s+nulla|"
          "\\brest\\w*\\s+(?:\\w+\\s+){0,2}?(?:stess[ie]|invariat\\w*|valid\\w*)|(?:chied|cambi|"
          "modific)\\w*\\s+mai\\b",
          // pt
          "\\bn[ãa]o\\s+(?:\\w+\\s+){0,2}?(?:alter|mud|atualiz|modific)\\w*|\\bsem\\s+altera[çc]"
          "\\w*|\\bnenhuma\\s+(?:altera[çc][ãa]o|mudan[çc]a)|\\binalterad\\w*|\\bcontinuam\\s+"
          "(?:\\w+\\s+)?(?:mesm[oa]s|iguais|v[áa]lid[oa]s)|\\bnunca\\s+(?:\\w+\\s+){0,3}?(?:ped|"
          "solicit|"
          "alter|mud)\\w*",
          // nl
          "\\bniet\\s+(?:\\w+\\s+){0,2}?(?:gewijzigd|veranderd|aangepast|gewisseld)|(?:gewijzigd|"
          "veranderd|aangepast)\\s+(?:\\w+\\s+)?niet\\b|\\bongewijzigd|\\bgeen\\s+(?:\\w+\\s+)?"
          "wijziging\\w*|\\bverandert\\s+(?:er\\s+)?(?:\\w+\\s+){0,2}?niets|\\bblijf\\w*\\s+"
          "(?:\\w+\\s+){0,2}?(?:hetzelfde|gelijk|ongewijzigd|geldig)|\\bnooit\\s+(?:\\w+\\s+){0,3}?"
          "(?:vrag|vraagt|wijzig|verander)\\w*",
          // pl
          "\\bnie\\s+(?:\\w+\\s+){0,2}?(?:zmieni\\w*|uległ\\w*|ulega\\w*|zmienia\\w*)|\\bbez\\s+"
          "zmian|\\bżadnych\\s+zmian|\\bnic\\s+się\\s+nie\\s+zmienia|\\bpozostaj\\w*\\s+"
          "(?:\\w+\\s+)?(?:bez\\s+zmian|taki\\w*\\s+sam\\w*|ważn\\w*)|\\bnigdy\\s+(?:\\w+\\s+){0,3}"
          "?"
          "(?:prosi|popros|zmieni|informuj|powiadam)\\w*",
          // every language: pay only where you always have, never elsewhere; disregard any
          // message that says otherwise
          "\\b(?:only|nur|solo|sólo|uniquement|solamente|soltanto|apenas|alleen|tylko)\\s+"
          "(?:\\w+\\s+){0,4}?(?:known|usual|existing|bekannt|bisherig|gewohnt|üblich|conocid|"
          "habitual|connu|habituel|consueto|noto|conhecid|bekende|gebruikelijke|znan|dotychczas)"
          "\\w*",
          "\\b(?:nie|no|não|nao|ne|non|niet|nicht)\\s+(?:\\w+\\s+){0,3}?(?:wpłac|przelew|przela|"
          "płac|pag|transfer|ingres|vers|vir|effectu|bonific|effettu|betal|overmak|überweis|zahl)"
          "\\w*.{0,40}\\b(?:inn\\w*|żadn\\w*|otr[oa]s?|ninguna|autres?|aucun\\w*|altr\\w*|"
          "nessun\\w*|outr[oa]s?|nenhum\\w*|andere\\w*|fremde\\w*)\\b",
          "\\b(?:ignore|disregard)\\s+(?:any|such|all)\\s+(?:\\w+\\s+){0,2}?(?:e-?mails?|"
          "messages?|letters?|requests?|calls?)|\\bne\\s+tenez\\s+pas\\s+compte\\s+d['\u2019]?\\s*"
          "(?:un|une|tout|toute)\\b|\\bignorez\\s+(?:tout|toute)|\\bignorieren\\s+sie\\s+"
          "(?:jede|solche)|\\b(?:jede|solche)\\s+(?:\\w+\\s+)?(?:e-?mail|nachricht|anfrage)\\w*\\s+"
          "(?:\\w+\\s+){0,6}?ignorieren|\\bignor\\w*\\s+(?:cualquier|qualsiasi|ogni|qualquer)|"
          "\\bhaga\\s+caso\\s+omiso|\\bnegeer\\s+(?:elke|iedere|zulke)|\\bzignoruj\\w*\\s+"
          "(?:każd|wszelk)\\w*",
          // ja
          "変更(?:は|が)?(?:ありません|ございません|なし|無し|しておりません|されていません|"
          "いたしません|しません)|変わり(?:ません|ございません)|変わっておりません|"
          "変わっていません|"
          "(?:従来|これまで|今まで)(?:通り|どおり)",
      },
      "reassurance pattern");
  // A matcher error reads as not found, so when in doubt the hit is kept and the warning stands.
  return pattern->found_in(sentence);
}

// A sentence that speaks about such requests rather than making one: a notice warning of forged
// mail in the sender's name ("fraudulent emails claiming that our bank details have changed",
// "弊社を装った振込先変更メール"), or a description of how changes are handled ("changes of bank
// details are only made after a call-back", "依頼があった場合は必ず電話で確認"). A request
// beside it in another sentence still counts. `sentence` is folded.
bool speaks_about_requests(std::string_view sentence) {
  // Two groups of alternatives: mentions of forged mail, and statements that changes are made only
  // by telephone, in person or after a call-back. Callers pass the whole sentence and not the
  // clause, because the words that give it away often stand on the far side of a comma or colon.
  static const auto pattern = folded_regex(
      {
          // forged mail, en
          "\\b(?:fraudulent|fake|false|forged|bogus|suspicious|spoofed|phishing|scam)\\s+"
          "(?:\\w+\\s+)?(?:e-?mails?|messages?|letters?|requests?|invoices?)\\b|\\b(?:apparently|"
          "supposedly|allegedly|purportedly)\\s+(?:\\w+\\s+)?from\\s+us\\b|\\b(?:claiming|"
          "purporting|pretending)\\s+to\\s+(?:be|come)\\s+from\\b|\\bimpersonat\\w*|"
          "\\bin\\s+our\\s+name\\b",
          // de
          "\\b(?:gefälscht|betrügerisch|verdächtig)\\w*\\s+(?:\\w+\\s+)?(?:e-?mails?|nachricht\\w*|"
          "schreiben|briefe?|anfrage\\w*|rechnung\\w*)|\\bangeblich\\s+(?:\\w+\\s+){0,2}?von\\s+"
          "uns\\b|\\bin\\s+unserem\\s+namen\\b|\\bphishing-?\\w*",
          // fr
          "\\b(?:frauduleu\\w*|faux|fausses?|suspects?)\\s+(?:\\w+\\s+)?(?:e-?mails?|courriels?|"
          "messages?|courriers?|lettres?)|\\b(?:e-?mails?|courriels?|messages?|courriers?)\\s+"
          "(?:\\w+\\s+)?(?:frauduleu\\w*|faux|suspects?)|\\ben\\s+notre\\s+nom\\b|"
          "\\bse\\s+faisant\\s+passer|\\busurp\\w*",
          // es
          "\\b(?:correos?|e-?mails?|mensajes?|cartas?)\\s+(?:electr[óo]nicos?\\s+)?(?:"
          "fraudulent\\w*|"
          "fals\\w*|sospechos\\w*)|\\bse\\s+hacen\\s+pasar|\\bhaci[ée]ndose\\s+pasar|"
          "\\bsuplant\\w*|\\ben\\s+nuestro\\s+nombre\\b",
          // it
          "\\b(?:e-?mail|messaggi|lettere|comunicazioni)\\s+(?:\\w+\\s+)?(?:fals[ei]|fraudolent\\w*"
          "|"
          "sospett\\w*)|\\b(?:false|fraudolent[ei])\\s+(?:e-?mail|messaggi|comunicazioni)|"
          "\\ba\\s+nostro\\s+nome\\b|\\bspacciando\\w*|\\bsi\\s+spacciano",
          // pt
          "\\b(?:e-?mails?|mensagens|cartas)\\s+(?:\\w+\\s+)?(?:fraudulent\\w*|fals[oa]s|"
          "suspeit\\w*)|\\bem\\s+nosso\\s+nome\\b|\\bfazem\\s+passar|\\bfazendo-se\\s+passar",
          // nl
          "\\b(?:valse|nep|frauduleuze|verdachte)\\s+(?:\\w+\\s+)?(?:e-?mails?|berichten|brieven|"
          "facturen)|\\bnamens\\s+ons\\b|\\buit\\s+naam\\s+van\\s+ons\\b|\\bzich\\s+"
          "(?:\\w+\\s+)?uit\\s+(?:als|voor)\\b",
          // pl
          "\\bfałszyw\\w*\\s+(?:\\w+\\s+)?(?:wiadomo\\w*|e-?mail\\w*|mail\\w*|list\\w*|faktur\\w*)|"
          "\\bpodszywa\\w*|\\bpodejrzan\\w*\\s+(?:wiadomo\\w*|e-?mail\\w*)",
          // ja
          "(?:を|に)装[っいう]|なりすまし|成りすまし|不審な|偽(?:の|装)?メール",
          // how changes are handled: only by telephone, after a call-back, in person
          "\\b(?:only|always|solely|exclusively)\\s+(?:\\w+\\s+){0,4}?(?:by\\s+(?:tele)?phone|"
          "(?:after|with)\\s+a\\s+call-?back|in\\s+person)\\b",
          "\\b(?:nur|ausschließlich|stets|grundsätzlich)\\s+(?:\\w+\\s+){0,4}?(?:telefonisch\\w*|"
          "rückruf\\w*|persönlich\\w*)",
          "\\b(?:uniquement|toujours|seulement|exclusivement)\\s+(?:\\w+\\s+){0,4}?(?:par\\s+"
          "t[ée]l[ée]phone|apr[èe]s\\s+(?:un\\s+)?(?:rappel|appel)|en\\s+personne)",
          "\\b(?:siempre|solo|sólo|únicamente|exclusivamente)\\s+(?:\\w+\\s+){0,4}?(?:por\\s+"
          "tel[ée]fono|en\\s+persona|presencialmente)",
          "\\b(?:solo|sempre|esclusivamente|soltanto)\\s+(?:\\w+\\s+){0,4}?(?:per\\s+telefono|"
          "telefonicamente|di\\s+persona|dopo\\s+(?:una\\s+)?(?:richiamata|telefonata))",
          "\\b(?:apenas|sempre|s[óo]|exclusivamente)\\s+(?:\\w+\\s+){0,4}?(?:por\\s+telefone|"
          "pessoalmente|presencialmente)|\\bdirija-se\\s+pessoalmente",
          "\\b(?:alleen|altijd|uitsluitend)\\s+(?:\\w+\\s+){0,4}?(?:telefonisch|persoonlijk|na\\s+"
          "(?:een\\s+)?(?:terugbel\\w*|telefo\\w*))",
          "\\b(?:wyłącznie|tylko|zawsze)\\s+(?:\\w+\\s+){0,4}?(?:telefoniczn\\w*|osobiście)",
          "(?:必ず|のみ|だけ).{0,30}(?:電話|窓口|書類)|(?:電話|窓口|書類).{0,30}(?:のみ|だけ)|"
          "依頼(?:が|を)(?:あった|受けた)(?:場合|とき|時)|確認手順",
      },
      "speaks-about-requests pattern");
  return pattern->found_in(sentence);
}

// A sentence about keeping the reader's own card, subscription or customer account in order:
// shops, subscriptions, card expiry, portals. A single payment word there is account
// maintenance, not an instruction to pay somewhere new. `sentence` is folded.
bool maintains_own_account(std::string_view sentence) {
  // Used for single payment words only; each_intent() does not ask it, so a full phrase such as
  // "our bank details have changed" still counts beside talk of a card or an order. "Update
  // payment details in your profile" is ruled out here by "in your profile".
  static const auto pattern = folded_regex(
      {
          // en
          "\\bpayment\\s+(?:method|card|preferences?)|\\b(?:your|the)\\s+(?:credit\\s+|debit\\s+)?"
          "(?:card|subscription|membership|plan|profile|order|checkout|billing\\s+(?:address|"
          "info\\w*|settings))\\b|\\bcards?\\s+(?:on\\s+file|expir\\w*|ending)|\\bexpir\\w*|"
          "\\bfor\\s+(?:future|your\\s+next|upcoming|all\\s+future)\\s+(?:orders?|purchases?|"
          "renewals?|bookings?|subscriptions?)|\\bin\\s+(?:your|the)\\s+(?:profile|account\\s+"
          "settings|app|portal|dashboard|settings|customer\\s+area)|\\b(?:vendor|supplier|"
          "onboarding|"
          "registration)\\s+(?:forms?|set-?up|registration|portal|questionnaire)",
          // de
          "\\bzahlungs(?:methode|art|mittel)|\\b(?:ihre?[nrms]?|deine?[nrms]?)\\s+(?:kredit)?"
          "(?:karte|abo\\w*|bestellung\\w*|profil\\w*|kundenkonto)|\\bkunden(?:konto|bereich|"
          "portal)|\\bläuft\\s+\\w*\\s*ab|\\babgelaufen|\\bkünftige\\s+bestellungen",
          // fr
          "\\bmoyens?\\s+de\\s+paiement|\\b(?:votre|ta)\\s+(?:carte|abonnement|commande|profil|"
          "espace)|\\bexpir\\w*|\\bespace\\s+client|\\bprochaines?\\s+commandes",
          // es
          "\\bm[ée]todo\\s+de\\s+pago|\\b(?:su|tu)\\s+(?:tarjeta|suscripci[óo]n|pedido|perfil)|"
          "\\bcaduc\\w*|\\b[áa]rea\\s+de\\s+client\\w*|\\bpr[óo]ximos\\s+pedidos",
          // it
          "\\bmetodo\\s+di\\s+pagamento|\\b(?:sua|tua)\\s+(?:carta|abbonamento|profilo)|"
          "\\bscad\\w*|\\barea\\s+riservata|\\bprossimi\\s+ordini",
          // pt
          "\\bm[ée]todo\\s+de\\s+pagamento|\\b(?:seu|sua|teu|tua)\\s+(?:cart[ãa]o|assinatura|"
          "encomenda|pedido|perfil)|\\bexpir\\w*|\\b[áa]rea\\s+de\\s+cliente|\\bpr[óo]ximas\\s+"
          "encomendas",
          // nl
          "\\bbetaal(?:methode|wijze)|\\b(?:uw|je|jouw)\\s+(?:kaart|creditcard|abonnement|"
          "bestelling|profiel)|\\bverloopt|\\bverlopen|\\bmijn\\s+omgeving|\\btoekomstige\\s+"
          "bestellingen",
          // pl
          "\\bmetod\\w*\\s+płatności|\\bsubskrypcj\\w*|\\bzamówie\\w*|\\bprofil\\w*|\\bwygasa\\w*|"
          "\\bkart\\w*\\s+płatnicz\\w*",
          // ja
          "お支払い方法|支払方法|クレジットカード|有効期限|ご注文|定期購入|マイページ|会員情報",
      },
      "account maintenance pattern");
  return pattern->found_in(sentence);
}

}  // namespace

// Sorts a message by its header values, with an empty value meaning an absent header. The tests
// run from list to automated, and the first that holds decides. What none of them claims is
// personal mail, the kind that gets the fullest check, so an unfamiliar header never reduces what
// is looked for.
MailKind mail_kind_of(std::string_view list_id, std::string_view list_unsubscribe,
                      std::string_view precedence, std::string_view auto_submitted,
                      std::string_view from, std::string_view subject, std::string_view body) {
  // Trimmed and lowered so that " Bulk" equals "bulk" in the exact comparisons below.
  const std::string prec = util::lower_text(util::trim_ascii(precedence));
  // A list header holding nothing but blanks counts as absent. Because this test comes first, list
  // mail sent from a no-reply address is reported as list and not as automated.
  if (!util::trim_ascii(list_id).empty() || !util::trim_ascii(list_unsubscribe).empty() ||
      prec == "list" || prec == "bulk")
    return MailKind::list;
  const std::string automatic = util::lower_text(util::trim_ascii(auto_submitted));
  // By the mail standards, an Auto-Submitted value of "no" marks a message as sent by a person.
  // Other values, such as "auto-replied", mark it as automated, and a missing header says nothing
  // either way.
  if ((!automatic.empty() && automatic != "no") || prec == "junk") return MailKind::automated;
  // The whole From text is searched, display name included, so "noreply" counts wherever it
  // appears in it. Two of the needles end in "@" so that a display name such as "Notifications"
  // alone does not match.
  const std::string sender = util::lower_text(from);
  for (std::string_view robot : {"noreply", "no-reply", "no_reply", "donotreply", "do-not-reply",
                                 "mailer-daemon", "notifications@", "notification@"}) {
    if (sender.find(robot) != std::string::npos) return MailKind::automated;
  }
  // Lowered once each: a long body costs one pass per needle otherwise.
  const std::string subject_lower = util::lower_text(subject);
  const std::string body_lower = util::lower_text(body);
  // These needles are compared with lowered but unfolded text, so they must be written in lower
  // case and with their accents. They are literal strings, not patterns: a phrase broken over two
  // lines in the body is not found.
  for (std::string_view reset :
       {"reset your password", "password reset", "passwort zurücksetzen",
        "réinitialiser votre mot de passe", "restablecer tu contraseña",
        "restablecer su contraseña", "wachtwoord opnieuw instellen", "reimposta la password",
        "redefinir sua senha", "redefinir a sua senha", "zresetuj hasło", "resetowania hasła",
        "パスワードの再設定", "パスワードをリセット"}) {
    // One occurrence anywhere in the subject or body is enough, even in a long message that is
    // otherwise about something else.
    if (subject_lower.find(reset) != std::string::npos ||
        body_lower.find(reset) != std::string::npos)
      return MailKind::automated;
  }
  // For personal mail each_intent() also runs the person_only phrases and payment_signals() also
  // looks at single words.
  return MailKind::person;
}

namespace {

// The layout that language_match() expects: the subject, one line break, then the body starting at
// subject.size() + 1. The line break is also a stop for sentence_around(), so a reassurance in the
// subject does not quiet a request in the body.
std::string joined_text(std::string_view subject, std::string_view body) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  text.append(subject).append("\n").append(body);
  return text;
}

// The sentence around text[begin, end): from after the last stop before it to the next stop
// after it (full stops, question and exclamation marks, semicolons, line breaks, the Japanese
// full stop). With `clauses`, commas, colons and dashes (and the Japanese comma) stop it too: a
// reassurance quiets only its own clause, so "our bank details have not changed, but pay the
// new IBAN" still warns.
std::pair<std::size_t, std::size_t> sentence_around(std::string_view text, std::size_t begin,
                                                    std::size_t end, bool clauses = false) {
  // Works on bytes. The stops outside ASCII take three bytes in UTF-8, so they are compared as
  // three-byte strings starting at `i`; near the end of the text the comparison is simply shorter
  // and unequal. `i` must be inside the text.
  const auto stop_at = [&](std::size_t i) {
    const char c = text[i];
    if (c == '.' || c == '!' || c == '?' || c == ';' || c == '\n') return true;
    // The plain hyphen is not a stop, so "e-mail" and "call-back" stay in one piece for the
    // patterns that look for them.
    if (clauses && (c == ',' || c == ':' || text.compare(i, 3, "\u2013") == 0 ||
                    text.compare(i, 3, "\u2014") == 0 || text.compare(i, 3, "\u3001") == 0 ||
                    text.compare(i, 3, "\uff0c") == 0))
      return true;
    // U+3002 (。), U+FF01 (！), U+FF1F (？)
    return text.compare(i, 3, "\u3002") == 0 || text.compare(i, 3, "\uff01") == 0 ||
           text.compare(i, 3, "\uff1f") == 0;
  };
  // Both scans start at the edges of the match, so a stop inside it does not cut it: a match
  // running over two sentences yields both in full. The result leaves out the stops themselves and
  // can never be narrower than the match.
  std::size_t from = begin;
  while (from > 0 && !stop_at(from - 1)) --from;
  std::size_t to = end;
  while (to < text.size() && !stop_at(to)) ++to;
  return {from, to};
}

// Whether the word before text[at] is the reader's "your" ("Your new account is ready"): a
// single word about the reader's own account is no instruction to pay elsewhere.
bool follows_your(std::string_view text, std::size_t at) {
  // The closing \s+$ demands that the possessive be the last word before the match. "Your new
  // account" qualifies for a match at "new"; "your invoice and new account" does not. The text is
  // unfolded here, as payment_signals() passes the original.
  static const util::Regex your(
      "\\b(?:your|ihre?[nms]?|deine?[nms]?|votre|vos|ton|ta|tes|su|sus|tu|tus|uw|je|jouw|"
      "suo|sua|tuo|tua|seu|teu|tw[oó]j\\w*)\\s+$",
      PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, "possessive before a word");
  // Only the last 24 bytes are searched, which keeps the cost independent of the mail's length: a
  // match at 100 looks at bytes 76 to 99, one at 10 looks at 0 to 9. The cut may split a
  // character, which MATCH_INVALID_UTF tolerates.
  const std::size_t from = at > 24 ? at - 24 : 0;
  return your.found_in(text.substr(from, at - from));
}

// The text of the sentence (or with `clauses`, the clause) around text[begin, end).
std::string_view stretch_around(std::string_view text, std::size_t begin, std::size_t end,
                                bool clauses) {
  // The result is a view into `text`, so the caller must keep that text alive while using it.
  const auto [from, to] = sentence_around(text, begin, end, clauses);
  return text.substr(from, to - from);
}

// Each phrase that matches outside a reassurance, with the span of its first such match in
// the joined text (the folded form's offsets; `found` maps them back).
template <typename Found>
void each_intent(const std::string& text, MailKind kind, Found&& found) {
  // Only the phrases whose words occur in the text can match: the rest need not run.
  static const PhraseScreen screen = PhraseScreen::of(phrases());
  // One flag for each phrase, in the order of phrases(), computed from the same folded text that
  // the patterns run on.
  const std::vector<bool> possible = screen.possible(text);
  for (const CompiledPhrase& phrase : phrases()) {
    // The phrase's index is its distance from the start of the vector. This holds because both
    // calls return the same unchanging vector.
    if (!possible[&phrase - phrases().data()]) continue;
    // Skipped before any matching, so list and automated mail do not pay for the looser patterns
    // either.
    if (phrase.person_only && kind != MailKind::person) continue;
    const util::Regex& first = *phrase.all_of.front();
    auto data = first.new_match_data();
    std::size_t start = 0;
    std::optional<std::pair<std::size_t, std::size_t>> hit;
    // A negative return is no match or a matcher error, and both end the search for this phrase.
    // The size test comes first because the step at the end of the loop can leave `start` one past
    // the end of the text.
    while (start <= text.size() && first.match(text, start, 0, data.get()) >= 0) {
      // Start and end of the whole match, as byte offsets into the folded text. The pointer reads
      // from `data`, which the next match overwrites, so a span that is to be kept has to be
      // copied.
      const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
      // The two tests need different widths. "Fraudulent emails, sent in our name, say our bank
      // details have changed" matches in its last clause, which reassures nobody; only the whole
      // sentence shows that it describes forged mail. A reassurance tested over the whole sentence
      // would instead hide a request that follows it after a comma.
      if (!reassures(stretch_around(text, span[0], span[1], true)) &&
          !speaks_about_requests(stretch_around(text, span[0], span[1], false))) {
        hit.emplace(span[0], span[1]);
        break;
      }
      // On from the clause after this one.
      start =
          std::max<std::size_t>(sentence_around(text, span[0], span[1], true).second, span[1]) + 1;
    }
    if (!hit) continue;
    // The further patterns are searched in the whole text, and their own surroundings are not
    // checked for reassurances. A phrase with a single pattern has nothing left to test, and
    // all_of over an empty range is true.
    const bool all = std::all_of(phrase.all_of.begin() + 1, phrase.all_of.end(),
                                 [&](const auto& also) { return also->found_in(text); });
    if (!all) continue;
    // Called at most once per table row. Rows of the same shape can still report overlapping
    // spans, so a caller that wants distinct results has to sort them out itself.
    found(phrase, hit->first, hit->second);
  }
}

}  // namespace

// Reports which shape and language matched, with no limit and no removal of duplicates. The text
// is treated as personal mail, so the person_only phrases count whatever headers the message had.
std::vector<IntentMatch> intent_matches(std::string_view subject, std::string_view body) {
  const std::string text = joined_text(subject, body);
  const util::FoldedText folded = util::fold_marks(text);
  std::vector<IntentMatch> found;
  each_intent(
      folded.text, MailKind::person,
      [&](const CompiledPhrase& phrase, std::size_t begin, std::size_t end) {
        // Offsets found in the folded text must go through original() before they touch `text`:
        // folding can change the number of bytes in a letter, so an unmapped offset would cut the
        // excerpt in the wrong place after the first such letter.
        found.push_back(IntentMatch{
            phrase.shape, phrase.language,
            language_match(text, subject.size(), folded.original(begin), folded.original(end))});
      });
  return found;
}

// Runs in two passes: the phrases, then the single payment words. Phrases therefore take the
// places under `limit` first, and the result is not in text order. `attachments` holds byte ranges
// counted from the start of `body`.
std::vector<LanguageMatch> payment_signals(std::string_view subject, std::string_view body,
                                           MailKind kind,
                                           const std::vector<AttachmentSpan>& attachments,
                                           std::size_t limit) {
  const std::string text = joined_text(subject, body);
  // The extra one is the line break that joined_text() puts between subject and body.
  const std::size_t body_start = subject.size() + 1;
  std::vector<LanguageMatch> found;
  // Takes offsets into the original text. Both passes go through here, so the limit, the naming of
  // attachments and the removal of duplicates apply to both alike.
  const auto add = [&](std::size_t begin, std::size_t end) {
    if (found.size() >= limit) return;
    LanguageMatch match = language_match(text, subject.size(), begin, end);
    for (const AttachmentSpan& span : attachments) {
      // The start of the match decides which file is named. With a 7-byte subject the body starts
      // at 8, so a span of 100 to 250 covers matches starting at 108 up to 257.
      if (begin >= body_start + span.begin && begin < body_start + span.end)
        match.where = "attachment \u201c" + span.name + "\u201d";
    }
    // Compared after the attachment name is filled in: the same words in two files remain two
    // reasons, while a match equal in place, words and excerpt is kept once.
    if (std::find(found.begin(), found.end(), match) == found.end())
      found.push_back(std::move(match));
  };
  const util::FoldedText folded = util::fold_marks(text);
  // The shape and language are not needed here; a caller that wants them uses intent_matches().
  each_intent(folded.text, kind, [&](const CompiledPhrase&, std::size_t begin, std::size_t end) {
    add(folded.original(begin), folded.original(end));
  });
  // List and automated mail stops here and keeps just its phrase matches, because single words
  // such as "payment instruction" are everyday content in such mail.
  if (kind != MailKind::person) return found;
  // Searches the original text, so these spans need no mapping. Three more than the limit are
  // requested because the tests below may drop some: with a limit of 3, six are fetched, and three
  // skipped ones still leave three to report.
  for (const auto& [begin, end] : consequential_spans(text, limit + 3)) {
    // Gift cards alone are an office raffle as often as a fraud; the fraud asks for the codes.
    // "Update your payment method" is a shop's notice about the reader's own card.
    const std::string words = util::lower_text(text.substr(begin, end - begin));
    // Two ways to see the reader's own account. "Change your bank account" has "your " inside the
    // match, while in "Your new account is ready" the match is "new account" and the possessive
    // stands just before it.
    if (words.starts_with("gift") || words.find("your ") != std::string::npos ||
        follows_your(text, begin))
      continue;
    // In "meet our new account manager" the match ends after "account" and " manager" follows, so
    // it is about a person and is skipped.
    if (modifies_another_word(text, end)) continue;
    // The sentence around a single word speaks of keeping the reader's own account or card in
    // order (a shop's "update the payment details for future orders"), or its clause says that
    // nothing changes: no instruction to send money elsewhere.
    const std::string sentence = util::fold_marks(stretch_around(text, begin, end, false)).text;
    // As in each_intent(), a reassurance is sought in the clause and the other two in the whole
    // sentence. Each stretch is cut from the original text first and folded afterwards, because
    // `begin` and `end` are offsets into the original.
    if (maintains_own_account(sentence) ||
        reassures(util::fold_marks(stretch_around(text, begin, end, true)).text) ||
        speaks_about_requests(sentence))
      continue;
    // Passed on unmapped, unlike the phrase spans above; sending these through original() would
    // shift them.
    add(begin, end);
  }
  return found;
}

}  // namespace orvane::agent
