/*
 * Picks the image folder by probing the disk on each call, and loads the first listed picture that
 * decodes.
 */
#include "desktop/app/assets.hpp"

#include <system_error>

#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

namespace fs = std::filesystem;

fs::path asset_dir() {
  if (is_packaged()) {
    std::error_code error;
    const fs::path program_dir = running_executable().parent_path();
    for (const fs::path& candidate : {program_dir / "orvane_desktop" / "assets",
                                      program_dir.parent_path() / "Resources" / "orvane_desktop" / "assets"}) {
      // This overload does not throw, so a path that cannot be checked counts as missing and the
      // next candidate is tried.
      if (fs::is_directory(candidate, error)) return candidate;
    }
  }
  return fs::path(ORVANE_DESKTOP_ASSETS);
}

std::optional<QImage> photo_from_assets(const QStringList& names, const fs::path& dir) {
  for (const QString& name : names) {
    // Going through UTF-16 keeps non-ASCII names intact whatever the system's narrow encoding is.
    const fs::path path = dir / name.toStdU16String();
    std::error_code error;
    if (!fs::is_regular_file(path, error)) continue;
    QImage image;
    if (image.load(QString::fromStdU16String(path.u16string()))) return image;
  }
  return std::nullopt;
}

}  // namespace orvane::desktop
