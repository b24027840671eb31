// The account service: a heartbeat after each watch pass saying which mailbox is watched and
// whether the pass raised an alert, and the roster of mailboxes watched under the same sender
// token. Neither carries a message or a password, and neither ever throws: the watch carries on
// whatever the account service does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

// The most of the installed version a heartbeat carries, in characters.
inline constexpr std::size_t MAX_HEARTBEAT_VERSION_CHARS = 64;

// The account service base: `account_url` when given (it wins), else ORVANE_ACCOUNT_URL, else the
// built-in address; trailing "/" removed. Throws services::ServiceUrlError for an address that
// is neither https:// nor loopback http://, since the sender token travels on these calls.
std::string account_service_url(const std::optional<std::string>& account_url = std::nullopt);
std::string heartbeat_url(const std::optional<std::string>& account_url = std::nullopt);
std::string roster_url(const std::optional<std::string>& account_url = std::nullopt);

// The heartbeat body: mailbox, status, and app_version (cut to 64 characters) when not empty.
util::Json heartbeat_body(std::string_view mailbox, std::string_view status,
                          std::string_view app_version);

// POSTs the heartbeat (12 s) with the sender token as Bearer. Without a token, or for a mailbox
// without "@", nothing is sent. Returns the service's JSON object, or an empty object for no
// request and for any failure.
util::Json post_heartbeat(std::string_view token, std::string_view mailbox,
                          std::string_view status = "ok", std::string_view app_version = "",
                          const std::optional<std::string>& account_url = std::nullopt) noexcept;

// The rows of a roster answer: in order, the objects whose `mailbox` is text holding "@", each
// reduced to exactly mailbox, mode, status, last_seen (null when the service left one out).
std::vector<util::Json> roster_rows(const util::Json& answer);

// GETs the roster (12 s) with the sender token as Bearer. Empty without a token (no request)
// and for any failure.
std::vector<util::Json> fetch_roster(
    std::string_view token, const std::optional<std::string>& account_url = std::nullopt) noexcept;

}  // namespace orvane::agent
