// A fresh folder under the system's temp directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::agent {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The staging files (*.tmp) an atomic write left in a folder; none after a completed write.
int staging_files_in(const std::filesystem::path& dir);

}  // namespace orvane::agent
