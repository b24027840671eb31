// Where the maker's hosted services live, in one place. Each service has a built-in base address
// and an ORVANE_ override (the local stand-in, tests, private deployments). Base addresses come
// back without trailing "/", ready for one of the paths below to be appended.
//
// Plain http:// is accepted only for a loopback host (127.0.0.0/8, ::1, localhost): the sender
// token and message bytes travel on these calls, so anything that leaves the machine must be
// HTTPS. An override that breaks the rule is refused with ServiceUrlError rather than quietly
// ignored, so a typo never sends a user's mail to the built-in host by surprise.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/settings/error.hpp"

namespace orvane::agent::services {

// Built-in base addresses.
inline constexpr const char* BUILTIN_SEAL_URL = "https://seal.orvane.example";
inline constexpr const char* BUILTIN_ACCOUNT_URL = "https://account.orvane.example";
inline constexpr const char* BUILTIN_VERIFY_URL = "https://verify.orvane.example";
// Feedback is served by the account service.
inline constexpr const char* BUILTIN_FEEDBACK_URL = "https://account.orvane.example";
inline constexpr const char* BUILTIN_DOWNLOAD_URL = "https://download.orvane.example";
// Microsoft Graph v1.0; paths such as "/me/mailFolders/inbox/messages" go right after it.
inline constexpr const char* BUILTIN_GRAPH_URL = "https://graph.microsoft.com/v1.0";

// Environment overrides (set but empty counts as unset).
inline constexpr const char* SEAL_URL_ENV = "ORVANE_SEAL_URL";
inline constexpr const char* ACCOUNT_URL_ENV = "ORVANE_ACCOUNT_URL";
inline constexpr const char* FEEDBACK_URL_ENV = "ORVANE_FEEDBACK_URL";
inline constexpr const char* VERIFY_URL_ENV = "ORVANE_VERIFY_URL";
inline constexpr const char* DOWNLOAD_URL_ENV = "ORVANE_DOWNLOAD_URL";
inline constexpr const char* GRAPH_URL_ENV = "ORVANE_GRAPH_URL";

// Seal service (base: the settings' base_url).
inline constexpr const char* VERIFY_PATH = "/api/v1/email/verify";  // POST
inline constexpr const char* LISTING_PATH = "/api/v1/vsn/listing";  // GET ?sender=&public_key_b64=
inline constexpr const char* SIGN_PATH = "/api/v1/email/sign";      // POST
// Account service.
inline constexpr const char* HEARTBEAT_PATH = "/api/v1/account/desktop/heartbeat";  // POST
inline constexpr const char* ROSTER_PATH = "/api/v1/account/desktop/roster";        // GET
inline constexpr const char* PRICING_PATH = "/pricing";  // sign-up page, named in a message
// Verify page.
inline constexpr const char* VERIFY_PAGE_PATH = "/email/verify";  // probed and linked with "?hint="
inline constexpr const char* INVITE_PATH = "/invite";             // link, query key "mailbox"
// Feedback endpoint.
inline constexpr const char* FEEDBACK_PATH = "/api/v1/feedback";  // POST
// Download site.
inline constexpr const char* RELEASE_CHANNEL_PATH = "/files/latest.json";  // GET
inline constexpr const char* DOWNLOAD_PAGE_PATH = "/download";

// An override (or settings value) is not an address we may call.
struct ServiceUrlError : SettingsError {
  using SettingsError::SettingsError;
};

// The effective base addresses: the override when set, else the built-in one. Throw
// ServiceUrlError when the override is not https:// (or http:// to a loopback host).
std::string seal_base_url();
std::string account_base_url();
std::string feedback_base_url();
std::string verify_base_url();
std::string download_base_url();
std::string graph_base_url();

// Removes surrounding white space and every trailing "/".
std::string strip_base_url(std::string_view url);

// Base (trailing "/" removed) followed by path.
std::string join_url(std::string_view base, std::string_view path);

// True for https://<host>..., and for http:// when the host is loopback
// (localhost, 127.x.y.z, [::1]). Anything else, including a missing host, is false.
bool is_allowed_service_url(std::string_view url);

// True for a host that is this computer as written: "localhost", 127.x.y.z in four decimal
// parts, "::1" or "[::1]" (any letter case). A name that might resolve elsewhere is false.
bool is_loopback_host(std::string_view host);

// Throws ServiceUrlError naming `what` (a variable or setting name) when the URL is not allowed.
void require_allowed_service_url(std::string_view url, std::string_view what);

}  // namespace orvane::agent::services
