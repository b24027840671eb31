// QTEST_MAIN for tests whose windows start watch passes on threads of their own: the test
// program ends the way orvane-desktop does (leave_process), so a pass still at work when the
// last test is done never meets the program's static destructors.
#pragma once

#include <QtTest/QtTest>

#include "agent/runtime/leave.hpp"
#include "agent/util/detached_work.hpp"

#define ORVANE_QTEST_MAIN(TestObject)                                    \
  int main(int argc, char* argv[]) {                                     \
    const int status = [&] {                                             \
      QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
      QTEST_MAIN_SETUP()                                                 \
      TestObject tc;                                                     \
      QTEST_SET_MAIN_SOURCE_PATH                                         \
      return QTest::qExec(&tc, argc, argv);                              \
    }();                                                                 \
    return orvane::agent::leave_process(status);                         \
  }

// Waits, with the event loop running, until no work on a thread nobody waits for is left (a
// self-test check or a job of a window of the test before). Tests change the environment, and
// setenv beside another thread's getenv (libcurl reads its proxy variables on every request) is
// undefined behaviour. Each test program calls it from cleanup(), after every test function.
inline void settle_background_work() {
  QVERIFY2(
      QTest::qWaitFor([] { return !orvane::agent::util::DetachedWork::any_running(); }, 120000),
      "work on a thread of its own still runs two minutes after the test");
}
