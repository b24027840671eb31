/*
 * Creates a uniquely named folder and deletes it on destruction, and counts leftover staging files
 * for tests of atomic writes.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace orvane::agent {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

int staging_files_in(const std::filesystem::path& dir) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".tmp") ++count;
  }
  return count;
}

}  // namespace orvane::agent
