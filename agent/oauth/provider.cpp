/*
 * Turns a few sign-in options into a filled Provider: addresses, client registration and scopes.
 * make_provider does the work in one branch for each provider, taking its base address from an
 * environment variable when one is set and from the constants otherwise. Values given in the
 * options come before those compiled in through the macros. The remaining functions translate
 * between enum values, tenants and the words shown to users or written in settings.
 */
#include "agent/oauth/provider.hpp"

#include <algorithm>
#include <stdexcept>

#include "agent/settings/config.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"

// A build without a registration (CMake passes these; a tool compiling the file alone may not).
#ifndef ORVANE_MICROSOFT_CLIENT_ID
#define ORVANE_MICROSOFT_CLIENT_ID ""
#endif
#ifndef ORVANE_GOOGLE_CLIENT_ID
#define ORVANE_GOOGLE_CLIENT_ID ""
#endif
#ifndef ORVANE_GOOGLE_CLIENT_SECRET
#define ORVANE_GOOGLE_CLIENT_SECRET ""
#endif

namespace orvane::agent::oauth {
namespace {

constexpr std::string_view kMicrosoftLogin = "https://login.microsoftonline.com";
// Google serves the consent page from accounts.google.com and the token and device endpoints from
// oauth2.googleapis.com; one override replaces both, with the same paths below it.
constexpr std::string_view kGoogleAccounts = "https://accounts.google.com";
constexpr std::string_view kGoogleApis = "https://oauth2.googleapis.com";

// An empty result tells the caller to use its own default. The variable's name is also passed to
// the check as the label of the address, so a refusal can say which setting caused it.
std::string base_override(const char* variable) {
  const std::string value = util::get_env_or_empty(variable);
  if (value.empty()) return {};
  std::string base = services::strip_base_url(value);
  services::require_allowed_service_url(base, variable);
  return base;
}

}  // namespace

// The macros are string literals, so the returned view stays valid for the life of the program.
std::string_view built_in_client_id(ProviderKind kind) {
  return kind == ProviderKind::microsoft ? ORVANE_MICROSOFT_CLIENT_ID : ORVANE_GOOGLE_CLIENT_ID;
}

std::string_view built_in_client_secret(ProviderKind kind) {
  return kind == ProviderKind::microsoft ? "" : ORVANE_GOOGLE_CLIENT_SECRET;
}

// The names are compared exactly; any other text is taken as one organisation, so "contoso.com"
// gives "account of the contoso.com organisation".
std::string tenant_description(std::string_view tenant) {
  if (tenant.empty() || tenant == kDefaultMicrosoftTenant) return "work or school account";
  if (tenant == kPersonalMicrosoftTenant) return "personal Microsoft account";
  if (tenant == kAnyMicrosoftTenant) return "work, school or personal account";
  return "account of the " + std::string(tenant) + " organisation";
}

std::string Provider::scope_text() const {
  std::string text;
  for (const auto& scope : scopes) {
    // The space goes in only once there is text before it, so a single scope has no separator and
    // the list has none at its end.
    if (!text.empty()) text += ' ';
    text += scope;
  }
  return text;
}

// Fields that do not apply keep their defaults: revoke_url stays empty for Microsoft and tenant
// for Google. The use option changes the scopes for Microsoft only.
Provider make_provider(const ProviderOptions& options) {
  Provider provider;
  provider.kind = options.kind;
  if (options.kind == ProviderKind::microsoft) {
    const std::string tenant =
        options.tenant.empty() ? std::string(kDefaultMicrosoftTenant) : options.tenant;
    // The default has been filled in by now, so an unset tenant is tested as "organizations". The
    // test must stay ahead of root, where the tenant becomes part of the path.
    if (!is_plain_tenant(tenant))
      throw std::invalid_argument("The Microsoft tenant is not a name or an id: " + tenant);
    std::string base = base_override("ORVANE_MICROSOFT_LOGIN_URL");
    if (base.empty()) base = kMicrosoftLogin;
    const std::string root = base + "/" + tenant + "/oauth2/v2.0";
    provider.display_name = "Microsoft 365";
    provider.tenant = tenant;
    provider.authorize_url = root + "/authorize";
    provider.token_url = root + "/token";
    provider.device_code_url = root + "/devicecode";
    provider.client_id = options.client_id.empty() ? std::string(built_in_client_id(options.kind))
                                                   : options.client_id;
    // A Microsoft access token is meant for one resource, so Graph and Outlook scopes are kept in
    // separate sets. offline_access is in both because the refresh token depends on it.
    if (options.use == TokenUse::graph) {
      provider.scopes = {"https://graph.microsoft.com/Mail.Read",
                         "https://graph.microsoft.com/Mail.Send", "offline_access"};
    } else {
      provider.scopes = {"https://outlook.office.com/IMAP.AccessAsUser.All",
                         "https://outlook.office.com/SMTP.Send", "offline_access"};
    }
  } else {
    std::string accounts = base_override("ORVANE_GOOGLE_OAUTH_URL");
    std::string apis = accounts;
    if (accounts.empty()) {
      accounts = kGoogleAccounts;
      apis = kGoogleApis;
    }
    provider.display_name = "Google";
    provider.authorize_url = accounts + "/o/oauth2/v2/auth";
    provider.token_url = apis + "/token";
    provider.device_code_url = apis + "/device/code";
    provider.revoke_url = apis + "/revoke";
    // A company's own client comes with its own secret: the built-in secret belongs to the
    // built-in client only.
    if (options.client_id.empty()) {
      provider.client_id = built_in_client_id(options.kind);
      provider.client_secret = built_in_client_secret(options.kind);
    } else {
      provider.client_id = options.client_id;
      // Taken as given even when empty: the built-in secret is not filled in beside a company's
      // client_id. In the branch above, a secret given without a client_id is ignored.
      provider.client_secret = options.client_secret;
    }
    // Google has one scope for IMAP and SMTP; its refresh tokens need no offline_access scope
    // (access_type=offline on the consent request does that).
    provider.scopes = {"https://mail.google.com/"};
  }
  return provider;
}

// Accepts exactly the words provider_word returns, in lower case, so the two convert back and
// forth without loss; "Google" throws.
ProviderKind parse_provider_kind(std::string_view word) {
  if (word == "microsoft") return ProviderKind::microsoft;
  if (word == "google") return ProviderKind::google;
  throw std::invalid_argument("Unknown sign-in provider \"" + std::string(word) +
                              "\" (microsoft or google)");
}

std::string_view provider_word(ProviderKind kind) {
  return kind == ProviderKind::microsoft ? "microsoft" : "google";
}

}  // namespace orvane::agent::oauth
