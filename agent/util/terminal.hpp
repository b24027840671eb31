// Reading a secret (the vault's recovery key) from the terminal without showing it.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace orvane::agent::util {

// Reads one line from `in` (a final "\r" removed); nothing at end of input. When `in` is the
// process's standard input and that is a terminal, the typed characters are not echoed, and a
// line break is written to `out` afterwards because the user's Enter was not shown either.
std::optional<std::string> read_line_without_echo(std::istream& in, std::ostream& out);

// Whether standard input is a terminal (the part each system provides).
bool stdin_is_terminal();

// Turns terminal echo of standard input off (false) or back on (true). Returns whether the
// terminal accepted the change.
bool set_stdin_echo(bool on);

}  // namespace orvane::agent::util
