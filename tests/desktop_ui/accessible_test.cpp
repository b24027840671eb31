// What a screen reader gets: the accessible tree of every pane, walked from the window. Every
// control that takes the focus has a real role (not the "client" or "pane" a bare widget
// gets, which AT-SPI reports as a filler) and a name, and every button (the painted ones
// included) offers Press, which does what a click does.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QtTest/QtTest>

#include "desk_fixture.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
using desk_test::DeskWindow;

namespace {

struct Seen {
  QAccessible::Role role;
  QString name;
  QStringList actions;
  QString kind;  // the class behind it, for the failure message
};

// Every interface below `node` that is shown and takes the focus.
void walk(QAccessibleInterface* node, std::vector<Seen>& seen, int depth = 0) {
  QVERIFY(depth < 64);
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (child == nullptr || child->state().invisible) continue;
    if (child->state().focusable) {
      QAccessibleActionInterface* actions = child->actionInterface();
      seen.push_back({child->role(), child->text(QAccessible::Name),
                      actions ? actions->actionNames() : QStringList(),
                      child->object() ? child->object()->metaObject()->className() : ""});
    }
    walk(child, seen, depth + 1);
  }
}

}  // namespace

class AccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void every_focusable_control_has_a_role_a_name_and_its_action();
};

void AccessibleTest::every_focusable_control_has_a_role_a_name_and_its_action() {
  QAccessible::setActive(true);
  DeskWindow desk;
  OrvaneDesktop& window = *desk.window;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
  QVERIFY(root != nullptr);
  for (const char* pane : {"work", "check", "more"}) {
    window.open_pane(pane);
    std::vector<Seen> seen;
    walk(root, seen);
    QVERIFY2(seen.size() > 5, pane);
    int buttons = 0;
    for (const Seen& control : seen) {
      const QString where = QString(pane) + ": " + control.kind + " \"" + control.name + "\"";
      QVERIFY2(control.role != QAccessible::Client && control.role != QAccessible::Pane &&
                   control.role != QAccessible::NoRole,
               qPrintable(where + QString(" has role %1").arg(int(control.role))));
      QVERIFY2(!control.name.trimmed().isEmpty(),
               qPrintable(QString(pane) +
                          QString(": a control of role %1 has no name").arg(int(control.role))));
      if (control.role == QAccessible::Button) {
        ++buttons;
        QVERIFY2(control.actions.contains(QAccessibleActionInterface::pressAction()),
                 qPrintable(where + " has no Press"));
      }
    }
    QVERIFY2(buttons >= 3, pane);
  }

  // The pickers keep their names, and the painted fields say their label and value.
  window.open_pane("work");
  QAccessibleInterface* picker =
      QAccessible::queryAccessibleInterface(window.setup().provider_picker());
  QCOMPARE(picker->role(), QAccessible::ComboBox);
  QCOMPARE(picker->text(QAccessible::Name), QString("Mailbox provider"));
  QCOMPARE(picker->text(QAccessible::Value), QString("Gmail"));
  QVERIFY(
      picker->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  window.setup().user()->set("ap@company.test");
  QAccessibleInterface* email =
      QAccessible::queryAccessibleInterface(window.setup().user()->face());
  QCOMPARE(email->role(), QAccessible::Button);
  QCOMPARE(email->text(QAccessible::Name), QString("Email: ap@company.test"));

  // Press on a painted navigation item opens its pane, as a click does.
  QAccessibleInterface* settings =
      QAccessible::queryAccessibleInterface(face_of(window.nav_item("more")->twin));
  QCOMPARE(settings->text(QAccessible::Name), QString("Settings"));
  settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(window.current_pane(), QString("more"));
}

ORVANE_QTEST_MAIN(AccessibleTest)
#include "accessible_test.moc"
