// A warning that could not pop up is told in the window: the self-test shows a test popup with
// the system's tool (here a notify-send of the test's own that fails as the real one does
// without a notification service), and while popups cannot be shown every new warning of a pass
// is named in the Check pane and the footer until the History is opened.
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <filesystem>

#include "agent/util/env.hpp"
#include "agent/watch/notify.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "tests/support/env_guard.hpp"

using namespace orvane::desktop;
using desk_test::DeskHome;

class PopupNoticeTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void warnings_that_could_not_pop_up_are_told_in_the_window();
};

void PopupNoticeTest::warnings_that_could_not_pop_up_are_told_in_the_window() {
  struct Case {
    const char* name;
    const char* tool;  // the fake notify-send's body
    bool told;
  };
  const Case cases[] = {
      {"no notification service", "echo 'Cannot connect to the notification service' >&2; exit 1",
       true},
      {"popups shown", "exit 0", false},
  };
  for (const Case& c : cases) {
    QTemporaryDir bin;
    const std::filesystem::path tool = bin.filePath("notify-send").toStdString();
    desk_test::write_file(tool, std::string("#!/bin/sh\n") + c.tool + "\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    orvane::agent::EnvGuard env;
    env.set("PATH", bin.path().toStdString() + ":" + orvane::agent::util::get_env_or_empty("PATH"));
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

    DeskHome home;
    desk_test::write_file(home.config_path(), "{\"state_dir\": \"" + home.state_dir().string() +
                                                  "\", \"desktop_notifications\": true}\n");
    // A warning from before this start was told then: it is not counted.
    orvane::agent::append_warning_history(home.state_dir(), "Orvane: an old warning", "");
    OrvaneDesktop window;
    window.show();
    window.actions().self_test();
    QVERIFY(QTest::qWaitFor([&] { return window.jobs().idle(); }, 60000));
    QVERIFY(window.popup_notice()->isHidden());

    // A pass raises two warnings.
    orvane::agent::append_warning_history(home.state_dir(), "Orvane: bank details changed",
                                          "billing@vendor.example");
    orvane::agent::append_warning_history(
        home.state_dir(), "Orvane: payment language without a seal", "accounts@vendor.example");
    window.set_status("Checked 2. Alerts 2.");
    if (!c.told) {
      QVERIFY2(window.popup_notice()->isHidden(), c.name);
      QVERIFY2(!window.footer_line()->text().contains("could not pop up"), c.name);
      continue;
    }
    const QString expected =
        "2 warnings could not pop up (notify-send could not show a popup (exit 1: Cannot connect "
        "to the notification service)). Newest: Orvane: payment language without a seal. Open "
        "History to read them.";
    QVERIFY2(!window.popup_notice()->isHidden(), c.name);
    QCOMPARE(window.popup_notice()->text(), expected);
    QCOMPARE(window.footer_line()->text(), expected);
    // A later pass with nothing new keeps the count; opening the History clears it.
    window.set_status("Checked 3. Alerts 0.");
    QCOMPARE(window.popup_notice()->text(), expected);
    window.actions().show_history();
    QVERIFY(window.popup_notice()->isHidden());
    QVERIFY(!window.footer_line()->text().contains("could not pop up"));
    window.close_extra_windows();
  }
}

ORVANE_QTEST_MAIN(PopupNoticeTest)
#include "popup_notice_test.moc"
