// One message handed over by a watch source (IMAP, Graph or a folder of .eml copies).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane::agent {

struct FetchedMail {
  // Identifies the message across passes; the source builds it and the watch pass records it
  // in the seen store once the message was wholly handled.
  std::string key;
  // The whole message exactly as the source stored it (RFC 5322 bytes), never altered.
  std::string raw;
  // A display subject only (Subject header, listed subject or file name). The watch pass reads
  // the subject from `raw` itself.
  std::string subject;

  // Set when the source could not hand the message over (too large to check, or it could not be
  // fetched after several tries): the pass then checks nothing but records a history row with
  // this reason, naming `sender` and `subject`, and moves on. A message is never skipped
  // without such a row.
  std::string not_checked;
  std::string sender;  // the From header, for a not-checked row whose `raw` is empty
  std::string size;    // "62.9 MB", for a not-checked row

  // The source's cursor once this message is handled: the pass writes it together with the
  // key, only after the message's alert, history row and vault filing are done, so a pass that
  // stops early offers the message again. Empty name: the source keeps no cursor.
  std::string cursor_name;
  std::string cursor_value;
  // Handled in an earlier pass (its key is in the store): the pass only moves the cursor.
  bool already_handled = false;
};

// Told by a source, while its poll goes on, about a new message whose bytes just came in: the
// key its FetchedMail will carry and its bytes, valid only during the call. The watch pass
// starts the message's check with it while the source still reads the rest of the batch.
using MailArrival = std::function<void(const std::string& key, std::string_view raw)>;

}  // namespace orvane::agent
