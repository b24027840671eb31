// Every pane and side window on the screen this test is run on (the test list runs it on
// 1280 x 720, 1366 x 768 and 1920 x 1080 at scale 2, offscreen and under Xvfb): each window and
// its frame lie on the screen's available area, and every control, once scrolled to, lies
// inside its window at no less than the size it asks for.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QtTest>

#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
using desk_test::DeskWindow;

namespace {

// The controls a person reads or uses: painted buttons and fields, check boxes, pickers, texts.
bool is_control(QWidget* widget) {
  if (qobject_cast<PillCanvas*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
      qobject_cast<QComboBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
    return true;
  auto* label = qobject_cast<QLabel*>(widget);
  return label != nullptr && (!label->text().isEmpty() || !label->pixmap().isNull());
}

QString describe(QWidget* widget) {
  QString name = widget->metaObject()->className();
  if (auto* face = qobject_cast<PillCanvas*>(widget)) name += " \"" + face->text() + "\"";
  if (auto* label = qobject_cast<QLabel*>(widget)) name += " \"" + label->text().left(40) + "\"";
  if (auto* button = qobject_cast<QAbstractButton*>(widget))
    name += " \"" + button->text().left(40) + "\"";
  return name;
}

// The height the control needs at the width it got: its size hint, its minimum, and for text
// that wraps, the height of the wrapped text.
int needed_height(QWidget* widget) {
  int height = std::max(widget->minimumHeight(), widget->minimumSizeHint().height());
  if (widget->hasHeightForWidth()) {
    height = std::max(height, widget->heightForWidth(widget->width()));
  } else if (!qobject_cast<QPlainTextEdit*>(widget)) {
    height = std::max(height, widget->sizeHint().height());
  }
  return height;
}

int needed_width(QWidget* widget) {
  int width = std::max(widget->minimumWidth(), widget->minimumSizeHint().width());
  // Text that wraps and text boxes may be narrower than their hint; nothing else may.
  auto* label = qobject_cast<QLabel*>(widget);
  if ((label == nullptr || !label->wordWrap()) && !qobject_cast<QPlainTextEdit*>(widget))
    width = std::max(width, widget->sizeHint().width());
  return width;
}

// Each shown control of `window`, scrolled into view where it sits in a scroll area, is inside
// the window (and the area's view) and at least as large as it asks.
void check_controls(QWidget* window, const QString& where) {
  int checked = 0;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window) || !is_control(widget)) continue;
    // The painted face stands for its hidden twin; a control inside another (a picker's list)
    // is the outer control's part.
    QScrollArea* scroll = nullptr;
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window;
         up = up->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(up)) {
        scroll = area;
        break;
      }
    }
    if (scroll != nullptr) {
      scroll->ensureWidgetVisible(widget, 0, 0);
      QCoreApplication::processEvents();
    }
    const QString name = where + ": " + describe(widget);
    const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (scroll != nullptr && rect.height() > scroll->viewport()->height()) {
      // Taller than the view (a long recipe): across it lies in the window, and down it is
      // reached by scrolling.
      QVERIFY2(rect.left() >= 0 && rect.right() < window->width(), qPrintable(name));
      const int bottom = widget->mapTo(scroll->widget(), QPoint(0, widget->height())).y();
      QVERIFY2(bottom <= scroll->verticalScrollBar()->maximum() + scroll->viewport()->height(),
               qPrintable(name + " cannot be scrolled to its end"));
      ++checked;
      continue;
    }
    QVERIFY2(window->rect().contains(rect),
             qPrintable(name + QString(" at %1,%2 %3x%4 outside the window %5x%6")
                                   .arg(rect.x())
                                   .arg(rect.y())
                                   .arg(rect.width())
                                   .arg(rect.height())
                                   .arg(window->width())
                                   .arg(window->height())));
    if (scroll != nullptr) {
      QWidget* view = scroll->viewport();
      const QRect shown(view->mapTo(window, QPoint(0, 0)), view->size());
      if (rect.height() <= shown.height() && rect.width() <= shown.width())
        QVERIFY2(shown.contains(rect), qPrintable(name + " cannot be scrolled into view"));
    }
    // Nor cut by the widgets it sits in (a holder squashed below its button clips the button).
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window;
         up = up->parentWidget()) {
      if (qobject_cast<QScrollArea*>(up) != nullptr || up == (scroll ? scroll->widget() : nullptr))
        break;
      const QRect inside(widget->mapTo(up, QPoint(0, 0)), widget->size());
      QVERIFY2(up->rect().contains(inside),
               qPrintable(name + QString(" is cut by its %1 (%2 px of %3 shown)")
                                     .arg(up->metaObject()->className())
                                     .arg(up->rect().intersected(inside).height())
                                     .arg(inside.height())));
    }
    QVERIFY2(widget->height() >= needed_height(widget),
             qPrintable(name + QString(" is %1 px high of the %2 it needs")
                                   .arg(widget->height())
                                   .arg(needed_height(widget))));
    QVERIFY2(widget->width() >= needed_width(widget),
             qPrintable(name + QString(" is %1 px wide of the %2 it needs")
                                   .arg(widget->width())
                                   .arg(needed_width(widget))));
    ++checked;
  }
  QVERIFY2(checked > 0, qPrintable(where + ": no control was checked"));
  // Content taller than its view shows a scroll bar to reach the rest.
  for (QScrollArea* scroll : window->findChildren<QScrollArea*>()) {
    if (!scroll->isVisibleTo(window) || scroll->widget() == nullptr) continue;
    qInfo() << where << "view" << scroll->viewport()->size() << "content"
            << scroll->widget()->size() << "bar" << scroll->verticalScrollBar()->isVisible();
    if (scroll->widget()->height() > scroll->viewport()->height())
      QVERIFY2(scroll->verticalScrollBar()->isVisible(), qPrintable(where + ": no scroll bar"));
  }
  qInfo() << where << checked << "controls";
}

