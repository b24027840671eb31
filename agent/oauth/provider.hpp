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

// The project's own app registrations. Administrators may name their company's own instead
// (settings `oauth_client_id`, `oauth_client_secret`). Google's installed-app "secret" is not a
// secret: Google documents that it ships inside every copy of a native app.
inline constexpr std::string_view kDefaultMicrosoftClientId =
    "5a1f7c9e-0b3d-4e61-9c2a-6f0d8e4b7a31";
inline constexpr std::string_view kDefaultGoogleClientId =
    "418205367114-orvanedesktop.apps.googleusercontent.com";
inline constexpr std::string_view kDefaultGoogleClientSecret = "GOCSPX-orvane-installed-app";
inline constexpr std::string_view kDefaultMicrosoftTenant = "organizations";

struct Provider {
  ProviderKind kind = ProviderKind::microsoft;
  std::string display_name;  // "Microsoft 365" / "Google", as the notices name it
  std::string authorize_url;
  std::string token_url;
  std::string device_code_url;
  std::string revoke_url;  // empty where the provider has none (Microsoft)
  std::string client_id;
  std::string client_secret;  // empty for Microsoft (public client)
  std::vector<std::string> scopes;

  std::string scope_text() const;  // the scopes joined by spaces, as the endpoints take them
};

struct ProviderOptions {
  ProviderKind kind = ProviderKind::microsoft;
  TokenUse use = TokenUse::mail;
  std::string tenant;         // Microsoft only; empty means "organizations"
  std::string client_id;      // empty means the project's own registration
  std::string client_secret;  // Google only; empty means the project's own
};

// The provider with its endpoints. The base address of each provider can be pointed elsewhere
// (ORVANE_MICROSOFT_LOGIN_URL, ORVANE_GOOGLE_OAUTH_URL), for the local stand-in and tests; an
// override must be https://, or http:// to a loopback host (services::ServiceUrlError otherwise).
// A tenant that is not a plain name or GUID is refused (std::invalid_argument): it becomes part
// of the address.
Provider make_provider(const ProviderOptions& options);

// "microsoft" / "google" (the words the command line and the settings use); throws
// std::invalid_argument for anything else.
ProviderKind parse_provider_kind(std::string_view word);
std::string_view provider_word(ProviderKind kind);

}  // namespace orvane::agent::oauth
