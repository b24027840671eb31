// The main window on the offscreen platform, with its own HOME and XDG folders per case so the
// settings, totals and log it reads are the test's own.
#include "desktop/app/panes/window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desk_fixture.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
namespace fs = std::filesystem;

namespace {

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<QString> told;
  void tell(const QString& message, bool) override { told.push_back(message); }
  std::optional<QString> ask(const QString&, const QString&, bool, const QString&) override {
    return std::nullopt;
  }
};

using desk_test::read_file;
using desk_test::write_file;

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void opens_on_the_inbox_pane_without_settings();
  void watch_pass_shows_the_totals_sentence();
  void check_now_without_a_mailbox_tells_the_user();
  void closing_hides_with_a_mailbox_and_quits_without();
  void opening_a_pane_recolours_the_navigation();
  void footer_shows_the_listening_helper_with_the_live_dot();
  void mail_app_window_is_one_at_a_time_and_closes_on_quit();
  void windows_fit_their_content_within_the_screen_data();
  void windows_fit_their_content_within_the_screen();

 private:
  fs::path config_dir() const {
    return fs::path(home_->path().toStdString()) / "config" / "orvane";
  }
  fs::path state_dir() const { return fs::path(home_->path().toStdString()) / "state" / "orvane"; }
  // A folder source with an empty inbox: a pass checks nothing and needs no service.
  void configure_folder_mailbox();
  std::unique_ptr<OrvaneDesktop> open_window();

  std::unique_ptr<QTemporaryDir> home_;
  ScriptedDialogs dialogs_;
};

void WindowTest::init() {
  home_ = std::make_unique<QTemporaryDir>();
  QVERIFY(home_->isValid());
  const std::string root = home_->path().toStdString();
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  // Secrets in a file of the test's own state folder, never the desktop's keyring.
  setenv("ORVANE_SECRET_BACKEND", "file", 1);
  unsetenv("ORVANE_API_TOKEN");
  // The quiet update check runs 1200 ms after each window is built: it meets a closed loopback
  // port at once instead of waiting on DNS for the real download site.
  setenv("ORVANE_DOWNLOAD_URL", "http://127.0.0.1:9", 1);
  setenv("ORVANE_ACCOUNT_URL", "http://127.0.0.1:9", 1);
  dialogs_.told.clear();
  set_dialogs(&dialogs_);
}

