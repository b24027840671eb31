/*
 * Builds the lock file's path, makes one attempt at the lock without waiting, and on request keeps
 * the won lock in a function-local static until the process ends.
 */
#include "agent/runtime/instance.hpp"

#include <mutex>

namespace orvane::agent {

std::filesystem::path lock_path(const std::filesystem::path& state_dir) {
  return state_dir / LOCK_NAME;
}

std::unique_ptr<InstanceLock> take_instance_lock(const std::filesystem::path& state_dir) {
  return agent::util::lock_file(lock_path(state_dir), {.wait = false, .fill_empty = true});
}

bool hold_instance_lock(const std::filesystem::path& state_dir) {
  static std::mutex mutex;
  static std::unique_ptr<InstanceLock> held;
  // Two threads asking at once take turns, so the second finds the lock already kept and gets true
  // instead of competing with its own process.
  std::lock_guard guard(mutex);
  if (held) return true;
  held = take_instance_lock(state_dir);
  return held != nullptr;
}

}  // namespace orvane::agent
