// POSIX terminals: echo is a termios local flag.
#include <termios.h>
#include <unistd.h>

#include "agent/util/terminal.hpp"

namespace orvane::agent::util {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool set_stdin_echo(bool on) {
  termios mode{};
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  if (on) {
    mode.c_lflag |= ECHO;
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  // TCSAFLUSH: nothing typed ahead while echo was still on is read as part of the secret.
  return ::tcsetattr(STDIN_FILENO, on ? TCSANOW : TCSAFLUSH, &mode) == 0;
}

}  // namespace orvane::agent::util
