// The child processes a Windows test program can play (tests/windows/test_main.cpp), and how a
// test names its own program to start one.
#pragma once

#include <string>

namespace orvane::agent::test {

// "<program> --hold-child STARTED RELEASE": sets the named event STARTED, then waits for the
// named event RELEASE and exits 0.
inline constexpr const char* HOLD_ROLE = "--hold-child";
// "<program> --echo-child": copies standard input to standard output, writes ECHO_ERROR_LINE to
// standard error, exits 0.
inline constexpr const char* ECHO_ROLE = "--echo-child";
inline constexpr const char* ECHO_ERROR_LINE = "echo child done\n";
// "<program> --attachment-child MAIL": writes the text of the attached file of the message in
// the file MAIL to standard output and exits 0; exits 5 when the file is not read.
inline constexpr const char* ATTACHMENT_ROLE = "--attachment-child";

// The running test program's own path (UTF-8).
std::string own_program();

}  // namespace orvane::agent::test
