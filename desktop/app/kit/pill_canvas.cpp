#include "desktop/app/kit/pill_canvas.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariant>
#include <algorithm>

#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/rounded_photo.hpp"

namespace orvane::desktop {

namespace {
constexpr int PAINT_DELAY_MS = 12;
constexpr const char* FACE_PROPERTY = "orvane_face";
}  // namespace

namespace {

// What a screen reader learns of a painted face: a button with its full label as the name and
// a Press action, instead of an unnamed surface.
class PillAccessible : public QAccessibleWidget {
 public:
  explicit PillAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (name == pressAction() && widget()->isEnabled()) {
      static_cast<PillCanvas*>(widget())->press();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* pill_accessible(const QString& key, QObject* object) {
  if (key == QLatin1String(PillCanvas::staticMetaObject.className()) && object->isWidgetType())
    return new PillAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

PillCanvas::PillCanvas(QWidget* parent, const QString& text, std::function<void()> command,
                       const PillOptions& options)
    : QWidget(parent),
      text_(text),
      command_(std::move(command)),
      fill_(options.fill),
      rest_fill_(options.fill),
      fg_(options.fg),
      font_(to_font(options.font)),
      outline_(options.outline),
      hover_(options.hover),
      hover_bound_(options.hover.has_value()),
      anchor_(options.anchor),
      padx_(options.padx),
      back_(parent_bg(parent)),
      radius_(options.radius) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, back_);
  setPalette(palette);
  setAutoFillBackground(true);
  // In the Tab order like any button (the hidden twin never takes focus): Space, Enter and
  // Return run the command, and a ring shows where the focus is.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  static const bool accessible_installed = [] {
    QAccessible::installFactory(pill_accessible);
    return true;
  }();
  (void)accessible_installed;
  setAccessibleName(text);
  // The role says it is a button; the description is left for what the button does.
  setFixedHeight(options.height);
  if (options.width)
    setFixedWidth(*options.width);
  else
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Resize bursts and hover flicker collapse into one paint 12 ms after the last of them.
  timer_.setSingleShot(true);
  timer_.setInterval(PAINT_DELAY_MS);
  connect(&timer_, &QTimer::timeout, this, &PillCanvas::paint_face);
}

void PillCanvas::set_text(const QString& text) {
  text_ = text;
  drawn_key_.reset();
  schedule_paint();
}

void PillCanvas::set_palette(const QString& bg, const QString& fg,
                             const std::optional<QString>& hover,
                             const std::optional<QString>& outline) {
  fill_ = bg;
  rest_fill_ = bg;
  fg_ = fg;
  if (hover) hover_ = hover;
  if (outline) outline_ = outline->isEmpty() ? std::nullopt : outline;
  drawn_key_.reset();
  schedule_paint();
}

void PillCanvas::schedule_paint() {
  timer_.start();  // restarting drops the pending paint
}

void PillCanvas::paint_face() {
  timer_.stop();
  const int w = width();
  const int h = height();
  if (w < 8 || h < 8) return;
  DrawnKey key{w, h, fill_, fg_, text_, outline_.value_or(QString())};
  if (drawn_key_ == key) return;
  const int radius = radius_ ? *radius_ : std::max(10, h / 2);
  QImage image = rounded_photo(w, h, radius, fill_, outline_.value_or(QString()), back_.name());
  // A failed image leaves the key unset, so the next resize, hover or recolour tries again.
  if (image.isNull()) return;
  image_ = image;
  drawn_text_ = text_;
  drawn_fg_ = fg_;
  drawn_key_ = key;
  ++paint_count_;
  update();
}

void PillCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), back_);
  if (image_.isNull()) return;
  painter.drawImage(0, 0, image_);
  painter.setPen(QColor(drawn_fg_));
  painter.setFont(font_);
  const int w = image_.width();
  const int h = image_.height();
  if (anchor_ == Anchor::west) {
    painter.drawText(QRect(padx_, 0, std::max(0, w - padx_), h), Qt::AlignLeft | Qt::AlignVCenter,
                     drawn_text_);
  } else {
    painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, drawn_text_);
  }
  if (hasFocus()) {
    // Two pixels inside the face, in the accent colour; on a face close to it (the accent
    // fill, its hover shade) in the text colour, which stands out there. The face is the one
    // drawn: a new one may still wait for its paint.
    const QColor face(drawn_key_ ? std::get<2>(*drawn_key_) : fill_);
    const QColor accent(CYAN);
    const int apart = std::abs(face.red() - accent.red()) +
                      std::abs(face.green() - accent.green()) +
                      std::abs(face.blue() - accent.blue());
    QPen ring(apart < 120 ? QColor(drawn_fg_) : accent);
    ring.setWidth(2);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    const int radius = radius_ ? *radius_ : std::max(10, h / 2);
    const int r = std::max(2, std::min({radius, w / 2, h / 2}) - 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(3, 3, w - 6, h - 6), r, r);
  }
}

void PillCanvas::press() {
  if (!command_ || !isEnabled()) return;
  // The command may close the window that owns this face: it runs from a copy.
  const std::function<void()> command = command_;
  command();
}

void PillCanvas::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->isAutoRepeat()) return;
  if (command_) {
    const std::function<void()> command = command_;
    command();
  }
}

void PillCanvas::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void PillCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void PillCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_paint();
}

void PillCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // Runs on the press, as the face has no pressed look to release. The command may close the
  // window that owns this face, so it runs from a copy and nothing of this face is used after.
  if (command_) {
    const std::function<void()> command = command_;
    command();
  }
}

void PillCanvas::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!hover_bound_ || !hover_) return;
  fill_ = *hover_;
  schedule_paint();
}

void PillCanvas::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!hover_bound_) return;
  fill_ = rest_fill_;
  schedule_paint();
}

RoundedButton rounded_button(QWidget* parent, const QString& text, std::function<void()> command,
                             const ButtonOptions& options) {
  const QColor back = parent_bg(parent);
  auto* holder = new QWidget(parent);
  QPalette palette = holder->palette();
  palette.setColor(QPalette::Window, back);
  holder->setPalette(palette);
  holder->setAutoFillBackground(true);

  // The twin is kept out of the layout and hidden for good; only the face is ever seen.
  auto* twin = new QPushButton(text, holder);
  twin->hide();
  twin->setFocusPolicy(Qt::NoFocus);
  twin->setProperty("pady", options.pady);
  if (command) QObject::connect(twin, &QPushButton::clicked, twin, command);

  PillOptions face_options;
  face_options.fill = options.bg;
  face_options.fg = options.fg;
  face_options.font = options.font;
  face_options.outline = options.outline;
  face_options.hover = options.hover;
  face_options.anchor = options.anchor;
  face_options.height = options.height;
  face_options.width = options.width;
  face_options.padx = options.padx;
  face_options.radius = options.radius;
  auto* face = new PillCanvas(holder, text, std::move(command), face_options);
  twin->setProperty(FACE_PROPERTY, QVariant::fromValue(static_cast<QObject*>(face)));
  set_twin_label(twin, text);

  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (options.width)
    layout->addWidget(face, 0, Qt::AlignLeft);
  else
    layout->addWidget(face, 1);
  return {holder, twin};
}

PillCanvas* face_of(const QAbstractButton* twin) {
  if (twin == nullptr) return nullptr;
  return qobject_cast<PillCanvas*>(twin->property(FACE_PROPERTY).value<QObject*>());
}

void set_twin_label(QAbstractButton* twin, const QString& label) {
  twin->setText(label);
  if (PillCanvas* face = face_of(twin)) face->setAccessibleName(label);
}

}  // namespace orvane::desktop
