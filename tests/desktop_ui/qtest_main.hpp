// QTEST_MAIN for tests whose windows start watch passes on threads of their own: the test
// program ends the way orvane-desktop does (leave_process), so a pass still at work when the
// last test is done never meets the program's static destructors.
#pragma once

#include <QtTest/QtTest>

#include "agent/runtime/leave.hpp"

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
