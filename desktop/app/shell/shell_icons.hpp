// The application's icons: the window icon of every system, the header mark of the main window
// and, on Windows, the .ico the taskbar prefers.
#pragma once

#include <QIcon>
#include <QImage>
#include <filesystem>
#include <optional>

namespace orvane::desktop {

struct AppIcons {
  std::optional<QImage> window;  // orvane.png, else orvane.gif
  std::optional<QImage> header;  // orvane-header.png, else orvane-48.gif/.png, else the window
                                 // icon at every fifth pixel
};

AppIcons load_app_icons(const std::filesystem::path& dir);

// Every `step`-th pixel in both directions, starting at the top-left one.
QImage subsample(const QImage& image, int step);

// The header's mark: the header icon, centred on a HEADER square of side min(w, h, 72), with
// "OV" over it in #161616; without one the gold disc of side 48 with "OV" in ON_ACCENT.
QImage header_mark(const std::optional<QImage>& icon);

// The gold disc with "OV", as the header draws it, at any side (the tray's fall-back icon).
QImage drawn_app_mark(int side);

// The icon file this system's windows should carry in place of the window image, when it has
// one (Windows: orvane.ico); nothing elsewhere.
std::optional<QIcon> system_window_icon(const std::filesystem::path& dir);

}  // namespace orvane::desktop
