#include "agent/oauth/stored_sign_in.hpp"

#include <map>
#include <mutex>

#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"

namespace orvane::agent::oauth {

Provider provider_for(const SignInSettings& settings) {
  return make_provider(ProviderOptions{
      .kind = parse_provider_kind(settings.provider),
      .use = settings.use == "graph" ? TokenUse::graph : TokenUse::mail,
      .tenant = settings.tenant,
      .client_id = settings.client_id,
      .client_secret = settings.client_secret,
  });
}

RefreshTokenStore secret_store_tokens(const std::filesystem::path& state_dir) {
  return RefreshTokenStore{
      .load = [state_dir] { return get_secret(OAUTH_REFRESH_SECRET, state_dir).value_or(""); },
      .save =
          [state_dir](const std::string& token) {
            put_secret(OAUTH_REFRESH_SECRET, token, state_dir);
          }};
}

std::shared_ptr<TokenSource> shared_token_source(const AgentConfig& config) {
  if (!config.sign_in) return nullptr;
  Provider provider = provider_for(*config.sign_in);
  // Everything that makes two sign-ins different; the provider's addresses include the
  // ORVANE_* overrides in force, so a changed override is a different sign-in too.
  const std::string key = provider.token_url + '\n' + provider.client_id + '\n' +
                          provider.client_secret + '\n' + provider.scope_text() + '\n' +
                          path_to_text(config.state_dir);
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<TokenSource>> sources;
  std::lock_guard lock(mutex);
  auto& source = sources[key];
  if (!source) {
    source =
        std::make_shared<TokenSource>(std::move(provider), secret_store_tokens(config.state_dir));
  }
  return source;
}

void save_sign_in(AgentConfig& config, const std::optional<std::filesystem::path>& config_path,
                  const std::string& refresh_token, const std::string& account) {
  if (!config.sign_in) throw std::logic_error("save_sign_in without sign_in settings");
  if (refresh_token.empty()) {
    throw OAuthError("bad_answer", "the provider gave no refresh token (offline access)");
  }
  // A sign-in waits minutes for the user, and the settings may have been saved meanwhile (the
  // window's setup, another program): only the sign-in is set on what is on disk now.
  const SignInSettings signed_in = *config.sign_in;
  config = load_config(config_path);
  config.sign_in = signed_in;
  std::filesystem::create_directories(config.state_dir);
  // The token first: settings that name an account whose token is missing would read as signed
  // in when it is not.
  put_secret(OAUTH_REFRESH_SECRET, refresh_token, config.state_dir);
  config.sign_in->account = account;
  save_config(config, config_path);
  log_event("sign-in", {{"provider", config.sign_in->provider}, {"use", config.sign_in->use}},
            {.state_dir = config.state_dir});
}

SignOutResult sign_out(AgentConfig& config,
                       const std::optional<std::filesystem::path>& config_path) {
  SignOutResult result;
  const std::string refresh = get_secret(OAUTH_REFRESH_SECRET, config.state_dir).value_or("");
  result.had_sign_in = !refresh.empty();
  std::string name = "the provider";
  if (config.sign_in) {
    const Provider provider = provider_for(*config.sign_in);
    name = provider.display_name;
    if (result.had_sign_in) result.revoked = revoke_token(provider, refresh);
  }
  // An empty value is the store's "none": every reader treats it as signed out.
  if (result.had_sign_in) put_secret(OAUTH_REFRESH_SECRET, "", config.state_dir);
  // This process's watch and auto-seal stop using the access token they still hold.
  if (config.sign_in) shared_token_source(config)->forget();
  if (config.sign_in && !config.sign_in->account.empty()) {
    config.sign_in->account.clear();
    save_config(config, config_path);
  }
  if (!result.had_sign_in) {
    result.message = "Not signed in: nothing to sign out.";
  } else if (result.revoked) {
    result.message = "Signed out. " + name + " ended the sign-in and this computer forgot it.";
  } else {
    result.message = "Signed out on this computer. " + name +
                     " was not asked to end the sign-in (it offers no way to, or could not be "
                     "reached); remove Orvane from your account's app access to end it there too.";
  }
  log_event("sign-out", {{"revoked", result.revoked}}, {.state_dir = config.state_dir});
  return result;
}

}  // namespace orvane::agent::oauth
