/*
 * Builds themed columns of widgets: column() installs a layout, place() appends to it through
 * vbox_of(), and text() and card_button() turn theme values into the control kit's options.
 */
#include "desktop/app/kit/layout.hpp"

#include "desktop/app/kit/controls.hpp"

namespace orvane::desktop {

void fill(QWidget* widget, const QString& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(colour));
  widget->setPalette(palette);
  // Qt leaves a child widget's background unpainted without this, so the palette colour alone
  // would not show.
  widget->setAutoFillBackground(true);
}

QVBoxLayout* column(QWidget* widget, int left, int top, int right, int bottom) {
  // Passing the widget installs the layout on it; Qt refuses a second one, so the widget must have
  // none yet.
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  return layout;
}

QVBoxLayout* vbox_of(QWidget* widget) {
  auto* layout = qobject_cast<QVBoxLayout*>(widget->layout());
  return layout != nullptr ? layout : column(widget);
}

void place(QWidget* parent, QWidget* child, int above, int below) {
  QVBoxLayout* layout = vbox_of(parent);
  // Neighbouring gaps add up: 8 below one child and 4 above the next leave 12 pixels in a column()
  // layout.
  if (above > 0) layout->addSpacing(above);
  layout->addWidget(child);
  if (below > 0) layout->addSpacing(below);
}

QLabel* text(QWidget* parent, const QString& value, const QString& fg, const QString& bg,
             const FontSpec& font, int wrap) {
  StaticTextOptions options;
  options.fg = fg;
  options.bg = bg;
  options.font = font;
  options.wraplength = wrap;
  return static_text(parent, value, options);
}

ButtonOptions card_button(const QString& fg, const FontSpec& font, int height) {
  ButtonOptions options;
  options.bg = CARD;
  options.fg = fg;
  options.font = font;
  options.hover = QString(NAV_HOVER);
  options.outline = QString(LINE);
  options.radius = RADIUS_CONTROL;
  options.height = height;
  return options;
}

}  // namespace orvane::desktop
