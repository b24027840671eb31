// The text a check reads is the text a person sees: every text part (a request may stand in a
// second one, or only in the HTML behind a plain-text stub), the HTML as rendered, the text of
// attached files (text, PDF, .docx, and the words in pictures), all in the form seen_form gives, so
// hidden and look-alike characters cannot split a word from the matcher.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/rules/intent.hpp"
#include "agent/util/attachment_text.hpp"

namespace orvane::agent {

namespace util::mime {
class Message;
}

// How much of a message is read: a pass stays short whatever a sender puts in.
inline constexpr std::size_t SEEN_PARTS_LIMIT = 32;              // leaf parts looked at
inline constexpr std::size_t SEEN_PART_BYTES = 512 * 1024;       // bytes read of each
inline constexpr std::size_t SEEN_TEXT_BYTES = 2 * 1024 * 1024;  // text kept in all
inline constexpr std::size_t SEEN_ATTACHMENTS = 8;  // attached files (PDF, .docx, pictures) read

struct SeenText {
  std::string subject;  // the decoded Subject, in seen form
  std::string body;     // every readable part, in document order, parts apart by a blank line
  std::vector<AttachmentSpan> attachments;  // which stretches of `body` came from files
  MailKind kind = MailKind::person;
  // Some part or the whole stopped at the limits above (a part cut, text past the total, parts
  // past the count): what was not read was not checked, and the user is told so.
  bool cut = false;
  // Attached files of a kind read here whose text could not be had (over budget, damaged,
  // locked): their names.
  std::vector<std::string> unread;
};

// The seen text of a parsed message, attached files read within `budget`. Never throws but
// std::bad_alloc.
SeenText seen_text(const util::mime::Message& message, const util::AttachmentBudget& budget = {});

}  // namespace orvane::agent
