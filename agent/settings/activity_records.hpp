// Reading the send records of the state folder: activity.jsonl, one JSON line per message the
// auto-seal helper sealed or sent unsigned. Auto-seal writes it (agent/autoseal/activity.hpp);
// the watch reads it to know which messages in the Sent folder left through the helper.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr std::string_view ACTIVITY_NAME = "activity.jsonl";

std::filesystem::path activity_path(const std::filesystem::path& state_dir);

// Every row in file order; no file gives an empty list, blank lines are skipped. A line that
// is not JSON throws util::JsonTextError, except an unfinished last line (no line feed after
// it: a write cut short by a power cut), which is skipped.
std::vector<util::Json> read_activity(const std::filesystem::path& state_dir);

// Mends an activity.jsonl that read_activity refuses (a broken line before the last one): the
// damaged file is moved aside (util::set_aside_state) and a new one starts with every line
// that still reads, so the records made before the damage keep counting and appends from now
// on are read again. Returns where the damaged file went; nothing when the file reads whole or
// is missing. Throws util::FileError when it cannot be moved or written.
std::optional<std::filesystem::path> set_aside_damaged_activity(
    const std::filesystem::path& state_dir);

}  // namespace orvane::agent
