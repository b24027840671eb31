/*
 * Takes the helper's address and login from the settings and passes them to the first-send probes.
 * The built-in address and an absent login are set first, so the check runs even when loading the
 * settings throws.
 */
#include "agent/autoseal/first_send_check.hpp"

#include <chrono>

#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/settings/config.hpp"

namespace orvane::agent {

FirstSendCheck run_first_send_check(const std::optional<std::filesystem::path>& config_path) {
  std::string host = agent::LISTEN_HOST;
  int port = agent::LISTEN_PORT;
  std::optional<agent::ProbeLogin> login;
  FirstSendCheck check;
  try {
    agent::AgentConfig config = agent::load_config(config_path);
    if (config.outbound) {
      // Address and port are stored before the secrets are read. If a later step throws, the
      // probes still go to the configured address, only without a login.
      host = config.outbound->listen_host;
      port = config.outbound->listen_port;
      agent::apply_stored_secrets(config);
      const SubmitCredentials credentials = submit_credentials(submit_settings_for(config));
      login = agent::ProbeLogin{
          credentials.user.empty() ? std::string(agent::PROBE_ADDRESS) : credentials.user,
          credentials.password};
      check.login_note =
          credentials.user.empty()
              ? "Mail program login for the helper: any user name, helper password " +
                    credentials.password
              : "Mail program login for the helper: " + credentials.user +
                    " and the password Orvane uses for your outgoing mail";
    }
  } catch (const std::exception&) {
    // Settings we cannot read leave the helper where the recipe tells users to find it; the
    // check itself still says whether anything answers there.
  }
  // The empty third operation makes provider_accept a skipped probe. The lambdas refer to locals,
  // which is fine because they run before this call returns.
  check.result = agent::run_first_send(
      [&] { return agent::probe_listen(host, port); },
      [&] { return agent::probe_mail_data(host, port, std::chrono::seconds(8), login); }, {},
      [] { return agent::probe_verify_hint(); });
  return check;
}

}  // namespace orvane::agent
