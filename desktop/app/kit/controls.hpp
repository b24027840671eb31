// The plain pieces of the control kit: static text, the background lookup, cards and check boxes.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {

struct StaticTextOptions {
  QString fg = INK;
  QString bg = BG;
  FontSpec font = desktop_fonts().FONT;
  Qt::Alignment anchor = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::Alignment justify = Qt::AlignLeft;
  int wraplength = 0;  // pixels; 0 means no wrapping
  int padx = 0;
  int pady = 0;
};

// A non-interactive text that paints exactly its own background. The caller places it and may
// change its text later (setText).
QLabel* static_text(QWidget* parent, const QString& text, const StaticTextOptions& options = {});

// The colour behind a control: its own fill, else that of the nearest enclosing control that
// paints one; BG when none does (or there is no control).
QColor parent_bg(const QWidget* control);

// A card: a container in `fill` with a 1-pixel border in `outline` (none when empty). The
// corners are square; the radius only sets the inset around `inner`, where children go.
class RoundedShell : public QFrame {
  Q_OBJECT

 public:
  RoundedShell(QWidget* parent, const QString& fill, const QString& outline = {},
               int radius = RADIUS_CARD, int padx = 0, int pady = 0);

  QWidget* inner() const { return inner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  std::optional<QColor> outline_;
  QWidget* inner_;
};

// A check box on its parent's background, text INK, indicator CYAN, FONT, no focus frame.
// on_toggle, when given, runs on every toggle with the new state.
QCheckBox* themed_checkbutton(QWidget* parent, const QString& text, bool checked,
                              std::function<void(bool)> on_toggle = {});

}  // namespace orvane::desktop
