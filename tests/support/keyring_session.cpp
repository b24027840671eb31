/*
 * Gives a test its own D-Bus session bus and GNOME keyring, or an environment in which no session
 * bus can be found. The session variables are saved before anything else and put back on failure
 * and on destruction. The bus must run first, since the keyring registers on it and its pid is
 * then asked from it. A failed start does not throw: it leaves a skip reason behind. The
 * environment is shared by the whole process, so these objects affect code outside the test too.
 */
#include "support/keyring_session.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/util/env.hpp"
#include "agent/util/process.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both save and restore work from this list, so a variable that start() or NoSessionBus changes
// has to appear here.
const char* const kSessionVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS", "HOME",           "XDG_DATA_HOME",
    "XDG_CONFIG_HOME",          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

// A variable that is not set is saved as nullopt, which restore_env turns back into unset and not
// into an empty value.
std::vector<std::pair<std::string, std::optional<std::string>>> save_session_env() {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : kSessionVariables) saved.emplace_back(name, util::get_env(name));
  return saved;
}

void restore_env(const std::vector<std::pair<std::string, std::optional<std::string>>>& saved) {
  for (const auto& [name, value] : saved) {
    if (value)
      util::set_env(name, *value);
    else
      util::unset_env(name);
  }
}

// True once the process is gone or only a zombie waiting for a parent that is not us.
bool has_ended(pid_t pid) {
  // Signal 0 just tests whether the pid exists, and a zombie still passes, hence the look at
  // /proc.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name stands in parentheses and may itself contain some, so the last one is used.
  // In "12 (a) b) Z 1" the state letter is two characters after it.
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] == 'Z';
}

void stop_process(pid_t pid) {
  // Zero marks a process that was not started; kill(0, ...) would signal the test's own process
  // group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a paused process acts on SIGTERM only once it runs again
  // Waits up to about 5 s (50 times 100 ms). It polls because waitpid does not work on a process
  // that is not our child.
  for (int i = 0; i < 50 && !has_ended(pid); ++i) std::this_thread::sleep_for(100ms);
  if (!has_ended(pid)) ::kill(pid, SIGKILL);
}

std::string bus_config(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

KeyringSession::KeyringSession() : saved_env_(save_session_env()) {
  try {
    start();
  } catch (const std::exception& e) {
    skip_reason_ = std::string("cannot start a private keyring session: ") + e.what();
  }
  // Reached through an exception or a reason set by start(). Clearing the pids keeps the
  // destructor from signalling them again.
  if (!skip_reason_.empty()) {
    stop_process(keyring_pid_);
    stop_process(bus_pid_);
    keyring_pid_ = bus_pid_ = 0;
    restore_env(saved_env_);
  }
}

KeyringSession::~KeyringSession() {
  // The keyring goes before the bus it is connected to.
  stop_process(keyring_pid_);
  stop_process(bus_pid_);
  restore_env(saved_env_);
}

void KeyringSession::stop_keyring() {
  stop_process(keyring_pid_);
  keyring_pid_ = 0;
}

void KeyringSession::pause_keyring() {
  // SIGSTOP leaves the daemon alive and connected but unable to answer, unlike stop_keyring(),
  // which ends it.
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}

void KeyringSession::resume_keyring() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

// Returns early with skip_reason_ set when a step fails; the constructor then cleans up what had
// been started.
void KeyringSession::start() {
  for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"}) {
    if (!util::find_program(program)) {
      skip_reason_ = std::string(program) + " is not installed";
      return;
    }
  }
  const fs::path root = root_.path();
  for (const char* dir : {"home", "data", "config", "cache", "runtime"})
    fs::create_directory(root / dir);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const fs::path socket = root / "runtime" / "bus";
  std::ofstream(root / "bus.conf") << bus_config(socket);

  util::ProcessOptions quick;
  quick.capture_output = true;
  quick.time_limit = 10s;
  const auto bus =
      util::run_process({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--fork",
                         "--print-address=1", "--print-pid=1"},
                        quick);
  // The address is expected on the first line and the pid on the second.
  std::istringstream bus_lines(bus.output);
  std::string pid_line;
  if (bus.exit_code != 0 || !std::getline(bus_lines, bus_address_) ||
      !std::getline(bus_lines, pid_line)) {
    skip_reason_ = "dbus-daemon did not start: " + bus.errors;
    return;
  }
  bus_pid_ = static_cast<pid_t>(std::stol(pid_line));

  // Must be in place before the keyring daemon starts, so that it can find the private bus and the
  // temporary folders.
  util::set_env("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  util::set_env("HOME", (root / "home").string());
  util::set_env("XDG_DATA_HOME", (root / "data").string());
  util::set_env("XDG_CONFIG_HOME", (root / "config").string());
  util::set_env("XDG_CACHE_HOME", (root / "cache").string());
  util::set_env("XDG_RUNTIME_DIR", (root / "runtime").string());

  // --unlock reads the login keyring's password from stdin and creates that keyring unlocked,
  // which becomes the default collection new items go to.
  util::ProcessOptions daemon = quick;
  // Without captured output, the skip reason below can give just the exit code.
  daemon.capture_output = false;
  daemon.input = "test-keyring-password";
  const auto keyring =
      util::run_process({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, daemon);
  if (keyring.exit_code != 0) {
    skip_reason_ =
        "gnome-keyring-daemon did not start (exit " + std::to_string(keyring.exit_code) + ")";
    return;
  }
  // The daemon forks; learn its pid from the bus once it owns the Secret Service name.
  for (int i = 0; i < 100; ++i) {
    // Up to 100 tries, 100 ms apart. The call fails as long as nobody owns the name.
    const auto owner = util::run_process(
        {"dbus-send", "--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         "string:org.freedesktop.secrets"},
        quick);
    const auto at = owner.output.find("uint32 ");
    if (owner.exit_code == 0 && at != std::string::npos) {
      // "uint32 " is 7 characters long, so from "uint32 4321" this reads 4321.
      keyring_pid_ = static_cast<pid_t>(std::stol(owner.output.substr(at + 7)));
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  skip_reason_ = "gnome-keyring-daemon never registered org.freedesktop.secrets on the bus";
}

NoSessionBus::NoSessionBus() : saved_env_(save_session_env()) {
  // Clearing the address is not enough, because D-Bus clients can fall back to the socket "bus" in
  // XDG_RUNTIME_DIR.
  util::unset_env("DBUS_SESSION_BUS_ADDRESS");
  util::set_env("XDG_RUNTIME_DIR", root_.path().string());  // no "bus" socket in it
}

NoSessionBus::~NoSessionBus() { restore_env(saved_env_); }

}  // namespace orvane::agent
