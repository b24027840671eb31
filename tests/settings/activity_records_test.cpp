// The send records as a crash or a full disk leaves them: a torn last line is passed over and
// the next record starts on a line of its own; a broken line before it is damage, set aside
// with the readable rows kept.
#include "agent/settings/activity_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> events(const fs::path& state) {
  std::vector<std::string> out;
  for (const util::Json& row : read_activity(state)) out.push_back(row.value("n", ""));
  return out;
}

TEST(ActivityRecords, ATornLastLineIsPassedOverAndNeverGluedToTheNextRecord) {
  TempDir dir;
  const fs::path file = activity_path(dir.path());
  util::append_line(file, R"({"n": "1"})");
  util::append_durable(file, R"({"n": "2", "at": "2026-)");  // a write cut short
  EXPECT_EQ(events(dir.path()), (std::vector<std::string>{"1"}));
  EXPECT_FALSE(set_aside_damaged_activity(dir.path()).has_value()) << "torn is not damaged";

  // The next records, by either writer, are whole lines of their own.
  util::append_line(file, R"({"n": "3"})");
  util::append_durable(file, "{\"n\": \"4\"}\n");
  EXPECT_THROW(read_activity(dir.path()), util::JsonTextError)
      << "the torn line is now before the last: damage";
  const auto aside = set_aside_damaged_activity(dir.path());
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(aside->filename().string().starts_with("activity.jsonl.damaged-"));
  EXPECT_NE(util::read_file(*aside).find(R"("at": "2026-)"), std::string::npos)
      << "the damaged file is kept whole";
  EXPECT_EQ(events(dir.path()), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_FALSE(set_aside_damaged_activity(dir.path()).has_value());
  EXPECT_FALSE(set_aside_damaged_activity(dir.path() / "none").has_value());

  // Nothing readable is left: the new file is not made at all.
  TempDir other;
  util::write_file_atomic(activity_path(other.path()), "garbage\n{\"n\": \n");
  ASSERT_TRUE(set_aside_damaged_activity(other.path()).has_value());
  EXPECT_FALSE(fs::exists(activity_path(other.path())));
  EXPECT_TRUE(read_activity(other.path()).empty());
}

}  // namespace
}  // namespace orvane::agent
