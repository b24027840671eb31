// Child processes on Windows: a child gets its standard handles and nothing else this process
// could hand down, so a caller reading our output through a pipe is never kept waiting by a
// child (a popup) that outlives us.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "agent/util/process.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>

#include "windows/child_roles.hpp"

namespace orvane::agent::util {
namespace {

struct Event {
  HANDLE h;
  explicit Event(const std::string& name) : h(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}
  ~Event() { CloseHandle(h); }
};

TEST(WindowsProcess, ChildDoesNotInheritTheCallersPipe) {
  // The pipe stands for the one a caller reads `orvane-agent --once` through: its write end is
  // inheritable, as a standard handle given to this process is.
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  const std::string tag = std::to_string(GetCurrentProcessId());
  const Event started("orvane-test-started-" + tag), release("orvane-test-release-" + tag);

  // Started the way a popup is: on a thread of its own, outliving the caller's work.
  auto child = std::async(std::launch::async, [&] {
    return run_process({test::own_program(), test::HOLD_ROLE, "orvane-test-started-" + tag,
                        "orvane-test-release-" + tag});
  });
  ASSERT_EQ(WaitForSingleObject(started.h, 60000), WAIT_OBJECT_0) << "the child never started";

  // With our write end closed, the pipe is broken unless the running child holds a copy.
  CloseHandle(write_end);
  DWORD available = 0;
  const bool peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) != 0;
  const DWORD error = GetLastError();
  SetEvent(release.h);
  const ProcessResult result = child.get();
  CloseHandle(read_end);
  EXPECT_FALSE(peeked) << "the child holds the caller's pipe open";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(result.exit_code, 0);
}

// The standard handles still reach the child, in every combination run_process offers.
TEST(WindowsProcess, StandardHandlesStillReachTheChild) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    bool capture;
    std::string output;
    std::string errors;
  };
  const std::string big(300000, 'x');  // more than one pipe buffer each way
  const Case cases[] = {
      {"input and output", std::string("to the child\n"), true, "to the child\n",
       test::ECHO_ERROR_LINE},
      {"large input and output", big, true, big, test::ECHO_ERROR_LINE},
      {"output only (input is the null device)", std::nullopt, true, "", test::ECHO_ERROR_LINE},
      {"neither (both are the null device)", std::string("unread"), false, "", ""},
      {"nothing at all", std::nullopt, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.input = c.input;
    options.capture_output = c.capture;
    const ProcessResult result = run_process({test::own_program(), test::ECHO_ROLE}, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
}

}  // namespace
}  // namespace orvane::agent::util
