// Small layout helpers shared by the main window, the setup and the side windows: a widget's
// own fill, a column layout with margins, placing a child with gaps, and themed text.
#pragma once

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {

// Paints the widget's background in `colour`.
void fill(QWidget* widget, const QString& colour);
// A fresh column layout on the widget, with these margins and no spacing.
QVBoxLayout* column(QWidget* widget, int left = 0, int top = 0, int right = 0, int bottom = 0);
// The widget's column layout, made when it has none.
QVBoxLayout* vbox_of(QWidget* widget);
// Adds a child at the end of a column with the given gap above and below.
void place(QWidget* parent, QWidget* child, int above = 0, int below = 0);
// Static text in these colours and font, wrapping at `wrap` pixels (0: no wrapping).
QLabel* text(QWidget* parent, const QString& value, const QString& fg, const QString& bg,
             const FontSpec& font, int wrap = 0);
// The secondary button look of the cards: fill CARD, outline LINE, hover NAV_HOVER.
ButtonOptions card_button(const QString& fg, const FontSpec& font, int height);

}  // namespace orvane::desktop
