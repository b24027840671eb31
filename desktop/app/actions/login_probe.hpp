// Before a save writes anything it tries both logins with the values about to be saved: the
// mailbox (IMAP) and, with auto-seal, the outgoing server (SMTP). A save whose login fails
// writes nothing and says which login failed and why.
#pragma once

#include <QString>
#include <functional>

#include "agent/diag/self_test.hpp"
#include "agent/settings/config.hpp"

namespace orvane::desktop {

struct LoginResults {
  agent::CheckLine imap;
  agent::CheckLine smtp;
};

// Tries the logins of these settings (their stored passwords are the ones tried). Runs on a
// worker thread: it waits on the network, each step within its own time limit.
using LoginProbe = std::function<LoginResults(const agent::AgentConfig&)>;

// Through the probe set with set_login_probe, else the real logins (both at once).
LoginResults try_logins(const agent::AgentConfig& config);
// Installs a replacement (tests); an empty one restores the real logins.
void set_login_probe(LoginProbe probe);

// A login line that lets the save go on: it logged in, or the setup does not use it.
bool login_passed(const agent::CheckLine& line);
// What the user is told when a login failed ("Nothing was saved. ..."); empty when both passed.
QString login_failure_text(const LoginResults& results);

}  // namespace orvane::desktop
