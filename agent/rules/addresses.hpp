// Reading a message's header block and its address fields strictly: what a check needs to
// know for certain (who the one sender is, where replies go) is taken only from fields that
// parse without doubt, and anything else says so instead of being guessed at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

// One header field, unfolded: its name in lower case and its value after the colon.
struct Field {
  std::string name;
  std::string value;
};

// The fields of the header block of `raw` (up to its first empty line), or nothing when a line
// of it is not a field (or a byte of it is a control other than tab, CR and LF).
std::optional<std::vector<Field>> header_fields(std::string_view raw);

// The one mailbox of an address field's value, in lower case: "addr-spec" or
// "[display name] <addr-spec>", its address plain ASCII (a dot-atom local part, a host-name
// domain); comments are passed over. Nothing for a list, a group, a quoted or non-ASCII
// address, or a value that does not parse.
std::optional<std::string> one_mailbox(std::string_view value);

// The one mailbox of the one From field among `fields`; nothing when there is no From, more
// than one, or one that is not one plain mailbox.
std::optional<std::string> from_mailbox(const std::vector<Field>& fields);

// Every mailbox of a comma-separated list of such mailboxes, in order; nothing when any entry
// is not one plain mailbox (an empty entry and a group included).
std::optional<std::vector<std::string>> mailbox_list(std::string_view value);

// A header that sends replies, names a sender or takes bounces somewhere other than the From's
// domain (or that cannot be read plainly enough to tell).
struct ReplyPath {
  std::string header;         // "Reply-To", "Sender" or "Return-Path"; "" for the header block
  std::string address;        // the address, lower case; "" when the field names none plainly
  std::string written;        // for one that does not parse: its value on one line, cut short
  std::string sender_domain;  // the From's domain; "" when the From names no one address
  bool operator==(const ReplyPath&) const = default;
};

// The Reply-To, Sender and Return-Path addresses of `raw` that lie outside the domain of its one
// From address (its domain and the sub-domains of it count as inside), each field and each
// address of a Reply-To list on its own. These headers are not protected by a seal. A field
// that does not parse is one entry without an address; when the From names no one address,
// every such address is outside; a header block that does not parse is one entry without a
// header. An empty field and the empty bounce path "<>" go nowhere and are left out.
std::vector<ReplyPath> reply_paths_elsewhere(std::string_view raw);

}  // namespace orvane::agent
