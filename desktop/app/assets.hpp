// The desktop's images: where they live and loading the first that decodes.
#pragma once

#include <QImage>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace orvane::desktop {

// A packaged build: "orvane_desktop/assets" beside the program (or in the bundle's Resources on
// macOS) when it exists. Otherwise the assets folder of this source tree.
std::filesystem::path asset_dir();

// The first of the names (tried in order) whose file exists and decodes; nothing when none does.
std::optional<QImage> photo_from_assets(const QStringList& names,
                                        const std::filesystem::path& dir = asset_dir());

}  // namespace orvane::desktop
