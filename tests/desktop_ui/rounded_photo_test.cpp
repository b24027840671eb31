// Rounded images: the exact pixels of the small cases, the clamps and the shared cache.
#include "desktop/app/kit/rounded_photo.hpp"

#include <QtTest>
#include <algorithm>

using namespace orvane::desktop;

namespace {

const QColor FILL("#152433");
const QColor EDGE("#1e3a52");
const QColor BACK("#071428");

// One letter a pixel: '.' back, 'f' fill, 'o' outline.
QStringList picture(const QImage& image) {
  QStringList rows;
  for (int y = 0; y < image.height(); ++y) {
    QString row;
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      row += c == BACK ? '.' : c == FILL ? 'f' : c == EDGE ? 'o' : '?';
    }
    rows << row;
  }
  return rows;
}

}  // namespace

class RoundedPhotoTest : public QObject {
  Q_OBJECT

 private slots:
  void ten_by_ten_spans_and_outline() {
    const std::vector<RowSpan> spans = rounded_spans(10, 10, 8);
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {3, 7}, {2, 8}, {2, 8}, {1, 9},
                                                       {1, 9}, {2, 8}, {2, 8}, {3, 7}, {0, 0}};
    for (int y = 0; y < 10; ++y) {
      if (expected[y].first == 0) {
        QVERIFY2(spans[y].empty(), qPrintable(QString("row %1").arg(y)));
      } else {
        QCOMPARE(spans[y].begin, expected[y].first);
        QCOMPARE(spans[y].end, expected[y].second);
      }
    }
    QCOMPARE(picture(rounded_photo(10, 10, 8, FILL.name(), {}, BACK.name())),
             QStringList({"..........", "...ffff...", "..ffffff..", "..ffffff..", ".ffffffff.",
                          ".ffffffff.", "..ffffff..", "..ffffff..", "...ffff...", ".........."}));
    QCOMPARE(picture(rounded_photo(10, 10, 8, FILL.name(), EDGE.name(), BACK.name())),
             QStringList({"..........", "...oooo...", "..offffo..", "..offffo..", ".offffffo.",
                          ".offffffo.", "..offffo..", "..offffo..", "...oooo...", ".........."}));
  }

  void outline_closes_around_a_deep_staircase() {
    // Where a row reaches several pixels past its neighbour, the whole step is outlined, so the
    // outline never has a gap: every fill pixel has fill or outline on all four sides.
    const QImage image = rounded_photo(40, 30, 14, FILL.name(), EDGE.name(), BACK.name());
    const QStringList rows = picture(image);
    for (int y = 0; y < rows.size(); ++y) {
      for (int x = 0; x < rows[y].size(); ++x) {
        if (rows[y][x] != 'f') continue;
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          QVERIFY2(rows[y + dy][x + dx] != '.',
                   qPrintable(QString("fill touches back at %1,%2").arg(x).arg(y)));
        }
      }
    }
    QCOMPARE(rows[1], QString(rows[1]).replace('f', 'o'));  // the top edge is all outline
  }

  void clamps_and_disc() {
    const QImage small = rounded_photo(6, 6, 3, FILL.name(), {}, BACK.name());
    QCOMPARE(small.size(), QSize(8, 8));
    // A radius of 0 counts as 1, and an empty back means the fill: the same cached image.
    QCOMPARE(rounded_photo(20, 12, 0, FILL.name()).cacheKey(),
             rounded_photo(20, 12, 1, FILL.name(), {}, FILL.name()).cacheKey());
    QCOMPARE(rounded_photo(20, 12, 1, FILL.name()).pixelColor(0, 0), FILL);

    const QStringList disc = picture(rounded_photo(48, 48, 24, FILL.name(), {}, BACK.name()));
    QCOMPARE(disc[0], QString(48, '.'));
    QCOMPARE(disc[47], QString(48, '.'));
    QCOMPARE(disc[24], "." + QString(46, 'f') + ".");  // 46 across inside the margin
    QCOMPARE(disc[23], disc[24]);
    QCOMPARE(disc[1].count('f'), 12);
    for (int y = 0; y < 48; ++y) {
      QCOMPARE(disc[y], disc[47 - y]);  // top mirrors bottom
      QString mirrored = disc[y];
      std::reverse(mirrored.begin(), mirrored.end());
      QCOMPARE(disc[y], mirrored);  // left mirrors right
    }
  }

  void equal_requests_share_one_image() {
    const size_t before = round_image_count();
    const QImage first = rounded_photo(33, 17, 5, "#102448", "#1e3a52", "#071428");
    const QImage again = rounded_photo(33, 17, 5, "#102448", "#1e3a52", "#071428");
    QCOMPARE(again.cacheKey(), first.cacheKey());
    QCOMPARE(round_image_count(), before + 1);
    // Any part of the key differing gives another image.
    QVERIFY(rounded_photo(33, 17, 5, "#102448", {}, "#071428").cacheKey() != first.cacheKey());
    QVERIFY(rounded_photo(33, 17, 6, "#102448", "#1e3a52", "#071428").cacheKey() !=
            first.cacheKey());
    QCOMPARE(round_image_count(), before + 3);
  }

  void a_resize_sweep_stays_within_the_cache_budget() {
    // A wide card dragged through 600 widths: each size is a new image of ~1.2 MB.
    const QImage kept = rounded_photo(40, 40, 8, "#102448", "#1e3a52", "#071428");
    const QImage held = rounded_photo(600, 500, 12, "#0b1a33", "#1e3a52", "#071428");
    for (int width = 601; width < 1200; ++width) {
      const QImage image = rounded_photo(width, 500, 12, "#0b1a33", "#1e3a52", "#071428");
      QVERIFY(!image.isNull());
      QVERIFY(round_image_bytes() <= ROUND_CACHE_BYTES);
      // The small one in use is asked for again now and then: used recently, it stays.
      if (width % 3 == 0) {
        QCOMPARE(rounded_photo(40, 40, 8, "#102448", "#1e3a52", "#071428").cacheKey(),
                 kept.cacheKey());
      }
    }
    // The oldest large one went (asked again, it is drawn anew), yet the copy still shown by its
    // holder stays whole.
    const QImage again = rounded_photo(600, 500, 12, "#0b1a33", "#1e3a52", "#071428");
    QVERIFY(again.cacheKey() != held.cacheKey());
    QCOMPARE(held.pixelColor(0, 0), QColor("#071428"));
    QCOMPARE(held.pixelColor(300, 250), QColor("#0b1a33"));
    QCOMPARE(held, again);
    QVERIFY(round_image_bytes() <= ROUND_CACHE_BYTES);
  }
};

QTEST_GUILESS_MAIN(RoundedPhotoTest)
#include "rounded_photo_test.moc"
