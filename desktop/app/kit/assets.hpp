// The desktop's images: where they live and loading the first that decodes.
#pragma once

#include <QImage>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

// The folders that may hold the assets, in the order they are tried: beside the program
// ("orvane_desktop/assets", where a build and a package put them; in the bundle's Resources on
// macOS), an installation's "share/orvane/assets", and last the assets folder of this source
// tree. Only folders that exist are listed, the source folder always.
std::vector<std::filesystem::path> asset_dirs();

// The first of asset_dirs().
std::filesystem::path asset_dir();

// The named file in the first folder of asset_dirs() that has it (the Dock looks file by file).
std::optional<std::filesystem::path> asset_file(const std::string& name);

// The first of the names (tried in order) whose file exists and decodes; nothing when none does.
std::optional<QImage> photo_from_assets(const QStringList& names,
                                        const std::filesystem::path& dir = asset_dir());

}  // namespace orvane::desktop
