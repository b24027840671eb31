#include "agent/settings/activity_records.hpp"

#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;

fs::path activity_path(const fs::path& state_dir) { return state_dir / ACTIVITY_NAME; }

namespace {

// The rows of the file's text. A line without its line feed is one whose write a power cut or
// a full disk interrupted: it was never finished, so it was never a record, and is passed over.
// Any other broken line is the file's damage: it throws, or with `keep_going` set is left out
// while `damaged` is set, and `lines` collects the lines that read.
std::vector<util::Json> parse_rows(const std::string& text, bool keep_going, bool& damaged,
                                   std::string* lines) {
  std::vector<util::Json> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (!util::is_blank(line)) {
      try {
        rows.push_back(util::parse_json(line));
        if (lines) {
          *lines += line;
          *lines += '\n';
        }
      } catch (const util::JsonTextError&) {
        if (end != text.size()) {
          if (!keep_going) throw;
          damaged = true;
        }
      }
    }
    start = end + 1;
  }
  return rows;
}

}  // namespace

std::vector<util::Json> read_activity(const fs::path& state_dir) {
  const auto text = util::read_state_if_exists(activity_path(state_dir));
  if (!text) return {};
  bool damaged = false;
  return parse_rows(*text, false, damaged, nullptr);
}

std::optional<fs::path> set_aside_damaged_activity(const fs::path& state_dir) {
  const fs::path path = activity_path(state_dir);
  util::StateText text = util::read_state(path);
  bool damaged = text.status == util::StateText::Status::damaged;
  std::string lines;
  if (text.status == util::StateText::Status::read) parse_rows(text.bytes, true, damaged, &lines);
  if (!damaged) return std::nullopt;
  const fs::path aside = util::set_aside_state(path, text.status == util::StateText::Status::damaged
                                                         ? text.reason
                                                         : "rows that are not send records");
  // Appended, not written whole: a seal recorded since the move has started the new file.
  if (!lines.empty()) util::append_durable(path, lines);
  return aside;
}

}  // namespace orvane::agent