void WindowTest::cleanup() {
  settle_background_work();
  set_dialogs(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  home_.reset();
}

void WindowTest::configure_folder_mailbox() {
  const fs::path inbox = fs::path(home_->path().toStdString()) / "inbox";
  fs::create_directories(inbox);
  write_file(config_dir() / "agent.json",
             "{\"folder\": {\"inbox\": \"" + inbox.string() + "\", \"reports\": \"" +
                 inbox.string() + "\"}, \"state_dir\": \"" + state_dir().string() +
                 "\", \"base_url\": \"http://127.0.0.1:9\", \"desktop_notifications\": false}\n");
}

std::unique_ptr<OrvaneDesktop> WindowTest::open_window() {
  auto window = std::make_unique<OrvaneDesktop>();
  window->show();
  return window;
}

void WindowTest::opens_on_the_inbox_pane_without_settings() {
  auto window = open_window();
  QCOMPARE(window->current_pane(), QString("work"));
  QVERIFY(window->pane("work")->isVisible());
  QVERIFY(!window->pane("check")->isVisible());
  QVERIFY(!window->pane("more")->isVisible());
  QCOMPARE(window->footer_line()->text(), QString("Name a company inbox to start."));
  QCOMPARE(window->live_dot()->colour(), QString(LINE));
  QVERIFY(window->login_choice());
  QVERIFY(!window->watch_started());
  QVERIFY(!window->submit_running());
  QCOMPARE(window->windowTitle(), QString("Orvane"));
  // Made as short as it may be, the footer stays whole at the bottom; the panes give way.
  window->resize(window->minimumWidth(), window->minimumHeight());
  QCoreApplication::processEvents();
  QWidget* footer = window->footer_line()->parentWidget();
  QCOMPARE(footer->geometry().bottom(), window->rect().bottom());
  QLabel* line = window->footer_line();
  QVERIFY2(
      line->height() >= line->heightForWidth(line->width()),
      qPrintable(QString("%1 < %2").arg(line->height()).arg(line->heightForWidth(line->width()))));
  // Before any mailbox the rail shows the totals, not the start hint.
  QCOMPARE(window->status_line()->text(), QString("Checked 0. Alerts 0. Quiet is normal."));
  QCOMPARE(window->status_meta()->text(),
           QString("Company inbox: not named yet. Expected to seal: none named."));
}

void WindowTest::watch_pass_shows_the_totals_sentence() {
  configure_folder_mailbox();
  // Earlier totals, and a broken file must read as zero and then be overwritten.
  write_file(state_dir() / "watch-stats.json",
             "{\n  \"checked_total\": 5,\n  \"alerts_total\": 0,\n  \"last_alert\": \"\",\n  "
             "\"last_alert_at\": \"\"\n}\n");
  auto window = open_window();
  QVERIFY(window->watch_started());
  const QString expected = "Checked 5. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts.";
  QTRY_COMPARE_WITH_TIMEOUT(window->last_status(), expected, 20000);
  QCOMPARE(window->footer_line()->text(), expected);
  QCOMPARE(window->status_line()->text(), expected);
  // A second start of the watch (a later save) starts no second thread and changes nothing.
  window->start_watch();
  QVERIFY(window->watch_started());

  // "Check now" takes its turn and adds its own pass to the same totals.
  write_file(state_dir() / "watch-stats.json", "{ not json");
  window->check_now();
  QTRY_VERIFY_WITH_TIMEOUT(window->jobs().idle(), 20000);
  QCOMPARE(window->last_status(),
           QString("Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts."));
  QVERIFY(dialogs_.told.empty());
  QVERIFY(read_file(state_dir() / "watch-stats.json").find("\"checked_total\": 0") !=
          std::string::npos);
  QVERIFY(read_file(state_dir() / "desktop.log").find("check-ok") != std::string::npos);
}

void WindowTest::check_now_without_a_mailbox_tells_the_user() {
  auto window = open_window();
  window->open_pane("check");
  const RoundedButton* button = window->check_button("Check now");
  QVERIFY(button != nullptr);
  button->twin->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->jobs().idle(), 20000);
  QCOMPARE(dialogs_.told.size(), size_t(1));
  QCOMPARE(dialogs_.told[0], QString("No mailbox configured."));
  // The status line is left as it was.
  QCOMPARE(window->last_status(), QString("Name a company inbox to start."));
  const fs::path log = state_dir() / "desktop.log";
  QVERIFY2(fs::exists(log), log.string().c_str());
  const std::string logged = read_file(log);
  QVERIFY(logged.find("check-failed") != std::string::npos);
  QVERIFY(logged.find("No mailbox configured.") != std::string::npos);
}

void WindowTest::closing_hides_with_a_mailbox_and_quits_without() {
  {
    // Without a mailbox there is nothing to watch for: closing quits and destroys the window.
    QPointer<OrvaneDesktop> window = new OrvaneDesktop();
    window->show();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
  }
  configure_folder_mailbox();
  auto window = open_window();
  QVERIFY(window->watch_started());
  // Hidden only with a way back to it: here a second start, which asks this window to show.
  QVERIFY(window->listen_for_second_start(state_dir()));
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!window->isVisible());
  // Still alive: the watch goes on behind the hidden window and keeps posting to it.
  QTRY_VERIFY_WITH_TIMEOUT(window->last_status().startsWith("Checked 0."), 20000);
}

void WindowTest::opening_a_pane_recolours_the_navigation() {
  auto window = open_window();
  for (const QString key : {"check", "more", "work"}) {
    window->open_pane(key);
    QCOMPARE(window->current_pane(), key);
    for (const QString other : {"work", "check", "more"}) {
      PillCanvas* face = face_of(window->nav_item(other)->twin);
      QVERIFY(face != nullptr);
      QCOMPARE(face->fill(), QString(other == key ? CYAN : HEADER));
      QCOMPARE(face->fg(), QString(other == key ? ON_ACCENT : INK));
      QCOMPARE(face->hover().value_or(""), QString(NAV_HOVER));
      QCOMPARE(window->pane(other)->isVisible(), other == key);
    }
  }
  // Pressing "Check" refreshes the rail from the totals file before it is seen.
  write_file(
      state_dir() / "watch-stats.json",
      "{\"checked_total\": 13, \"alerts_total\": 1, \"last_alert\": \"Orvane: suspected replay\"}");
  window->open_pane("work");
  window->nav_item("check")->twin->click();
  QCOMPARE(window->current_pane(), QString("check"));
  QCOMPARE(window->status_line()->text(),
           QString("Checked 13. Alerts 1. Last break: Orvane: suspected replay."));
}

