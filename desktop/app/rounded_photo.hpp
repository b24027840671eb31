// Rounded shapes as pixel images built row by row: no vector drawing and no anti-aliasing, so
// every pixel is exactly the fill, the outline or the back colour on every system and scale.
#pragma once

#include <QImage>
#include <QString>

#include <map>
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

// Every image built so far. Entries are never evicted or changed, so one image may be shown by
// many controls at once.
const std::map<RoundKey, QImage>& round_images();

// Width and height are at least 8, the radius at least 1, and an empty back means the fill.
// Equal requests return the same (shared) image.
QImage rounded_photo(int width, int height, int radius, const QString& fill,
                     const QString& outline = {}, const QString& back = {});

}  // namespace orvane::desktop
