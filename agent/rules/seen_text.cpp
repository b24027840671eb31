/*
 * Walks a parsed message's parts in one pass and joins their readable text into a single body,
 * then gives the headers, subject and start of that body to mail_kind_of. HTML is rendered, other
 * text is taken as it is, known file kinds are read within the budget, and the rest is skipped.
 * `cut` only ever turns from false to true, so one shortened part marks the whole result.
 */
#include "agent/rules/seen_text.hpp"

#include <optional>

#include "agent/util/attachment_text.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/normalize.hpp"

namespace orvane::agent {

SeenText seen_text(const util::mime::Message& message, const util::AttachmentBudget& budget) {
  SeenText seen;
  seen.subject = util::seen_form(message.subject());
  std::size_t files = 0;
  std::size_t leaves = 0;
  // One part past the limit is asked for: that it exists says the message was not read whole.
  for (util::mime::Part& part :
       message.parts(SEEN_PARTS_LIMIT + 1, SEEN_PART_BYTES, budget.max_file_bytes + 1)) {
    if (leaves++ == SEEN_PARTS_LIMIT) {
      seen.cut = true;
      break;
    }
    std::string text;
    if (part.type == "text/html") {
      text = util::mime::html_to_text(part.content, true);
    } else if (part.type.starts_with("text/")) {
      text = std::move(part.content);
    } else if (util::attachment_kind(part.type, part.filename, part.content) !=
               util::AttachmentKind::none) {
      const std::string name = part.filename.empty() ? part.type : part.filename;
      std::optional<std::string> read;
      // The count goes up before the cut test, so a cut file uses one of the SEEN_ATTACHMENTS
      // places too; it is then listed as unread.
      if (files++ < SEEN_ATTACHMENTS && !part.cut)
        read = util::attachment_text(part.type, part.filename, part.content, budget);
      if (!read) {
        seen.unread.push_back(name);
        continue;
      }
      part.filename = name;
      text = std::move(*read);
      part.cut = false;
    } else {
      continue;
    }
    seen.cut = seen.cut || part.cut;
    text = util::seen_form(text);
    // A part that does not fit is dropped whole and ends the loop: with 1.5 MiB held, a 600 KiB
    // part is left out, and so is a small one after it.
    if (seen.body.size() + text.size() > SEEN_TEXT_BYTES) {
      seen.cut = true;
      break;
    }
    if (!seen.body.empty()) seen.body += "\n\n";
    const std::size_t begin = seen.body.size();
    seen.body += text;
    if (!part.filename.empty())
      seen.attachments.push_back(AttachmentSpan{begin, seen.body.size(), part.filename});
  }
  const auto header = [&](std::string_view name) { return message.header_raw(name).value_or(""); };
  seen.kind = mail_kind_of(header("List-Id"), header("List-Unsubscribe"), header("Precedence"),
                           header("Auto-Submitted"), header("From"), seen.subject,
                           std::string_view(seen.body).substr(0, 8000));
  return seen;
}

}  // namespace orvane::agent
