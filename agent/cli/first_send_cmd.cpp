#include "first_send_cmd.hpp"

#include <string>

#include "agent/config.hpp"
#include "agent/first_send.hpp"

namespace orvane::agent::cli {

int run_first_send_command(const Options& options, std::ostream& out) {
  std::string host = LISTEN_HOST;
  int port = LISTEN_PORT;
  try {
    const AgentConfig config = load_config(options.config_path);
    if (config.outbound) {
      host = config.outbound->listen_host;
      port = config.outbound->listen_port;
    }
  } catch (const std::exception&) {
    // Settings we cannot read leave the helper where the recipe tells users to find it; the
    // check itself still says whether anything answers there.
  }
  const WizardResult result = run_first_send([&] { return probe_listen(host, port); },
                                             [&] { return probe_mail_data(host, port); }, {},
                                             [] { return probe_verify_hint(); });
  out << first_send_report(result) << std::endl;
  return result.first_red() ? 1 : 0;
}

}  // namespace orvane::agent::cli
