/*
 * Loads the window and header images and paints the "OV" marks, with a drawn disc standing in
 * where no image was found. The header image falls back to a thinned-out window image, and
 * header_mark falls back to the disc, so a missing asset still leaves something to show.
 */
#include "desktop/app/shell/shell_icons.hpp"

#include <QColor>
#include <QPainter>
#include <algorithm>

#include "desktop/app/kit/assets.hpp"
#include "desktop/app/kit/rounded_photo.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {

namespace {

constexpr int kMarkSide = 48;
constexpr int kMaxIconSide = 72;
constexpr const char* kMarkInk = "#161616";

}  // namespace

AppIcons load_app_icons(const std::filesystem::path& dir) {
  AppIcons icons;
  icons.window = photo_from_assets({"orvane.png", "orvane.gif"}, dir);
  icons.header = photo_from_assets({"orvane-header.png", "orvane-48.gif", "orvane-48.png"}, dir);
  // With neither image found, both fields stay empty and header_mark draws the disc.
  if (!icons.header && icons.window) icons.header = subsample(*icons.window, 5);
  return icons;
}

QImage subsample(const QImage& image, int step) {
  if (image.isNull() || step <= 1) return image;
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  // Rounded up so the last partial step still gives a pixel: 48 wide at step 5 gives 52 / 5 = 10
  // columns, read at x = 0, 5, ... 45.
  const int width = (source.width() + step - 1) / step;
  const int height = (source.height() + step - 1) / step;
  QImage out(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.setPixel(x, y, source.pixel(x * step, y * step));
  }
  return out;
}

QImage drawn_app_mark(int side) {
  QImage disc = rounded_photo(side, side, side / 2, GOLD, {}, HEADER).copy();
  QPainter painter(&disc);
  painter.setPen(QColor(ON_ACCENT));
  painter.setFont(to_font(desktop_fonts().FONT_H));
  painter.drawText(disc.rect(), Qt::AlignCenter, "OV");
  return disc;
}

QImage header_mark(const std::optional<QImage>& icon) {
  if (!icon || icon->isNull()) return drawn_app_mark(kMarkSide);
  const int side = std::min({icon->width(), icon->height(), kMaxIconSide});
  QImage mark(side, side, QImage::Format_ARGB32_Premultiplied);
  mark.fill(QColor(HEADER));
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  // Offsets turn negative when the icon is larger than the square, which crops it evenly: 100 by
  // 60 gives side 60 and x = -20.
  painter.drawImage(QPoint((side - icon->width()) / 2, (side - icon->height()) / 2), *icon);
  painter.setPen(QColor(kMarkInk));
  painter.setFont(to_font(desktop_fonts().FONT_MARK));
  painter.drawText(mark.rect(), Qt::AlignCenter, "OV");
  return mark;
}

}  // namespace orvane::desktop
