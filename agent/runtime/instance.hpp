// One desktop per user: an exclusive lock on desktop.lock in the default state directory. The
// operating system drops the lock when the process ends, also after a crash, so the file is
// never deleted.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/util/file_lock.hpp"

namespace orvane::agent {

inline constexpr const char* LOCK_NAME = "desktop.lock";

std::filesystem::path lock_path(const std::filesystem::path& state_dir);

// An open, locked lock file; the lock is released when it is destroyed.
using InstanceLock = agent::util::FileLock;

// The locked file, or nullptr when another process (or another open of the file) holds it.
// Throws when the folder or file cannot be created.
std::unique_ptr<InstanceLock> take_instance_lock(const std::filesystem::path& state_dir);

// Takes the lock and keeps it for the rest of the process; false when another copy runs.
bool hold_instance_lock(const std::filesystem::path& state_dir);

// The identifier of the running application bundle, else "com.orvane.desktop".
std::string macos_bundle_id();

// Asks the running copy to come to the front (macOS); elsewhere it does nothing.
void handoff_to_running();

}  // namespace orvane::agent
