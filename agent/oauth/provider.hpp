// The two identity providers a mailbox signs in with (Microsoft identity platform and Google),
// described as data: their endpoints, the app registration and the scopes each use needs.
// Nothing here talks to the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent::oauth {

enum class ProviderKind { microsoft, google };

// What the tokens are for: IMAP and SMTP with SASL XOAUTH2/OAUTHBEARER, or Microsoft Graph.
enum class TokenUse { mail, graph };

// The app registration a build carries: the one a distributor registered with Microsoft or
// Google and named when building (CMake options ORVANE_MICROSOFT_CLIENT_ID,
// ORVANE_GOOGLE_CLIENT_ID, ORVANE_GOOGLE_CLIENT_SECRET); empty in a build without one. A
// company's own registration in the settings (`client_id`, `client_secret`) comes first. Google's
// installed-app "secret" is not a secret: Google documents that it ships inside every copy of a
// desktop program.
std::string_view built_in_client_id(ProviderKind kind);
std::string_view built_in_client_secret(ProviderKind kind);

// Where a user or administrator reads how to register the app, named by every "no registration"
// text.
inline constexpr std::string_view kRegistrationGuide = "docs/sign-in.md";

// The Microsoft tenants the setup offers by name: work or school accounts of any organisation,
// personal Microsoft accounts (Outlook.com, Hotmail, Live), or both. Any other value names one
// organisation's tenant (a domain or a GUID).
inline constexpr std::string_view kDefaultMicrosoftTenant = "organizations";
inline constexpr std::string_view kPersonalMicrosoftTenant = "consumers";
inline constexpr std::string_view kAnyMicrosoftTenant = "common";

// The user's words for the accounts a tenant takes: "work or school account", "personal
// Microsoft account", "work, school or personal account", "the contoso.com organisation".
std::string tenant_description(std::string_view tenant);

struct Provider {
  ProviderKind kind = ProviderKind::microsoft;
  std::string display_name;  // "Microsoft 365" / "Google", as the notices name it
  std::string authorize_url;
  std::string token_url;
  std::string device_code_url;
  std::string revoke_url;     // empty where the provider has none (Microsoft)
  std::string tenant;         // Microsoft only: the tenant in the addresses ("organizations", ...)
  std::string client_id;      // empty: this build has no registration and none is set
  std::string client_secret;  // empty for Microsoft (public client)
  std::vector<std::string> scopes;

  std::string scope_text() const;  // the scopes joined by spaces, as the endpoints take them
};

struct ProviderOptions {
  ProviderKind kind = ProviderKind::microsoft;
  TokenUse use = TokenUse::mail;
  std::string tenant;         // Microsoft only; empty means "organizations"
  std::string client_id;      // empty means the registration this build carries, if any
  std::string client_secret;  // Google only; empty means the one this build carries
};

// The provider with its endpoints. The base address of each provider can be pointed elsewhere
// (ORVANE_MICROSOFT_LOGIN_URL, ORVANE_GOOGLE_OAUTH_URL), for the local stand-in and tests; an
// override must be https://, or http:// to a loopback host (services::ServiceUrlError otherwise).
// A tenant that is not a plain name or GUID is refused (std::invalid_argument): it becomes part
// of the address. Without a registration (none in the settings, none built in) the provider's
// client_id stays empty and every request of the flows throws OAuthError "no_registration".
Provider make_provider(const ProviderOptions& options);

// "microsoft" / "google" (the words the command line and the settings use); throws
// std::invalid_argument for anything else.
ProviderKind parse_provider_kind(std::string_view word);
std::string_view provider_word(ProviderKind kind);

}  // namespace orvane::agent::oauth
