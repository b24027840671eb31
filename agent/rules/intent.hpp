// Phrases of intent: the language of an instruction to send money somewhere, or to change where
// it goes or who gets it, in the languages our customers' suppliers and staff write in. A word
// alone ("account", "IBAN", "gift card") is not an instruction; a change of bank details, a pay-
// to-this-account direction, an urgent wire asked for in secret, gift cards asked for with their
// codes, a payroll deposit moved or a request for employees' tax forms is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/rules/consequential.hpp"

namespace orvane::agent {

// Who a message comes from, as far as its headers and wording tell.
enum class MailKind {
  person,     // written by someone to this mailbox
  list,       // a mailing list or newsletter (List-Id, List-Unsubscribe, Precedence: list/bulk)
  automated,  // a notice a system sent (Auto-Submitted, a no-reply sender, a password reset)
};

// The kind of a message. Headers are the sender's to write, so the kind only ever quiets the
// single payment words: a phrase of intent warns in mail of every kind. The header arguments
// are raw header values, "" when absent; `subject` and `body` the seen text.
MailKind mail_kind_of(std::string_view list_id, std::string_view list_unsubscribe,
                      std::string_view precedence, std::string_view auto_submitted,
                      std::string_view from, std::string_view subject, std::string_view body);

// The shapes an instruction takes; "bank_change", "pay_to", "payroll", "wire_secrecy",
// "gift_cards", "tax_forms" name them in the evidence and in the labelled set's report.
struct IntentMatch {
  std::string shape;
  std::string language;  // "en", "de", "fr", "es", "nl", "it", "pt", "pl", "ja"
  LanguageMatch match;
};

// Every shape found in the text (subject and body as seen_form gives them), at most one match
// per shape and language, in the order of the table. Never throws but std::bad_alloc.
std::vector<IntentMatch> intent_matches(std::string_view subject, std::string_view body);

// Where in a body the text of an attached file stands: body bytes [begin, end) came from the
// attachment `name`.
struct AttachmentSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string name;
};

// What the warning rules go by: the phrases of intent, and in mail a person wrote also the
// single payment words of looks_consequential (gift cards aside: they need their codes asked
// for, or an office raffle would warn). At most `limit` matches, phrases of intent first. A
// match inside an attachment's text says so in its `where` ("the attachment “invoice.pdf”").
std::vector<LanguageMatch> payment_signals(std::string_view subject, std::string_view body,
                                           MailKind kind,
                                           const std::vector<AttachmentSpan>& attachments = {},
                                           std::size_t limit = 3);

}  // namespace orvane::agent
