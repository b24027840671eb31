/*
 * Turns two mailbox addresses and a free-text note into a connection request: a link, a subject, a
 * plain-text body and a mailto link holding the whole message. The addresses are normalised and
 * checked first, so bad input ends in a ConnectError before any text is put together. The later
 * pieces are built from the earlier ones, so their order matters. The code sends nothing itself;
 * the finished card goes back to the caller.
 */
#include "agent/hosted/connect_with.hpp"

#include <vector>

#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// Splits at white space as trim_space knows it (ASCII and the Unicode spaces), so a note typed
// with tabs, line breaks or no-break spaces becomes plain words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = util::decode_utf8(text, i).size();
    const std::string_view piece = text.substr(i, n);
    if (util::is_blank(piece)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
      current.clear();
    } else {
      current.append(piece);
    }
    i += n;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool has_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = util::decode_utf8(text, i).size();
    if (util::is_blank(text.substr(i, n))) return true;
    i += n;
  }
  return false;
}

// local@domain with one "@", no white space, and a domain holding a "." with something on
// both sides of it.
bool is_whole_address(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 ||
      address.find('@', at + 1) != std::string_view::npos)
    return false;
  if (has_space(address)) return false;
  const std::string_view domain = address.substr(at + 1);
  const auto dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace

InvitationCard explain(std::string_view from_mailbox, std::string_view to_mailbox,
                       std::string_view note) {
  InvitationCard card;
  card.from = util::ascii_lower(util::trim_space(from_mailbox));
  card.to = util::ascii_lower(util::trim_space(to_mailbox));
  if (!is_whole_address(card.from) || !is_whole_address(card.to)) {
    throw ConnectError("Enter two work email addresses");
  }
  if (card.from == card.to) throw ConnectError("A connection is two different people");

  std::string reason;
  // A note of white space alone yields no words, so the reason stays empty and the body gets no
  // "Why they sent this" paragraph.
  for (const std::string& word : words(note)) reason += (reason.empty() ? "" : " ") + word;
  card.note = util::first_chars(reason, MAX_NOTE_CHARS);

  card.link = services::join_url(services::verify_base_url(), services::INVITE_PATH) +
              "?mailbox=" + util::percent_encode(card.to);
  // U+2014 EM DASH.
  card.subject = "Important mail \xE2\x80\x94 a connection request from " + card.from;

  std::vector<std::string> paragraphs{card.from + " wants a standing connection with " + card.to +
                                      " for important mail."};
  if (!card.note.empty()) paragraphs.push_back("Why they sent this: " + card.note);
  paragraphs.push_back(
      "If you also run Orvane, listing and the stamp happen when you send. You do not need the "
      "website each time.");
  paragraphs.push_back(
      "If you do not run Orvane, save the message you received and drop it on the free Orvane "
      "check page. "
      "No account.");
  paragraphs.push_back("This is not permission to pay.");
  for (std::size_t i = 0; i < paragraphs.size(); ++i)
    card.body += (i ? "\n\n" : "") + paragraphs[i];
  card.body += "\n\n" + card.link + "\n";

  // Comes last because it encodes the finished subject and body. Without the encoding, an "&" in
  // an address or note would cut the field short.
  card.mailto = "mailto:" + util::percent_encode(card.to) +
                "?subject=" + util::percent_encode(card.subject) +
                "&body=" + util::percent_encode(card.body);
  return card;
}

}  // namespace orvane::agent
