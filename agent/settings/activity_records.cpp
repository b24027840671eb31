#include "agent/settings/activity_records.hpp"

#include "agent/util/files.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;

fs::path activity_path(const fs::path& state_dir) { return state_dir / ACTIVITY_NAME; }

std::vector<util::Json> read_activity(const fs::path& state_dir) {
  std::vector<util::Json> rows;
  const auto text = util::read_file_if_exists(activity_path(state_dir));
  if (!text) return rows;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + start, end - start);
    if (!util::is_blank(line)) {
      try {
        rows.push_back(util::parse_json(line));
      } catch (const util::JsonTextError&) {
        // A line without its line feed is one whose write a power cut interrupted: it was never
        // finished, so it was never a record. Any other broken line is the file's damage.
        if (end != text->size()) throw;
      }
    }
    start = end + 1;
  }
  return rows;
}

}  // namespace orvane::agent
