// Text as a person reads it, for matching words: what looks the same to the eye compares the
// same. Fraud mail hides its words from a matcher with characters a reader never notices.
#pragma once

#include <string>
#include <string_view>

namespace orvane::agent::util {

// The UTF-8 text with
//  - format characters removed (general category Cf: zero-width spaces and joiners, the soft
//    hyphen, bidirectional marks, the byte-order mark; and the combining grapheme joiner), so
//    "ba\u00ADnk" reads "bank";
//  - Unicode compatibility composition (NFKC): full-width letters, ligatures and the like
//    become their plain letters;
//  - each word that mixes in Cyrillic, Greek, Armenian or Cherokee letters which all look like
//    Latin letters turned into those Latin letters, as ICU's spoof checker maps confusables to
//    their skeleton ("b\u0430nk" with a Cyrillic a reads "bank"). Words whose letters do not all
//    look Latin (real Russian or Greek words) are left as they are, and Latin text is never
//    changed by the skeleton (its "m" would read "rn").
// Invalid UTF-8 is read with U+FFFD in place of the broken bytes. Never throws but std::bad_alloc:
// where ICU cannot do a step, that step leaves the text as it was.
std::string seen_form(std::string_view text);

}  // namespace orvane::agent::util
