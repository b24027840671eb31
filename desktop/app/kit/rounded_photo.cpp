/*
 * Draws rounded rectangles into RGB images row by row and keeps the results in one shared cache. A
 * request is clamped and turned into a key, and a cached image is returned at once. On a miss the
 * row spans are computed, painted with the fill over the back colour and, if asked, edged with an
 * outline. The finished image is stored, then returned.
 */
#include "desktop/app/kit/rounded_photo.hpp"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <optional>

namespace orvane::desktop {
namespace {

// Most recently used first; the index finds an entry's place in the list.
struct RoundCache {
  std::list<std::pair<RoundKey, QImage>> order;
  std::map<RoundKey, std::list<std::pair<RoundKey, QImage>>::iterator> index;
  size_t bytes = 0;

  std::optional<QImage> find(const RoundKey& key) {
    const auto found = index.find(key);
    if (found == index.end()) return std::nullopt;
    // Moves the entry to the front without copying it; splice keeps list iterators valid, so the
    // index needs no update.
    order.splice(order.begin(), order, found->second);
    return found->second->second;
  }

  // The key must not be cached yet, or its earlier list entry would lose its place in the index.
  // rounded_photo adds only after a failed find.
  void add(const RoundKey& key, const QImage& image) {
    order.emplace_front(key, image);
    index[key] = order.begin();
    bytes += static_cast<size_t>(image.sizeInBytes());
    // The newest always stays, however large it is.
    while (bytes > ROUND_CACHE_BYTES && order.size() > 1) {
      const auto& oldest = order.back();
      bytes -= static_cast<size_t>(oldest.second.sizeInBytes());
      // The key is read through a reference into the last node, so that node is removed
      // afterwards.
      index.erase(oldest.first);
      order.pop_back();
    }
  }
};

RoundCache& cache() {
  static RoundCache images;
  return images;
}

// One run of a row in one colour; the whole row is one scan line, so this is a plain fill.
void paint_run(QImage& image, int y, int begin, int end, QRgb colour) {
  begin = std::max(begin, 0);
  end = std::min(end, image.width());
  if (end <= begin) return;
  auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
  std::fill(line + begin, line + end, colour);
}

}  // namespace

std::vector<RowSpan> rounded_spans(int width, int height, int radius) {
  const int inner_w = width - 2;
  const int inner_h = height - 2;
  const int r = std::max(0, std::min({radius, inner_w / 2, inner_h / 2}));
  std::vector<RowSpan> spans(static_cast<size_t>(std::max(height, 0)));
  for (int y = 0; y < height; ++y) {
    const int i = y - 1;
    if (i < 0 || i >= inner_h) continue;
    int d = -1;
    if (i < r)
      d = r - i - 1;
    else if (i >= inner_h - r)
      d = i - (inner_h - r);
    if (d >= 0) {
      // For 10 x 10 with radius 4, row 1 has d = 3 and dx = floor(sqrt(16 - 9)) = 2, which gives
      // columns 3 to 6; row 4 has d = 0 and gets columns 1 to 8.
      const int dx = static_cast<int>(std::floor(std::sqrt(double(r) * r - double(d) * d)));
      spans[y] = {1 + r - dx, 1 + inner_w - r + dx};
    } else {
      spans[y] = {1, 1 + inner_w};
    }
  }
  return spans;
}

size_t round_image_count() { return cache().order.size(); }

size_t round_image_bytes() { return cache().bytes; }

QImage rounded_photo(int width, int height, int radius, const QString& fill, const QString& outline,
                     const QString& back) {
  width = std::max(8, width);
  height = std::max(8, height);
  radius = std::max(1, radius);
  // Resolved before the key is built, so an empty back and one equal to the fill share an entry.
  const QString back_colour = back.isEmpty() ? fill : back;
  const RoundKey key{width, height, radius, fill, outline, back_colour};
  if (std::optional<QImage> found = cache().find(key)) return *found;

  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;  // out of memory: nothing cached, the caller skips this paint
  image.fill(QColor(back_colour));

  const std::vector<RowSpan> spans = rounded_spans(width, height, radius);
  const QRgb fill_rgb = QColor(fill).rgb();
  for (int y = 0; y < height; ++y) paint_run(image, y, spans[y].begin, spans[y].end, fill_rgb);

  if (!outline.isEmpty()) {
    const QRgb line = QColor(outline).rgb();
    const RowSpan none;
    for (int y = 0; y < height; ++y) {
      const RowSpan& row = spans[y];
      if (row.empty()) continue;
      const RowSpan& above = y > 0 ? spans[y - 1] : none;
      const RowSpan& below = y + 1 < height ? spans[y + 1] : none;
      if (above.empty() || below.empty()) {
        paint_run(image, y, row.begin, row.end, line);  // top or bottom edge
        continue;
      }
      paint_run(image, y, row.begin, row.begin + 1, line);
      paint_run(image, y, row.end - 1, row.end, line);
      // Where the row reaches past its neighbours, the staircase needs the whole step.
      for (const RowSpan* next : {&above, &below}) {
        // At 20 x 20 with radius 8, row 1 begins at column 6 and row 2 at 4, so row 2 paints 4 and
        // 5. A wider neighbour gives an empty run, which paint_run drops.
        paint_run(image, y, row.begin, next->begin, line);
        paint_run(image, y, next->end, row.end, line);
      }
    }
  }
  cache().add(key, image);
  return image;
}

}  // namespace orvane::desktop
