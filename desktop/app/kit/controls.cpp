#include "desktop/app/kit/controls.hpp"

#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvane::desktop {

namespace {

// A label that wraps at its maximum width. The layouts ask a label's height for the width of
// their column, which is wider than the label may be; a plain label then answers for fewer lines
// than it shows, and the controls below it are squashed.
class WrappingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  int heightForWidth(int width) const override {
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
  }
};

}  // namespace

QLabel* static_text(QWidget* parent, const QString& text, const StaticTextOptions& options) {
  // A label per instance with its own palette paints any background on every system, so no
  // push-button stand-in is needed.
  QLabel* label =
      options.wraplength > 0 ? new WrappingLabel(text, parent) : new QLabel(text, parent);
  QPalette palette = label->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, QColor(options.bg));
    palette.setColor(group, QPalette::WindowText, QColor(options.fg));
  }
  label->setPalette(palette);
  label->setAutoFillBackground(true);
  label->setFont(to_font(options.font));
  label->setContentsMargins(options.padx, options.pady, options.padx, options.pady);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFocusPolicy(Qt::NoFocus);
  label->setTextFormat(Qt::PlainText);
  const Qt::Alignment horizontal = options.justify & Qt::AlignHorizontal_Mask;
  const Qt::Alignment vertical = options.anchor & Qt::AlignVertical_Mask;
  label->setAlignment(horizontal | (vertical ? vertical : Qt::AlignVCenter));
  if (options.wraplength > 0) {
    label->setWordWrap(true);
    label->setMaximumWidth(options.wraplength + 2 * options.padx);
  }
  return label;
}

QColor parent_bg(const QWidget* control) {
  for (const QWidget* w = control; w != nullptr; w = w->parentWidget()) {
    if (!w->autoFillBackground()) continue;
    const QColor colour = w->palette().color(w->backgroundRole());
    if (colour.isValid()) return colour;
  }
  return QColor(BG);
}

namespace {

void fill_palette(QWidget* widget, const QColor& fill) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, fill);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

RoundedShell::RoundedShell(QWidget* parent, const QString& fill, const QString& outline, int radius,
                           int padx, int pady)
    : QFrame(parent), fill_(fill), inner_(new QWidget(this)) {
  if (!outline.isEmpty()) outline_ = QColor(outline);
  fill_palette(this, fill_);
  fill_palette(inner_, fill_);
  const int inset = std::max(6, static_cast<int>(std::floor(radius * 0.32)) + 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(std::max(inset, padx), std::max(inset, pady), std::max(inset, padx),
                             std::max(inset, pady));
  layout->setSpacing(0);
  layout->addWidget(inner_);
}

void RoundedShell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), fill_);
  if (outline_) {
    painter.setPen(*outline_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

QCheckBox* themed_checkbutton(QWidget* parent, const QString& text, bool checked,
                              std::function<void(bool)> on_toggle) {
  auto* box = new QCheckBox(text, parent);
  const QColor back = parent_bg(parent);
  QPalette palette = box->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, back);
    palette.setColor(group, QPalette::Button, back);
    palette.setColor(group, QPalette::WindowText, QColor(INK));
    palette.setColor(group, QPalette::ButtonText, QColor(INK));
    // The indicator: Fusion draws the check mark in Text on Base.
    palette.setColor(group, QPalette::Text, QColor(CYAN));
    palette.setColor(group, QPalette::Base, QColor(ENTRY_BG));
    palette.setColor(group, QPalette::Highlight, QColor(CYAN));
  }
  box->setPalette(palette);
  box->setAutoFillBackground(true);
  box->setFont(to_font(desktop_fonts().FONT));
  // Tab reaches it and Space toggles it; the style draws its focus mark.
  box->setFocusPolicy(Qt::StrongFocus);
  box->setChecked(checked);
  if (on_toggle) QObject::connect(box, &QCheckBox::toggled, box, std::move(on_toggle));
  return box;
}

}  // namespace orvane::desktop
