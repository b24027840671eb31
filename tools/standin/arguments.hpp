// Command line of orvane-standin.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"

namespace orvane::standin {

struct Arguments {
  int port = 8787;  // 0: the kernel picks a free port
  std::filesystem::path data_dir;
  bool help = false;
};

struct ArgumentError : StandinError {
  using StandinError::StandinError;
};

// Throws ArgumentError with a one-line reason. A missing --data gives default_data_dir().
Arguments parse_arguments(const std::vector<std::string>& args);

// "standin" under the user's state directory: $XDG_STATE_HOME/orvane, else ~/.local/state/orvane.
std::filesystem::path default_data_dir();

std::string usage();

}  // namespace orvane::standin
