// How the window's program ends (leave_process): with a pass at work on another thread it ends
// at once, without the static destructors that would pull the pass's state from under it; with
// none at work it ends as usual and no pass starts after it. Each case runs in a child process
// of its own (a death test), since leaving keeps the pass turn for good.
#include "agent/runtime/leave.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "agent/util/detached_work.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

void say_when_static_destructors_run() {
  std::atexit([] { std::fputs("static destructors ran\n", stderr); });
}

TEST(LeaveProcess, WithAPassAtWorkTheProcessEndsAtOnceWithoutStaticDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        say_when_static_destructors_run();
        std::promise<void> holding;
        std::promise<void> never;
        std::thread([&] {
          const auto turn = take_pass_turn();
          holding.set_value();
          never.get_future().wait();
        }).detach();
        holding.get_future().wait();
        std::fputs("leaving\n", stderr);
        std::exit(leave_process(3));
      },
      ::testing::ExitedWithCode(3), AllOf(HasSubstr("leaving"), Not(HasSubstr("destructors ran"))));
}

// A self-test check or a window job still running on its own thread counts like a pass.
TEST(LeaveProcess, WorkOnAThreadNobodyWaitsForAlsoEndsItAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        say_when_static_destructors_run();
        std::promise<void> started;
        std::promise<void> never;
        std::thread([&] {
          const util::DetachedWork running;
          started.set_value();
          never.get_future().wait();
        }).detach();
        started.get_future().wait();
        std::exit(leave_process(5));
      },
      ::testing::ExitedWithCode(5), Not(HasSubstr("destructors ran")));
}

TEST(LeaveProcess, WithNoPassAtWorkItEndsAsUsualAndNoPassStartsAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        say_when_static_destructors_run();
        // A pass that ran and ended before the quit leaves nothing behind.
        std::thread([] { const auto turn = take_pass_turn(); }).join();
        const int status = leave_process(4);
        // The turn stays with the leaving thread: another thread cannot take it.
        bool taken = true;
        std::thread([&taken] { taken = hold_passes_for_exit(); }).join();
        std::fputs(taken ? "a pass could start\n" : "turn kept\n", stderr);
        std::exit(status);
      },
      ::testing::ExitedWithCode(4),
      AllOf(HasSubstr("turn kept"), HasSubstr("static destructors ran")));
}

}  // namespace
}  // namespace orvane::agent
