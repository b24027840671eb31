// macOS and Linux windows carry the PNG window icon; the Dock icon is the Dock shell's business.
#include "desktop/app/shell/shell_icons.hpp"

namespace orvane::desktop {

std::optional<QIcon> system_window_icon(const std::filesystem::path&) { return std::nullopt; }

}  // namespace orvane::desktop
