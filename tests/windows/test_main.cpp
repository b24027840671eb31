// The main of every Windows test program. Started with a child role as its first argument, the
// program plays a child process a test starts (the test's own program, so the child is a known
// Windows program under Wine and on Windows alike); otherwise it runs its tests.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "agent/util/allocator.hpp"
#include "agent/util/attachment_text.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/wide_text.hpp"
#include "windows/child_roles.hpp"

namespace {

// Sets the event named by the test once started, then waits (at most a minute, a guard against
// a test that never releases it) for the second event.
int hold(const char* started_name, const char* release_name) {
  const HANDLE started = OpenEventA(EVENT_MODIFY_STATE, FALSE, started_name);
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, release_name);
  if (!started || !release) return 3;
  SetEvent(started);
  return WaitForSingleObject(release, 60000) == WAIT_OBJECT_0 ? 0 : 4;
}

// Standard input to standard output, then a fixed line on standard error.
int echo() {
  // Bytes as they are: text mode would turn each line feed into CR LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  std::cout << input << std::flush;
  std::cerr << orvane::agent::test::ECHO_ERROR_LINE << std::flush;
  return 0;
}

// The text of the attached file of the message in `mail`, as the agent reads it.
int attachment(const char* mail) {
  using namespace orvane::agent::util;
  for (const mime::Part& part : mime::Message(read_file(mail)).parts(8, 1 << 20, 16 << 20)) {
    if (part.filename.empty()) continue;
    AttachmentBudget unhurried;
    unhurried.ocr_milliseconds = 10 * 60 * 1000;
    const auto text = attachment_text(part.type, part.filename, part.content, unhurried);
    if (!text) return 5;
    _setmode(_fileno(stdout), _O_BINARY);
    std::cout << *text << std::flush;
    return 0;
  }
  return 6;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::agent::util::keep_freed_memory_for_reuse();
  using namespace orvane::agent::test;
  if (argc == 4 && std::strcmp(argv[1], HOLD_ROLE) == 0) return hold(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], ECHO_ROLE) == 0) return echo();
  if (argc == 3 && std::strcmp(argv[1], ATTACHMENT_ROLE) == 0) return attachment(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace orvane::agent::test {

std::string own_program() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return util::narrow(std::wstring(path, n));
}

}  // namespace orvane::agent::test
