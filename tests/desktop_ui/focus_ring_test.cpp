// Where the keyboard focus is can be seen: every control of every pane that Tab reaches,
// painted controls and pickers included, paints a ring in the accent colour when it has the
// focus and none without it.
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QtTest/QtTest>

#include "agent/watch/notify.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
using desk_test::DeskWindow;

namespace {

int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// How many pixels of the focused picture changed to a ring colour: the accent colour, or any
// colour far from what the pixel was (the text colour on an accent face, an underline).
int ring_pixels(const QImage& before, const QImage& after) {
  if (before.size() != after.size()) return -1;
  const QColor accent(CYAN);
  int count = 0;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      const QColor now = after.pixelColor(x, y);
      const QColor was = before.pixelColor(x, y);
      if (now == was) continue;
      if (distance(now, accent) < 90 || distance(now, was) >= 200) ++count;
    }
  }
  return count;
}

int changed_pixels(const QImage& before, const QImage& after) {
  if (before.size() != after.size()) return -1;
  int count = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x)
      if (after.pixel(x, y) != before.pixel(x, y)) ++count;
  return count;
}

// The controls of `root` that Tab reaches and that are shown.
std::vector<QWidget*> tab_stops(QWidget* root) {
  std::vector<QWidget*> out;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() ||
        !widget->isVisibleTo(root) || widget->focusProxy() != nullptr)
      continue;
    // A scroll area's viewport and the area itself are not controls.
    if (qobject_cast<QScrollArea*>(widget) != nullptr) continue;
    out.push_back(widget);
  }
  return out;
}

QString describe(QWidget* widget) {
  QString name = widget->accessibleName();
  if (name.isEmpty()) name = widget->objectName();
  return QString(widget->metaObject()->className()) + " \"" + name + "\"";
}

}  // namespace

class FocusRingTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void every_control_shows_a_ring_while_it_has_the_focus();
};

void FocusRingTest::every_control_shows_a_ring_while_it_has_the_focus() {
  DeskWindow desk;
  OrvaneDesktop& window = *desk.window;
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  // The History's row picker comes with a warning to choose.
  orvane::agent::append_warning_history(desk.home.state_dir(), "Orvane: broken seal", "body");
  // One side window at a time: each is opened as its turn comes.
  struct Place {
    QString name;
    std::function<QWidget*()> show;
  };
  std::vector<Place> places;
  for (const char* pane : {"work", "check", "more"}) {
    places.push_back({pane, [&window, pane]() -> QWidget* {
                        window.open_pane(pane);
                        return &window;
                      }});
  }
  places.push_back({"history", [&window] {
                      window.actions().show_history();
                      return window.history_slot().data();
                    }});
  places.push_back({"feedback", [&window] {
                      window.actions().show_feedback();
                      return window.feedback_slot().data();
                    }});
  QStringList missing;
  int checked = 0;
  int pickers = 0;
  for (const Place& place : places) {
    QWidget* root = place.show();
    QVERIFY2(root != nullptr, qPrintable(place.name));
    root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(root));
    for (QWidget* control : tab_stops(root)) {
      const QString where = place.name + ": " + describe(control);
      // A painted face draws itself once its size is known: wait for it.
      if (auto* face = qobject_cast<PillCanvas*>(control))
        QTRY_VERIFY2(face->paint_count() > 0 && !face->paint_pending(),
                     qPrintable(where + " never painted its face"));
      if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
      control->clearFocus();
      QVERIFY2(!control->hasFocus(), qPrintable(where));
      const QImage before = control->grab().toImage();
      // As after a Tab key: the style then draws its keyboard focus marks.
      control->window()->setAttribute(Qt::WA_KeyboardFocusChange);
      control->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY2(control->hasFocus(), qPrintable(where + " does not take the focus"));
      const QImage after = control->grab().toImage();
      if (ring_pixels(before, after) < 8)
        missing << where + QString(" (%1 accent pixels changed, %2 in all)")
                               .arg(ring_pixels(before, after))
                               .arg(changed_pixels(before, after));
      ++checked;
      if (qobject_cast<QComboBox*>(control) != nullptr) ++pickers;
    }
  }
  QVERIFY2(missing.isEmpty(), qPrintable("no focus ring: " + missing.join("; ")));
  QVERIFY2(checked > 20, qPrintable(QString::number(checked)));
  QVERIFY2(pickers >= 3, "the provider, watch mode and History row pickers");
}

ORVANE_QTEST_MAIN(FocusRingTest)
#include "focus_ring_test.moc"
