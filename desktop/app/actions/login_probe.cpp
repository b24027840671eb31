/*
 * Runs the mailbox and outgoing logins for one configuration and turns their check lines into a
 * verdict and a message. try_logins calls the installed probe or, when that is empty, real_logins;
 * login_failure_text then words each line that login_passed rejects. The probe is shared by the
 * whole process, so probe_mutex guards it.
 */
#include "desktop/app/actions/login_probe.hpp"

#include <QStringList>
#include <future>
#include <mutex>

namespace orvane::desktop {
namespace {

std::mutex probe_mutex;
// Callers must hold probe_mutex while they use the returned reference.
LoginProbe& installed_probe() {
  static LoginProbe probe;
  return probe;
}

LoginResults real_logins(const agent::AgentConfig& config) {
  // A copy per thread: the IMAP try runs beside the SMTP one and may outlive neither.
  auto imap =
      std::async(std::launch::async, [copy = config] { return agent::mailbox_login_line(copy); });
  LoginResults results;
  const bool through_graph = config.sign_in && config.sign_in->use == "graph";
  if (through_graph) {
    // Sealed mail leaves through Microsoft Graph: there is no SMTP login to try.
    results.smtp = {agent::CHECK_SMTP, agent::CheckState::not_used, "sent through Microsoft Graph",
                    ""};
  } else {
    results.smtp = agent::smtp_login_line(config);
  }
  // Waits for the IMAP thread and rethrows here anything it threw.
  results.imap = imap.get();
  return results;
}

QString failure_sentence(const char* which, const agent::CheckLine& line) {
  QString text = QString(which) + " did not work: " + QString::fromStdString(line.detail) + ".";
  if (!line.fix.empty()) text += " " + QString::fromStdString(line.fix);
  return text;
}

}  // namespace

LoginResults try_logins(const agent::AgentConfig& config) {
  LoginProbe probe;
  {
    std::lock_guard lock(probe_mutex);
    // Copied under the lock but called after its release, so a slow login does not block
    // set_login_probe.
    probe = installed_probe();
  }
  return probe ? probe(config) : real_logins(config);
}

void set_login_probe(LoginProbe probe) {
  std::lock_guard lock(probe_mutex);
  installed_probe() = std::move(probe);
}

bool login_passed(const agent::CheckLine& line) {
  // not_used passes, so with Graph only the IMAP line can fail.
  return line.state == agent::CheckState::ok || line.state == agent::CheckState::not_used;
}

QString login_failure_text(const LoginResults& results) {
  QStringList parts;
  if (!login_passed(results.imap))
    parts << failure_sentence("The mailbox login (IMAP)", results.imap);
  if (!login_passed(results.smtp))
    parts << failure_sentence("The outgoing login (SMTP, for auto-seal)", results.smtp);
  if (parts.isEmpty()) return {};
  return "Nothing was saved. " + parts.join(" ");
}

}  // namespace orvane::desktop