// The window and the frame around it are on the screen's available area.
void check_on_screen(QWidget* window, const QString& where) {
  QVERIFY(QTest::qWaitForWindowExposed(window));
  const QRect available = window->screen()->availableGeometry();
  QVERIFY2(available.contains(window->frameGeometry()),
           qPrintable(where + QString(": frame %1,%2 %3x%4 off the screen's %5x%6")
                                  .arg(window->frameGeometry().x())
                                  .arg(window->frameGeometry().y())
                                  .arg(window->frameGeometry().width())
                                  .arg(window->frameGeometry().height())
                                  .arg(available.width())
                                  .arg(available.height())));
}

}  // namespace

class GeometryTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void every_pane_fits_its_screen();
  void every_side_window_fits_its_screen();
};

void GeometryTest::every_pane_fits_its_screen() {
  DeskWindow desk;
  OrvaneDesktop& window = *desk.window;
  qInfo() << "screen" << window.screen()->availableGeometry() << "scale"
          << window.devicePixelRatio() << "window" << window.size();
  check_on_screen(&window, "main window");
  MailboxSetup& setup = window.setup();
  // Every part a provider shows: the sign-in of Microsoft and Google, the Host of Other IMAP.
  for (const char* provider : {"Microsoft 365 / Outlook", "Gmail", OTHER_IMAP}) {
    setup.provider_picker()->setCurrentText(provider);
    setup.on_provider_chosen();
    // A login password where Gmail wants an app password: its warnings show too.
    setup.password()->set("login-password");
    for (const char* pane : {"work", "check", "more"}) {
      window.open_pane(pane);
      QCoreApplication::processEvents();
      check_controls(&window, QString(pane) + " with " + provider);
    }
  }
}

void GeometryTest::every_side_window_fits_its_screen() {
  DeskWindow desk;
  OrvaneDesktop& window = *desk.window;
  desk_test::write_file(desk.home.state_dir() / "warning-history.json",
                        "[{\"at\": \"2026-08-15T09:30:00+00:00\", \"title\": \"Orvane: suspected "
                        "replay of a sealed letter from billing@vendor.example\", \"body\": \"Sent "
                        "again to someone else.\\nSubject: Invoice 4471\"}]");
  const std::pair<const char*, std::function<QWidget*()>> sides[] = {
      {"Mail app",
       [&] {
         window.show_help();
         return window.help_window();
       }},
      {"Feedback",
       [&] {
         window.actions().show_feedback();
         return window.feedback_slot().data();
       }},
      {"History",
       [&] {
         window.actions().show_history();
         return window.history_slot().data();
       }},
  };
  for (const auto& [name, open] : sides) {
    QWidget* side = open();
    QVERIFY2(side != nullptr, name);
    check_on_screen(side, name);
    check_controls(side, name);
    window.close_extra_windows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

ORVANE_QTEST_MAIN(GeometryTest)
#include "geometry_test.moc"
