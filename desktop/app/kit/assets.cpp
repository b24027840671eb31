/*
 * Looks for images and other files in several possible asset folders. asset_dirs probes the disk
 * on each call, and its order decides which copy wins. asset_file tries each folder in turn, while
 * photo_from_assets looks in just one, by default the first.
 */
#include "desktop/app/kit/assets.hpp"

#include <system_error>

#include "agent/util/shipped_files.hpp"
#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

namespace fs = std::filesystem;

std::vector<fs::path> asset_dirs() {
  std::vector<fs::path> dirs;
  std::error_code error;
  const fs::path program_dir = running_executable().parent_path();
  for (const fs::path& candidate :
       {program_dir / "orvane_desktop" / "assets",
        program_dir.parent_path() / "Resources" / "orvane_desktop" / "assets",
        agent::util::shipped_data_dirs(program_dir).back() / "assets"}) {
    // A path that cannot be checked sets error instead of throwing, and is left out.
    if (fs::is_directory(candidate, error)) dirs.push_back(candidate);
  }
  // A packaged build carries its own copy and never reads the folder it was built from.
  if (!is_packaged() || dirs.empty()) dirs.emplace_back(ORVANE_DESKTOP_ASSETS);
  // Never empty, because the source folder is added when no candidate exists; asset_dir relies on
  // this when it calls front().
  return dirs;
}

fs::path asset_dir() { return asset_dirs().front(); }

std::optional<fs::path> asset_file(const std::string& name) {
  for (const fs::path& dir : asset_dirs()) {
    const fs::path file = dir / name;
    std::error_code error;
    if (fs::is_regular_file(file, error)) return file;
  }
  return std::nullopt;
}

std::optional<QImage> photo_from_assets(const QStringList& names, const fs::path& dir) {
  for (const QString& name : names) {
    const fs::path path = dir / name.toStdU16String();
    std::error_code error;
    if (!fs::is_regular_file(path, error)) continue;
    QImage image;
    // A file that exists but does not decode is passed over for the next name.
    if (image.load(QString::fromStdU16String(path.u16string()))) return image;
  }
  return std::nullopt;
}

}  // namespace orvane::desktop
