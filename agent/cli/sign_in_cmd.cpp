/*
 * Runs the terminal's sign-in and sign-out and turns every failure derived from std::exception
 * into a line on the error stream and exit code 1. Signing in goes through three stages: load the
 * settings and settle the provider, get tokens through the browser or the device flow, then save
 * the refresh token with the account name. The sign-in settings are chosen in memory first and
 * handed to save_sign_in only once tokens have arrived, so a failed or refused approval never
 * reaches the saving step. Both commands refuse a named settings file that does not exist before
 * loading anything.
 */
#include "agent/cli/sign_in_cmd.hpp"

#include "agent/diag/diag_report.hpp"
#include "agent/oauth/sign_in.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::cli {
namespace {

// The mailbox the sign-in is for, as the settings name it (the providers' token answers do not).
std::string mailbox_of(const AgentConfig& config) {
  // The order decides when several are set: the IMAP user wins over the SMTP user, and the Graph
  // mailboxes are only asked when both are absent or empty.
  if (config.imap && !config.imap->user.empty()) return config.imap->user;
  if (config.outbound && !config.outbound->smtp_user.empty()) return config.outbound->smtp_user;
  if (config.graph) {
    for (const std::string& mailbox : config.graph->mailboxes) {
      if (std::string trimmed = util::trim_ascii(mailbox); !trimmed.empty()) return trimmed;
    }
  }
  return {};
}

// The sign-in settings for `provider`: the ones already there when they name it (an
// administrator's tenant and client id stay), else new ones whose use follows the mailbox.
SignInSettings sign_in_settings_for(const AgentConfig& config, const std::string& provider) {
  // Settings for another provider are not merged: switching from one to the other starts from
  // fresh SignInSettings, so the old tenant and client id do not carry over.
  if (config.sign_in && config.sign_in->provider == provider) return *config.sign_in;
  SignInSettings settings;
  settings.provider = provider;
  // The whole && chain is the condition of the ?:. Only Microsoft with Graph settings and no IMAP
  // settings gives "graph"; with both present, or with Google, it is "mail".
  settings.use = provider == "microsoft" && config.graph && !config.imap ? "graph" : "mail";
  return settings;
}

// ", with a personal Microsoft account" and the like: which accounts the sign-in takes.
std::string sign_in_kind(const oauth::Provider& provider) {
  // Empty for other providers, so the closing sentence in run_sign_in_command reads on without a
  // bracket.
  if (provider.kind != oauth::ProviderKind::microsoft) return {};
  return " (" + oauth::tenant_description(provider.tenant) + ")";
}

}  // namespace

int run_sign_in_command(const Options& options, std::ostream& out, std::ostream& err) {
  if (auto missing = missing_settings_file(options.config_path)) {
    err << *missing << "\n";
    return 1;
  }
  // Declared outside the try blocks because the second one, and its handler that names the
  // provider, need what the first one filled in.
  AgentConfig config;
  oauth::Provider provider;
  try {
    config = load_config(options.config_path);
    // Must come before provider_for, which reads these settings; save_sign_in later gets the same
    // config with this choice in it.
    config.sign_in = sign_in_settings_for(config, options.sign_in_provider);
    provider = oauth::provider_for(*config.sign_in);
  } catch (const std::exception& error) {
    err << agent::human_error(error) << "\n";
    return 1;
  }
  try {
    // Google refuses its device flow the mail scope, and many Microsoft tenants block device
    // codes by policy: the browser flow (a loopback redirect with PKCE) serves both.
    const bool browser = options.sign_in_browser || provider.kind == oauth::ProviderKind::google;
    // Both flows fill the same TokenSet, so saving and reporting below need not know which one
    // ran.
    oauth::TokenSet tokens;
    if (browser) {
      tokens = oauth::sign_in_with_browser(
          provider, oauth::BrowserSignIn{.open_browser =
                                             [&](const std::string& url) {
                                               out << "To sign in to " << provider.display_name
                                                   << ", open this address in a browser on this "
                                                      "computer:\n"
                                                   << url << std::endl;
                                               // A browser that does not open is no failure. The
                                               // address is already printed and flushed, so the
                                               // user can open it by hand while the sign-in goes on
                                               // waiting.
                                               if (!open_web_address(url))
                                                 out << "(No browser could be opened here: copy "
                                                        "the address into one.)\n";
                                               out << "Waiting for the sign-in..." << std::endl;
                                             },
                                         .login_hint = mailbox_of(config),
                                         .limit = std::chrono::minutes(10),
                                         .cancel = nullptr});
    } else {
      tokens = oauth::sign_in_with_device(
          provider, oauth::DeviceSignIn{.show =
                                            [&](const oauth::DeviceCode& device) {
                                              out << "To sign in to " << provider.display_name
                                                  << ", open " << device.verification_uri
                                                  << " in a browser and enter the code "
                                                  << device.user_code << "\n"
                                                  << "Waiting for the sign-in..." << std::endl;
                                            },
                                        .cancel = nullptr,
                                        .sleep = nullptr});
    }
    // May be empty when the settings name no mailbox; the sign-in is still saved, and the message
    // then leaves out " as ".
    const std::string account = mailbox_of(config);
    // Stands before the success message, so if saving throws, the user sees the error and exit
    // code 1 instead of "Signed in".
    oauth::save_sign_in(config, options.config_path, tokens.refresh_token, account);
    out << "Signed in to " << provider.display_name << (account.empty() ? "" : " as " + account)
        << sign_in_kind(provider) << ". The watch and auto-seal use this sign-in from now on."
        << std::endl;
    return 0;
  } catch (const oauth::OAuthError& error) {
    // OAuth errors have a handler of their own because their text needs the provider's name; other
    // exceptions go through human_error. Both fall through to the return of 1 below.
    err << oauth::user_message(error, provider.display_name) << "\n";
  } catch (const std::exception& error) {
    err << agent::human_error(error) << "\n";
  }
  return 1;
}

int run_sign_out_command(const Options& options, std::ostream& out, std::ostream& err) {
  if (auto missing = missing_settings_file(options.config_path)) {
    err << *missing << "\n";
    return 1;
  }
  try {
    AgentConfig config = load_config(options.config_path);
    // The exit code is 0 whenever sign_out returns without throwing; what it achieved is told only
    // by the printed message.
    out << oauth::sign_out(config, options.config_path).message << std::endl;
    return 0;
  } catch (const std::exception& error) {
    err << agent::human_error(error) << "\n";
    return 1;
  }
}

}  // namespace orvane::agent::cli
