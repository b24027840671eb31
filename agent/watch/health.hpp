// Login health of the watch sources. A mailbox login that expired (an OAuth token refused, an
// HTTP 401, an IMAP "EXPIRED" answer) is something only the user can fix by saving the setup
// again; it becomes one notice instead of a failed watch pass, and the pass goes on with the
// next source. Every other source error still ends the pass.
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "agent/rules/alerts.hpp"

namespace orvane::agent {

inline constexpr std::string_view LOGIN_EXPIRED_TITLE = "Orvane: mailbox login expired";
inline constexpr std::string_view LOGIN_EXPIRED_BODY =
    "Watch cannot see new mail until you reconnect this mailbox. Open Orvane and save setup again. "
    "Watch does not send.";

// The notice shown when a source's login expired (level "alert").
Alert login_expired_alert();

// The login-expiry notice when the error says, by its type or the server's code, that the
// mailbox's login expired: a sign-in that is gone or refused by the provider
// (oauth::OAuthError "invalid_grant", which SignInNeeded is), an access token the IMAP server
// refused (ImapTokenRejected), an IMAP LOGIN refused with the response code EXPIRED (or
// UNAUTHORIZED), or Graph answering HTTP 401. Nothing otherwise: an IMAP AUTHENTICATIONFAILED
// refusal is a wrong password or a locked account, not an expiry, and ends the pass.
std::optional<Alert> classify_source_error(const std::exception& error);

}  // namespace orvane::agent
