// The protected words of an outgoing letter: the few fields of a money or account-change
// message that the seal covers and a fraudster would alter (subject, sender, amount, routing
// number, account number, payee). Pure functions over the message bytes: no files, no network,
// no settings, no state; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr std::string_view PROTECTED_WORDS_CONFIRM = "These are the words the seal covers.";

struct ProtectedWords {
  std::string subject;  // decoded Subject header, trimmed
  std::string from;     // bare address of the From header
  std::string amount;   // first money amount, trimmed
  std::string routing;  // first nine-digit routing number
  std::string account;  // first account number, white space removed (hyphens kept)
  std::string payee;    // first payee, trimmed
  std::string confirm = std::string(PROTECTED_WORDS_CONFIRM);

  // The record as a JSON object with the seven keys in the order above.
  util::Json to_json() const;

  bool operator==(const ProtectedWords&) const = default;
};

ORVANE_JSON_FIELDS(ProtectedWords, subject, from, amount, routing, account, payee, confirm)

// Which parts of the extraction run: all of it, or only the message's headers (subject and
// sender), leaving amount, routing, account and payee empty without decoding the body.
enum class WordSearches { all, headers_only };

// Extracts the protected words from the message bytes (empty bytes are an empty message). A
// field that is not found is empty. Every value is valid UTF-8. Throws RulesError when a search
// cannot run.
ProtectedWords extract_protected_words(std::string_view raw,
                                       WordSearches searches = WordSearches::all);

// Display lines: "key: value" for subject, payee, amount, routing and account (empty values
// skipped), then the record's confirm text (the fixed sentence when it is empty).
std::vector<std::string> preview_lines(const ProtectedWords& words);

}  // namespace orvane::agent
