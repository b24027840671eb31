// Real state files through their one door: a link planted in place of the file, or a file too
// deep to read, gets the same answer from each of their readers: never read (the file it names
// stays as it was and nothing of it is used), set aside as itself, told once in the event log,
// and a fresh file of our own written in its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/runtime/stats.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/state_file.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/notify.hpp"
#include "agent/watch/seen.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

struct Reader {
  const char* file;
  std::function<void(const fs::path& state)> use;
  // What was used of the planted content: true when the reader took it in.
  std::function<bool(const fs::path& state)> took_planted;
};

// How many lines of the state folder's event log name `event`.
int logged(const fs::path& state, std::string_view event) {
  const std::string log = util::read_file_if_exists(state / LOG_NAME).value_or("");
  int count = 0;
  const std::string tag = "\"event\": \"" + std::string(event) + "\"";
  for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++count;
  return count;
}

// The one entry in `state` whose name begins with `file` + ".damaged-".
std::vector<fs::path> kept_copies(const fs::path& state, const std::string& file) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(state))
    if (entry.path().filename().string().starts_with(file + ".damaged-"))
      out.push_back(entry.path());
  return out;
}

TEST(StateFilesThroughTheDoor, ALinkOrADeepFileInPlaceIsSetAsideOnceByEachReader) {
  const std::vector<Reader> readers = {
      {"seen.json", [](const fs::path& state) { SeenStore store(state / "seen.json"); },
       [](const fs::path& state) { return SeenStore(state / "seen.json").has("planted-key"); }},
      {STATS_NAME,
       [](const fs::path& state) { record_tick(state, SeenCounts{}, std::string("x")); },
       [](const fs::path& state) { return load_stats(state).checked_total == 41; }},
      {HISTORY_NAME,
       [](const fs::path& state) {
         append_warning_history(state, "Payment change", "body", util::system_clock());
       },
       [](const fs::path& state) {
         for (const auto& row : load_warning_history(state))
           if (row.title == "Planted") return true;
         return false;
       }},
      {FALSE_ALARMS_NAME,
       [](const fs::path& state) {
         quiet_senders(state, [](const std::string&, const std::string&) {});
       },
       [](const fs::path& state) { return !quiet_senders(state).empty(); }},
  };
  // The planted content is sound for every one of them: only its place makes it damage.
  const std::string planted = R"({"ids": ["planted-key"], "checked_total": 41})";
  const std::string planted_list =
      R"([{"title": "Planted", "at": "", "address": "ceo@planted.example"}])";
  for (const Reader& r : readers) {
    for (const bool as_link : {true, false}) {
      SCOPED_TRACE(std::string(r.file) + (as_link ? " as a link" : " nested too deep"));
      TempDir dir;
      const fs::path state = dir.path() / "state";
      const fs::path outside = dir.path() / "outside";
      fs::create_directories(state);
      fs::create_directories(outside);
      const bool list =
          std::string(r.file) == HISTORY_NAME || std::string(r.file) == FALSE_ALARMS_NAME;
      const std::string content = list ? planted_list : planted;
      const fs::path target = outside / "victim.json";
      util::write_state(target, content);
      if (as_link) {
        fs::create_symlink(target, state / r.file);
      } else {
        util::write_state(state / r.file, std::string(util::MAX_JSON_DEPTH + 1, '[') + content +
                                              std::string(util::MAX_JSON_DEPTH + 1, ']'));
      }

      r.use(state);

      EXPECT_EQ(util::read_file(target), content) << "the file a link names is never written";
      const auto kept = kept_copies(state, r.file);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(kept[0])), as_link);
      EXPECT_EQ(logged(state, "state-set-aside"), 1);
      EXPECT_FALSE(r.took_planted(state)) << "nothing of the damaged file was used";
      if (fs::exists(state / r.file)) {
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(state / r.file)));
        EXPECT_EQ(mode_of(state / r.file), 0600u);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::agent
