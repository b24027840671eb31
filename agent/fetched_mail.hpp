// One message handed over by a watch source (IMAP, Graph or a folder of .eml copies).
#pragma once

#include <string>

namespace orvane::agent {

struct FetchedMail {
  // Identifies the message across passes; the source builds it and the watch pass records it
  // in the seen store once the message was checked.
  std::string key;
  // The whole message exactly as the source stored it (RFC 5322 bytes), never altered.
  std::string raw;
  // A display subject only (Subject header, listed subject or file name). The watch pass reads
  // the subject from `raw` itself.
  std::string subject;
};

}  // namespace orvane::agent
