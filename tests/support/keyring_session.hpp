// A private desktop session with a real Secret Service: its own D-Bus session bus and an
// unlocked gnome-keyring-daemon, all under a temporary folder. While it lives, the process
// environment (DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*) points at it; the destructor stops both
// daemons and restores the environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvane::agent {

class KeyringSession {
 public:
  // Starts the session; on machines where that is impossible (no dbus-daemon, no
  // gnome-keyring-daemon, no way to start them) ready() is false and skip_reason() says why.
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool ready() const { return skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& bus_address() const { return bus_address_; }

  // Stops the keyring daemon but keeps the bus: a session with no Secret Service.
  void stop_keyring();

  // Freezes the keyring daemon (SIGSTOP) so it keeps its bus name but answers nothing, like a
  // keyring still starting at login, and lets it run on again.
  void pause_keyring();
  void resume_keyring();

 private:
  void start();

  TempDir root_;
  std::string skip_reason_;
  std::string bus_address_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Points the process at an empty session (no bus at all) until destroyed.
class NoSessionBus {
 public:
  NoSessionBus();
  ~NoSessionBus();
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;

 private:
  TempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace orvane::agent
