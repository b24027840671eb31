// One desktop per user: an exclusive lock on desktop.lock in the default state directory. The
// operating system drops the lock when the process ends, also after a crash, so the file is
// never deleted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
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

// Which program holds the lock. The holder says so in desktop.lock.holder beside the lock as
// soon as it has it, so that a window started while the watch without a window runs can tell
// the user why it does not open, instead of handing off to a window that is not there.
enum class InstanceHolder { desktop, headless_watch };
inline constexpr const char* HOLDER_NAME = "desktop.lock.holder";

// Takes the lock and keeps it for the rest of the process; false when another copy runs. Once
// taken, `who` is written into the holder file (a failure to write it is only logged: the
// lock alone decides who runs).
bool hold_instance_lock(const std::filesystem::path& state_dir,
                        InstanceHolder who = InstanceHolder::desktop);

// The process id of the watch without a window (orvane-agent --watch) that holds the lock, as
// its holder file names it while that process runs; nothing when the file names the window, is
// missing, unreadable, names a process that is gone, or names this process.
std::optional<long> headless_watch_holding(const std::filesystem::path& state_dir);

// The identifier of the running application bundle, else "com.orvane.desktop".
std::string macos_bundle_id();

// Asks the running copy to come to the front (macOS); elsewhere it does nothing.
void handoff_to_running();

}  // namespace orvane::agent
