// The sign-in the settings name (`sign_in`), joined to the secret store: the provider it means,
// the refresh token kept under OAUTH_REFRESH_SECRET, and the one TokenSource a process shares
// between the watch passes and auto-seal.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/oauth/provider.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/settings/config.hpp"

namespace orvane::agent::oauth {

// The provider for these settings (empty values mean the project's own registration). Throws
// std::invalid_argument for a provider word or tenant make_provider refuses.
Provider provider_for(const SignInSettings& settings);

// The refresh token of state_dir's secret store; a rotated one is stored back there.
RefreshTokenStore secret_store_tokens(const std::filesystem::path& state_dir);

// The TokenSource for the settings' sign-in, nullptr when they have none. The same object for the
// same sign-in and state folder for the life of the process, so every watch pass and every
// auto-seal connection shares its access token, its one renewal at a time and its one notice.
std::shared_ptr<TokenSource> shared_token_source(const AgentConfig& config);

// Saves a finished sign-in: config.sign_in (with its account set to `account`) onto the settings
// as they are in `config_path` now, which `config` then holds, and the refresh token into the
// secret store of their state folder. Throws what load_config, the secret store and save_config
// throw; nothing is written to the settings when the store refused.
void save_sign_in(AgentConfig& config, const std::optional<std::filesystem::path>& config_path,
                  const std::string& refresh_token, const std::string& account);

// What signing out did, for the user.
struct SignOutResult {
  bool had_sign_in = false;  // a refresh token was stored
  bool revoked = false;      // the provider confirmed the revocation
  std::string message;       // one or two sentences for the user
};

// Revokes the stored refresh token at the provider when it has a revocation address, removes it
// from the secret store either way, and clears sign_in.account in the settings. Throws what the
// secret store and save_config throw.
SignOutResult sign_out(AgentConfig& config,
                       const std::optional<std::filesystem::path>& config_path);

}  // namespace orvane::agent::oauth
