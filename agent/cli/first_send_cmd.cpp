#include "first_send_cmd.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "agent/config.hpp"
#include "agent/first_send.hpp"
#include "desktop/core/seal.hpp"
#include "desktop/core/submit.hpp"

namespace orvane::agent::cli {

int run_first_send_command(const Options& options, std::ostream& out) {
  std::string host = LISTEN_HOST;
  int port = LISTEN_PORT;
  std::optional<ProbeLogin> login;
  std::string login_note;
  try {
    AgentConfig config = load_config(options.config_path);
    if (config.outbound) {
      host = config.outbound->listen_host;
      port = config.outbound->listen_port;
      apply_stored_secrets(config);
      const desktop::SubmitCredentials credentials =
          desktop::submit_credentials(desktop::submit_settings_for(config));
      login = ProbeLogin{credentials.user.empty() ? std::string(PROBE_ADDRESS) : credentials.user,
                         credentials.password};
      login_note = credentials.user.empty()
                       ? "Mail program login for the helper: any user name, helper password " +
                             credentials.password
                       : "Mail program login for the helper: " + credentials.user +
                             " and the password Orvane uses for your outgoing mail";
    }
  } catch (const std::exception&) {
    // Settings we cannot read leave the helper where the recipe tells users to find it; the
    // check itself still says whether anything answers there.
  }
  const WizardResult result =
      run_first_send([&] { return probe_listen(host, port); },
                     [&] { return probe_mail_data(host, port, std::chrono::seconds(8), login); },
                     {}, [] { return probe_verify_hint(); });
  out << first_send_report(result) << std::endl;
  if (!login_note.empty()) out << login_note << std::endl;
  return result.first_red() ? 1 : 0;
}

}  // namespace orvane::agent::cli