void WindowTest::footer_shows_the_listening_helper_with_the_live_dot() {
  // Auto-seal on, on a port the kernel picks: the helper starts with the window.
  write_file(config_dir() / "agent.json", "{\"state_dir\": \"" + state_dir().string() +
                                              "\", \"outbound\": {\"enabled\": true, "
                                              "\"listen_host\": \"127.0.0.1\", \"listen_port\": 0, "
                                              "\"smtp_host\": \"127.0.0.1\", \"smtp_port\": 9}}\n");
  QPointer<OrvaneDesktop> window = new OrvaneDesktop();
  window->show();
  QVERIFY(window->submit_running());
  // The port the helper really listens on, not the default one.
  const int port = window->submit_address().section(':', 1).toInt();
  QVERIFY(port != 0 && port != 2525);
  QCOMPARE(window->footer_line()->text(), "Listening on 127.0.0.1:" + QString::number(port));
  QCOMPARE(window->live_dot()->colour(), QString(LIVE));
  // No mailbox is named, so the watch stays off and closing quits, shutting the helper down.
  QVERIFY(!window->watch_started());
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(window.isNull());
}

void WindowTest::mail_app_window_is_one_at_a_time_and_closes_on_quit() {
  QPointer<OrvaneDesktop> window = new OrvaneDesktop();
  window->show();
  QVERIFY(window->help_menu() != nullptr);
  // Mail app, Send feedback, and after a separator Quit (the one Quit when there is no tray).
  QCOMPARE(window->help_menu()->actions().size(), qsizetype(4));
  QCOMPARE(window->help_menu()->actions()[0]->text(), QString("Mail app"));
  QCOMPARE(window->help_menu()->actions()[1]->text(), QString("Send feedback"));
  QVERIFY(window->help_menu()->actions()[2]->isSeparator());
  QCOMPARE(window->help_menu()->actions()[3]->text(), QString("Quit Orvane"));
  window->help_menu()->actions()[0]->trigger();
  QPointer<QWidget> first = window->help_window();
  QVERIFY(first != nullptr);
  QCOMPARE(first->windowTitle(), QString("Orvane Mail app"));
  QVERIFY(first->isVisible());
  QVERIFY(first->width() >= 540);
  // Opening it again replaces the old window instead of stacking a second one.
  window->show_help();
  QPointer<QWidget> second = window->help_window();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(first.isNull());
  QVERIFY(second != nullptr);
  // Its own close control destroys it and empties the slot.
  second->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(second.isNull());
  QVERIFY(window->help_window() == nullptr);
  // Quitting takes an open side window with it.
  window->show_help();
  QPointer<QWidget> third = window->help_window();
  window->quit();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(third.isNull());
  QVERIFY(window.isNull());
}

void WindowTest::windows_fit_their_content_within_the_screen_data() {
  QTest::addColumn<QSize>("content");
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QSize>("expected");
  // The screen cap wins over the minimum (the panes scroll); a screen reported as 240 px or less
  // caps nothing.
  QTest::newRow("short screen") << QSize(700, 800) << QSize(1366, 600) << QSize(960, 520);
  QTest::newRow("scale 2 on 1920 x 1080") << QSize(1100, 900) << QSize(960, 540) << QSize(920, 460);
  QTest::newRow("tall screen") << QSize(700, 800) << QSize(1366, 1000) << QSize(960, 824);
  QTest::newRow("tiny screen report") << QSize(700, 800) << QSize(240, 240) << QSize(960, 824);
  QTest::newRow("capped") << QSize(700, 1200) << QSize(1366, 1000) << QSize(960, 920);
  // A laptop's available area (a panel takes 28 px): room is left for the frame.
  QTest::newRow("laptop") << QSize(1400, 900) << QSize(1366, 740) << QSize(1326, 660);
  QTest::newRow("narrow screen") << QSize(1300, 500) << QSize(1000, 740) << QSize(960, 640);
}

void WindowTest::windows_fit_their_content_within_the_screen() {
  QFETCH(QSize, content);
  QFETCH(QSize, screen);
  QFETCH(QSize, expected);
  QCOMPARE(fitted_size(content, 960, 640, screen), expected);
}

ORVANE_QTEST_MAIN(WindowTest)
#include "window_test.moc"
