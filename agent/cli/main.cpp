// orvane-agent: the Orvane watch without a window, for servers, scripts and a first look.
#include <iostream>
#include <string>
#include <vector>

#include "agent/cli/first_send_cmd.hpp"
#include "agent/cli/history_cmd.hpp"
#include "agent/cli/sign_in_cmd.hpp"
#include "agent/cli/support_cmd.hpp"
#include "agent/cli/vault_cmd.hpp"
#include "agent/util/allocator.hpp"
#include "agent/util/tls.hpp"
#include "commands.hpp"
#include "options.hpp"

using namespace orvane::agent::cli;

// Parses the command line, then hands over to one command whose return value becomes the exit
// code. Exit code 2 stands for a command line that could not be understood. The allocator call
// comes first, before parsing builds its strings.
int main(int argc, char** argv) {
  orvane::agent::util::keep_freed_memory_for_reuse();
  Options options;
  try {
    // The program name is skipped. Without arguments the vector is empty, parse_options throws,
    // and the usage text is shown with exit code 2.
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "orvane-agent: " << error.what() << "\n\n" << usage();
    return 2;
  }
  // Every connection this program makes trusts the CA file shipped beside it.
  orvane::agent::install_default_trust();
  // There is no default label, so a compiler's switch warning can point out a new Command without
  // a case.
  switch (options.command) {
    case Command::help:
      std::cout << usage();
      return 0;
    case Command::version:
      std::cout << "orvane-agent " << ORVANE_VERSION << "\n";
      return 0;
    case Command::once:
      return check_once(options);
    case Command::watch:
      return watch(options);
    case Command::first_send:
      return run_first_send_command(options, std::cout);
    case Command::diagnostics:
      return orvane::agent::run_diagnostics_command(std::cout, options.config_path);
    case Command::check_update:
      return orvane::agent::run_check_update_command(std::cout);
    case Command::create_vault:
      return orvane::agent::run_create_vault_command(std::cout, options.config_path);
    case Command::sign_in:
      return run_sign_in_command(options, std::cout, std::cerr);
    case Command::sign_out:
      return run_sign_out_command(options, std::cout, std::cerr);
    case Command::self_test:
      return orvane::agent::run_self_test_command(std::cout, options.config_path);
    case Command::history:
      return run_history_command(options, std::cout, std::cerr);
    case Command::false_alarm:
    // Both share one function, which looks at options.command again to tell marking from undoing.
    case Command::undo_false_alarm:
      return run_false_alarm_command(options, std::cout, std::cerr);
    case Command::export_vault:
      // Standard input is passed along because the export may have to ask for the recovery key.
      return orvane::agent::run_export_vault_command(options.export_dest, std::cin, std::cout,
                                                     options.config_path, &std::cerr);
  }
  // Each Command value returns above, so this only gives the function a defined end.
  return 2;
}
