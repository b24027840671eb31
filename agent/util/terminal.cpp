/*
 * Switches echo off around one line read and restores it before the result is examined, so end of
 * input restores it too.
 */
#include "agent/util/terminal.hpp"

#include <iostream>

namespace orvane::agent::util {

std::optional<std::string> read_line_without_echo(std::istream& in, std::ostream& out) {
  // If the terminal refuses, hide stays false and nothing is restored.
  const bool hide = &in == &std::cin && stdin_is_terminal() && set_stdin_echo(false);
  std::string line;
  const bool got = static_cast<bool>(std::getline(in, line));
  if (hide) {
    set_stdin_echo(true);
    out << "\n";
    out.flush();
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::agent::util
