// Rounded shapes as pixel images built row by row: no vector drawing and no anti-aliasing, so
// every pixel is exactly the fill, the outline or the back colour on every system and scale.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <tuple>
#include <vector>

namespace orvane::desktop {

// A row's painted columns, half-open: [begin, end). begin >= end paints nothing.
struct RowSpan {
  int begin = 0;
  int end = 0;
  bool empty() const { return end <= begin; }
};

// The spans of each image row of a width x height shape with the given corner radius, after a
// 1-pixel margin on every side (sizes as already clamped).
std::vector<RowSpan> rounded_spans(int width, int height, int radius);

// (width, height, radius, fill, outline or "", back), after clamping.
using RoundKey = std::tuple<int, int, int, QString, QString, QString>;

// The images are kept for reuse up to this many bytes; past it the least recently asked for
// goes first. An image in use stays valid (images are shared, never changed), so a window open
// for weeks and resized often holds steady memory instead of one image per size ever drawn.
inline constexpr size_t ROUND_CACHE_BYTES = size_t(8) * 1024 * 1024;
// What the cache holds now.
size_t round_image_count();
size_t round_image_bytes();

// Width and height are at least 8, the radius at least 1, and an empty back means the fill.
// Equal requests return the same (shared) image.
QImage rounded_photo(int width, int height, int radius, const QString& fill,
                     const QString& outline = {}, const QString& back = {});

}  // namespace orvane::desktop
