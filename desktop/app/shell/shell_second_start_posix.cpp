// macOS and Linux: a socket file in the user's own state folder, next to desktop.lock.
#include "desktop/app/shell/shell_second_start.hpp"

namespace orvane::desktop {

QString second_start_address(const std::filesystem::path& state_dir) {
  return QString::fromStdString((state_dir / "desktop.sock").string());
}

}  // namespace orvane::desktop
