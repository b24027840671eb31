// Where the programs find the files they ship with, in each layout an installation can have.
#include "agent/util/shipped_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace orvane::agent::util {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "pem";
}

struct Layout {
  const char* name;
  const char* program_dir;         // relative to the root
  std::vector<const char*> files;  // present, relative to the root
  const char* expected;            // relative to the root
};

TEST(ShippedFiles, EachLayoutFindsItsOwnCopy) {
  const std::vector<Layout> layouts = {
      {"build folder", "build/bin", {"build/bin/cacert.pem"}, "build/bin/cacert.pem"},
      {"installed under a prefix",
       "usr/bin",
       {"usr/share/orvane/cacert.pem"},
       "usr/share/orvane/cacert.pem"},
      {"unpacked in an odd folder",
       "x y/opt/o/bin",
       {"x y/opt/o/share/orvane/cacert.pem"},
       "x y/opt/o/share/orvane/cacert.pem"},
      {"macOS bundle",
       "Orvane.app/Contents/MacOS",
       {"Orvane.app/Contents/Resources/cacert.pem"},
       "Orvane.app/Contents/Resources/cacert.pem"},
      {"beside the program wins",
       "usr/bin",
       {"usr/bin/cacert.pem", "usr/share/orvane/cacert.pem"},
       "usr/bin/cacert.pem"},
      // Nothing anywhere: the place a build puts it, so the error names a useful path.
      {"missing", "usr/bin", {}, "usr/bin/cacert.pem"},
      // A folder of that name is not the file.
      {"folder is not a file",
       "usr/bin",
       {"usr/bin/cacert.pem/x", "usr/share/orvane/cacert.pem"},
       "usr/share/orvane/cacert.pem"},
  };
  for (const Layout& layout : layouts) {
    TempDir root;
    for (const char* file : layout.files) put(root.path() / file);
    EXPECT_EQ(shipped_file_in(root.path() / layout.program_dir, "cacert.pem"),
              (root.path() / layout.expected).lexically_normal())
        << layout.name;
  }
}

// The running test program is in the build folder, next to the CA bundle the build copies there.
TEST(ShippedFiles, RunningProgramFindsTheBuildCopy) {
  EXPECT_EQ(fs::canonical(shipped_file("cacert.pem")),
            fs::canonical(fs::path(ORVANE_BIN_DIR) / "cacert.pem"));
}

}  // namespace
}  // namespace orvane::agent::util
