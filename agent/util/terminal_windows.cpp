// Windows consoles: echo is a console input mode.
#include <windows.h>

#include "agent/util/terminal.hpp"

namespace orvane::agent::util {

// GetConsoleMode() fails on a handle that is not a console, so input redirected from a file or
// pipe gives false.
bool stdin_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool set_stdin_echo(bool on) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) return false;
  // Changes the echo bit alone and keeps the other input modes just read.
  mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  return ::SetConsoleMode(input, mode) != 0;
}

}  // namespace orvane::agent::util
