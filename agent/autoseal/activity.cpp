/*
 * Turns send events and seal notes into text and stores them in the state folder. An event becomes
 * one JSON line appended to the activity log, while a note replaces the previous LAST-SEAL.txt.
 * Formatting takes no lock here; just the file writes run under the shared mutex, which the pilot
 * metrics code holds for its own writes too.
 */
#include "agent/autoseal/activity.hpp"

#include <stdexcept>

#include "agent/settings/services.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;

std::mutex& send_records_mutex() {
  // Built on first use, which C++ makes thread-safe. The mutex is not recursive: calling
  // append_activity or write_last_seal while holding it would deadlock.
  static std::mutex mutex;
  return mutex;
}

std::string verify_page_url() {
  return services::join_url(services::verify_base_url(), services::VERIFY_PAGE_PATH);
}

std::string activity_line(const util::Json& event, const util::Clock& clock) {
  if (!event.is_object()) throw std::invalid_argument("An activity event must be a JSON object.");
  util::Json row = event;
  // An "at" that is already present stays as it is, even if null.
  if (!row.contains("at")) row["at"] = util::format_utc_z(clock.now());
  return util::dump_line(row, util::KeyOrder::sorted);
}

fs::path append_activity(const fs::path& state_dir, const util::Json& event,
                         const util::Clock& clock) {
  // Built before the lock, so an event that is not an object throws without holding up other
  // writers.
  const std::string line = activity_line(event, clock);
  const fs::path path = activity_path(state_dir);
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  util::append_line(path, line);
  return path;
}

std::string sender_note(std::string_view message_id, std::string_view profile) {
  std::string hint = util::trim_space(message_id);
  // An id of only spaces also ends up here, since it is trimmed first.
  if (hint.empty()) hint = NO_MESSAGE_ID_HINT;
  // U+00B7 MIDDLE DOT between the parts.
  return "Sealed \xC2\xB7 profile " + std::string(profile) + " \xC2\xB7 drop the original on " +
         verify_page_url() + "?hint=" + hint +
         ". This note is for you. It is not in the letter you sent.";
}

fs::path write_last_seal(const fs::path& state_dir, std::string_view note) {
  const fs::path path = state_dir / LAST_SEAL_NAME;
  std::string text(note);
  text += '\n';
  // The staging file has a fixed name; two connections sealing at once must not share it.
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  util::write_state(path, text);
  return path;
}

}  // namespace orvane::agent
