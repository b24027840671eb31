// The counterpart invitation: a short letter the user sends, in their own mail program, to a
// person they exchange important mail with, asking for a standing connection. It explains how
// that person checks the seal and links to the verify page's invitation. The product sends
// nothing itself, and the link travels in this letter only, never in ordinary mail.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/hosted/error.hpp"

namespace orvane::agent {

// Input that cannot make an invitation; what() is the text for the user.
struct ConnectError : HostedError {
  using HostedError::HostedError;
};

// The longest reason the letter carries, in characters.
inline constexpr std::size_t MAX_NOTE_CHARS = 400;

struct InvitationCard {
  std::string from;  // the user's address, trimmed and lower-cased
  std::string to;    // the invitee's, likewise
  std::string note;  // the reason on one line, at most MAX_NOTE_CHARS characters; may be empty
  std::string link;  // <verify service>/invite?mailbox=<invitee, percent-encoded>
  std::string subject;
  std::string body;
  std::string mailto;  // mailto: link that opens the letter in a mail program
};

// Builds the card. Throws ConnectError "Enter two work email addresses" when either address is
// not a whole address, "A connection is two different people" when both are the same; and
// services::ServiceUrlError when the verify service override is not an address we may link to.
InvitationCard explain(std::string_view from_mailbox, std::string_view to_mailbox,
                       std::string_view note = {});

}  // namespace orvane::agent
