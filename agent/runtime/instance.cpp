#include "agent/runtime/instance.hpp"

#include <mutex>

#include "agent/settings/event_log.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/state_file.hpp"

namespace orvane::agent {

std::filesystem::path lock_path(const std::filesystem::path& state_dir) {
  return state_dir / LOCK_NAME;
}

std::unique_ptr<InstanceLock> take_instance_lock(const std::filesystem::path& state_dir) {
  return agent::util::lock_file(lock_path(state_dir), {.wait = false, .fill_empty = true});
}

namespace {

constexpr const char* HEADLESS_WATCH = "orvane-agent --watch";
// A holder file is a few dozen bytes; anything larger is not one.
constexpr std::uintmax_t MAX_HOLDER_BYTES = 4096;

}  // namespace

bool hold_instance_lock(const std::filesystem::path& state_dir, InstanceHolder who) {
  static std::mutex mutex;
  static std::unique_ptr<InstanceLock> held;
  std::lock_guard guard(mutex);
  if (held) return true;
  held = take_instance_lock(state_dir);
  if (!held) return false;
  util::Json holder{
      {"program", who == InstanceHolder::headless_watch ? HEADLESS_WATCH : "orvane-desktop"},
      {"pid", util::current_process_id()}};
  try {
    util::write_state(state_dir / HOLDER_NAME, util::dump_line(holder) + "\n");
  } catch (const std::exception& error) {
    log_event("instance-holder-unwritten", {{"error", error.what()}}, {.state_dir = state_dir});
  }
  return true;
}

std::optional<long> headless_watch_holding(const std::filesystem::path& state_dir) {
  // Written only by a holder of the lock, and rewritten by each one, so a file left by a watch
  // that was killed names a process that is gone; a link planted in its place is not followed.
  const util::StateJson file =
      util::read_state_json(state_dir / HOLDER_NAME, util::JsonShape::object, MAX_HOLDER_BYTES);
  if (file.status != util::StateText::Status::read) return std::nullopt;
  const util::Json& holder = file.value;
  const auto program = holder.find("program");
  const auto pid = holder.find("pid");
  if (program == holder.end() || *program != HEADLESS_WATCH || pid == holder.end() ||
      !pid->is_number_integer())
    return std::nullopt;
  const long id = pid->get<long>();
  if (id <= 0 || id == util::current_process_id() || !util::process_running(id))
    return std::nullopt;
  return id;
}

}  // namespace orvane::agent
