// orvane-icon-sizes SOURCE.png SIZE OUT.png: writes SOURCE scaled to SIZE by SIZE pixels. The
// build makes the hicolor theme's icons from the one drawn icon (desktop/assets/orvane.png), so
// the artwork has a single source and no copies at other sizes are kept in the tree.
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: orvane-icon-sizes SOURCE.png SIZE OUT.png\n");
    return 2;
  }
  const QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "orvane-icon-sizes: cannot read %s\n", argv[1]);
    return 1;
  }
  const int size = std::atoi(argv[2]);
  if (size < 1 || size > source.width() || size > source.height()) {
    // Only ever made smaller: a larger copy would be a blurred guess, not an icon.
    std::fprintf(stderr, "orvane-icon-sizes: size %s is not between 1 and the source's %dx%d\n",
                 argv[2], source.width(), source.height());
    return 1;
  }
  const QImage scaled = source.convertToFormat(QImage::Format_ARGB32)
                            .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "orvane-icon-sizes: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
