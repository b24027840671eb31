// Windows: orvane.ico holds every size the taskbar, title bar and Alt+Tab ask for.
#include <system_error>

#include "desktop/app/shell/shell_icons.hpp"

namespace orvane::desktop {

std::optional<QIcon> system_window_icon(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "orvane.ico";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  QIcon icon(QString::fromStdWString(file.wstring()));
  if (icon.isNull()) return std::nullopt;
  return icon;
}

}  // namespace orvane::desktop
