// The save tries both logins before it writes anything. Tests that are not about those logins
// answer them here (every login works unless a case says otherwise) and see what was tried;
// nothing leaves this machine.
#pragma once

#include <QtTest/QtTest>
#include <mutex>
#include <vector>

#include "agent/settings/config.hpp"
#include "desktop/app/actions/login_probe.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"

namespace desk_test {

inline orvane::agent::CheckLine login_ok(const char* name) {
  return {name, orvane::agent::CheckState::ok, "logs in", ""};
}

class LoginStub {
 public:
  LoginStub() {
    orvane::desktop::set_login_probe([this](const orvane::agent::AgentConfig& config) {
      std::lock_guard lock(mutex_);
      tried_.push_back(config);
      return answer_;
    });
  }
  ~LoginStub() { orvane::desktop::set_login_probe({}); }
  LoginStub(const LoginStub&) = delete;
  LoginStub& operator=(const LoginStub&) = delete;

  // The settings each save tried its logins with, in order.
  std::vector<orvane::agent::AgentConfig> tried() const {
    std::lock_guard lock(mutex_);
    return tried_;
  }
  void answer(const orvane::desktop::LoginResults& results) {
    std::lock_guard lock(mutex_);
    answer_ = results;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<orvane::agent::AgentConfig> tried_;
  orvane::desktop::LoginResults answer_{login_ok(orvane::agent::CHECK_MAILBOX),
                                        login_ok(orvane::agent::CHECK_SMTP)};
};

// Waits for a save's login try (and with it the save) to end.
inline bool save_done(orvane::desktop::OrvaneDesktop& window, int timeout_ms = 60000) {
  return QTest::qWaitFor([&window] { return !window.jobs().running(orvane::desktop::SAVE_LABEL); },
                         timeout_ms);
}

}  // namespace desk_test
