// The local submit helper's send records that people read: the activity log activity.jsonl
// (one JSON line per sealed message or unsigned send), the sender note that tells the sender
// how a recipient checks the seal, and LAST-SEAL.txt. None of it ever travels inside a message.
//
// Every submit connection runs on its own thread and writes here, the desktop's thread arms the
// unsigned send; send_records_mutex() is the one lock that serialises all writers of the send
// records (activity log, LAST-SEAL.txt, unsigned-once.json, pilot-metrics.json) in the process.
// The functions below take it themselves; callers never need to.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings/activity_records.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr std::string_view LAST_SEAL_NAME = "LAST-SEAL.txt";
// The seal profile the sender note names.
inline constexpr std::string_view PROFILE = "ov-email-1";
// The hint in a sender note for a message without Message-ID.
inline constexpr std::string_view NO_MESSAGE_ID_HINT = "(no Message-ID)";

std::mutex& send_records_mutex();

// The public verify page a recipient drops a message on: the verify service address (with its
// ORVANE_VERIFY_URL override) and "/email/verify". Throws services::ServiceUrlError for an
// override that is not an allowed address.
std::string verify_page_url();

// Appends one line made from a copy of `event` (a JSON object; anything else is
// std::invalid_argument): keys sorted at every level, ", " and ": " separators, non-ASCII as
// \u escapes. Adds "at" (UTC, 2026-08-15T09:30:00Z) from `clock` when the event has none.
// Creates the state directory when missing. Returns the log's path; util::FileError when the
// line cannot be written.
std::filesystem::path append_activity(const std::filesystem::path& state_dir,
                                      const util::Json& event,
                                      const util::Clock& clock = util::system_clock());

// The line (without its line feed) append_activity writes for `event`; the same errors.
std::string activity_line(const util::Json& event, const util::Clock& clock);

// "Sealed · profile <profile> · drop the original on <verify page>?hint=<Message-ID> ..." The
// hint is the Message-ID trimmed and otherwise as written; "(no Message-ID)" when empty.
std::string sender_note(std::string_view message_id, std::string_view profile = PROFILE);

// Rewrites LAST-SEAL.txt with the note and one line feed (atomically). Returns its path.
std::filesystem::path write_last_seal(const std::filesystem::path& state_dir,
                                      std::string_view note);

}  // namespace orvane::agent
