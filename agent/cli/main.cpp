// orvane-agent: the Orvane watch without a window, for servers, scripts and a first look.
#include "commands.hpp"
#include "options.hpp"

#include <iostream>
#include <string>
#include <vector>

using namespace orvane::agent::cli;

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "orvane-agent: " << error.what() << "\n\n" << usage();
    return 2;
  }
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
  }
  return 2;
}
