// The painted face of every rounded button and click field. Standard buttons lose their colours
// and rounded chrome under the native macOS look, so the face is a plain surface showing a
// cached rounded image with the text drawn over it; it behaves the same on every system.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <tuple>

#include "desktop/app/kit/theme.hpp"

class QAbstractButton;
class QPushButton;

namespace orvane::desktop {

enum class Anchor { west, centre };

struct PillOptions {
  QString fill = CARD;
  QString fg = INK;
  FontSpec font = desktop_fonts().FONT;
  std::optional<QString> outline{};
  std::optional<QString> hover{};  // enter/leave recolouring exists only when given here
  Anchor anchor = Anchor::centre;
  int height = 40;
  std::optional<int> width{};  // stretches across its holder when not given
  int padx = 14;
  std::optional<int> radius{};  // default: max(10, height / 2)
};

class PillCanvas : public QWidget {
  Q_OBJECT

 public:
  PillCanvas(QWidget* parent, const QString& text, std::function<void()> command,
             const PillOptions& options = {});

  // The text shown (cget/configure of "text"); a new text always repaints.
  QString text() const { return text_; }
  void set_text(const QString& text);

  // New fill (also the rest fill) and text colour; the hover colour and the outline change only
  // when passed, and an empty outline removes it. Always repaints.
  void set_palette(const QString& bg, const QString& fg, const std::optional<QString>& hover = {},
                   const std::optional<QString>& outline = {});

  QString fill() const { return fill_; }
  QString rest_fill() const { return rest_fill_; }
  QString fg() const { return fg_; }
  std::optional<QString> hover() const { return hover_; }
  std::optional<QString> outline() const { return outline_; }
  QColor back() const { return back_; }
  // The rounded image on show (null before the first paint).
  const QImage& image() const { return image_; }
  // Paints done so far; a paint that would change nothing is skipped and not counted.
  int paint_count() const { return paint_count_; }
  bool paint_pending() const { return timer_.isActive(); }

  // Paints now: skipped when smaller than 8 x 8 or when nothing changed since the last paint.
  void paint_face();
  // Runs the command, as a click does (a screen reader's Press comes here too).
  void press();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  using DrawnKey = std::tuple<int, int, QString, QString, QString, QString>;
  void schedule_paint();

  QString text_;
  std::function<void()> command_;
  QString fill_;
  QString rest_fill_;
  QString fg_;
  QFont font_;
  std::optional<QString> outline_;
  std::optional<QString> hover_;
  bool hover_bound_;
  Anchor anchor_;
  int padx_;
  QColor back_;
  std::optional<int> radius_;
  QImage image_;
  QString drawn_text_;
  QString drawn_fg_;
  std::optional<DrawnKey> drawn_key_;
  QTimer timer_;
  int paint_count_ = 0;
};

struct ButtonOptions {
  QString bg = CARD;
  QString fg = INK;
  FontSpec font = desktop_fonts().FONT;
  std::optional<QString> hover{};
  std::optional<QString> outline{};
  int radius = RADIUS_PILL;
  int padx = 12;
  int pady = 9;
  Anchor anchor = Anchor::centre;
  std::optional<int> width{};
  int height = 42;
};

// holder: what the caller places. twin: a standard button that is never shown; it carries the
// text and the command, is the handle code keeps, and leads to the face (face_of).
struct RoundedButton {
  QWidget* holder;
  QPushButton* twin;
};

RoundedButton rounded_button(QWidget* parent, const QString& text, std::function<void()> command,
                             const ButtonOptions& options = {});

// The painted face of a twin made by rounded_button or ClickField; nullptr for other buttons.
PillCanvas* face_of(const QAbstractButton* twin);

// Gives the twin a new label and the face the same accessible name, so screen readers, which
// never see the hidden twin, read the control's full text from its face.
void set_twin_label(QAbstractButton* twin, const QString& label);

}  // namespace orvane::desktop
