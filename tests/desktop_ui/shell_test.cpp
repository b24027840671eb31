// The platform shell around the main window on the offscreen platform: the Dock and menu-bar
// rules over a fake AppKit (closing, the Dock icon, reopen and activation, the wake-up bytes, the
// menu-bar extra), the tray and the second start of Windows and Linux (a real second
// orvane-desktop process), and the application icons. Each case has its own HOME and XDG folders.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../support/fake_mac_platform.hpp"
#include "agent/runtime/instance.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/app/shell/shell_dock.hpp"
#include "desktop/app/shell/shell_icons.hpp"
#include "desktop/app/shell/shell_tray.hpp"
#include "desktop/app/shell/shell_wakeup.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
using orvane::testing::exited;
using orvane::testing::FakeMacPlatform;
namespace fs = std::filesystem;

namespace {

class QuietDialogs : public Dialogs {
 public:
  std::vector<QString> yes_no_asked;
  bool yes = true;
  bool ask_yes_no(const QString& title, const QString& message) override {
    yes_no_asked.push_back(title + "|" + message);
    return yes;
  }
  void tell(const QString&, bool) override {}
  std::optional<QString> ask(const QString&, const QString&, bool, const QString&) override {
    return std::nullopt;
  }
};

using desk_test::read_file;
using desk_test::write_file;

QImage solid(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void wakeup_bytes_decide_in_order_quit_open_activate_data();
  void wakeup_bytes_decide_in_order_quit_open_activate();
  void closing_with_a_hosted_item_withdraws_and_hides_the_dock_until_reopened();
  void an_item_kept_off_screen_keeps_the_dock_and_iconifies();
  void activation_right_after_a_close_is_ignored();
  void quit_wins_over_open_in_one_read();
  void external_menu_bar_extra_replaces_the_item();
  void tray_open_restores_and_quit_quits();
  void the_window_menu_can_quit();
  void without_a_way_back_closing_minimises();
  void second_start_shows_the_hidden_window_of_the_first();
  void icons_fall_back_from_header_to_window_icon_to_disc();
  void window_carries_the_shipped_icons();

 private:
  fs::path root() const { return fs::path(home_->path().toStdString()); }
  fs::path state_dir() const { return root() / "state" / "orvane"; }
  void configure_folder_mailbox();
  OrvaneDesktop* dock_window(FakeMacPlatform& mac);
  OrvaneDesktop* tray_window(bool tray_available);
  static DockShell& dock(OrvaneDesktop* window) { return static_cast<DockShell&>(window->shell()); }

  // A fresh fake port; it lives until the case's windows are gone.
  FakeMacPlatform& fake() { return *fakes_.emplace_back(std::make_unique<FakeMacPlatform>()); }

  std::unique_ptr<QTemporaryDir> home_;
  QuietDialogs dialogs_;
  std::vector<std::unique_ptr<FakeMacPlatform>> fakes_;
  std::vector<QPointer<OrvaneDesktop>> windows_;
};

void ShellTest::init() {
  home_ = std::make_unique<QTemporaryDir>();
  QVERIFY(home_->isValid());
  const std::string dir = home_->path().toStdString();
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("ORVANE_SECRET_BACKEND", "file", 1);
  unsetenv("ORVANE_EXTERNAL_MENU");
  unsetenv("ORVANE_API_TOKEN");
  // The quiet update check of each window meets a closed loopback port, never the internet.
  setenv("ORVANE_DOWNLOAD_URL", "http://127.0.0.1:9", 1);
  setenv("ORVANE_ACCOUNT_URL", "http://127.0.0.1:9", 1);
  set_dialogs(&dialogs_);
}

void ShellTest::cleanup() {
  settle_background_work();
  for (QPointer<OrvaneDesktop>& window : windows_) delete window.data();
  windows_.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  fakes_.clear();
  set_dialogs(nullptr);
  unsetenv("ORVANE_EXTERNAL_MENU");
  home_.reset();
}

void ShellTest::configure_folder_mailbox() {
  const fs::path inbox = root() / "inbox";
  fs::create_directories(inbox);
  write_file(root() / "config" / "orvane" / "agent.json",
             "{\"folder\": {\"inbox\": \"" + inbox.string() + "\", \"reports\": \"" +
                 inbox.string() + "\"}, \"state_dir\": \"" + state_dir().string() +
                 "\", \"base_url\": \"http://127.0.0.1:9\", \"desktop_notifications\": false}\n");
}

OrvaneDesktop* ShellTest::dock_window(FakeMacPlatform& mac) {
  auto* window = new OrvaneDesktop(
      [&mac](const ShellHost& host) { return std::make_unique<DockShell>(host, mac); });
  windows_.emplace_back(window);
  window->show();
  return window;
}

OrvaneDesktop* ShellTest::tray_window(bool tray_available) {
  auto* window = new OrvaneDesktop([tray_available](const ShellHost& host) {
    return std::make_unique<TrayShell>(host, tray_available);
  });
  windows_.emplace_back(window);
  window->show();
  return window;
}

// ---- the wake-up bytes -------------------------------------------------------------------------

void ShellTest::wakeup_bytes_decide_in_order_quit_open_activate_data() {
  QTest::addColumn<QString>("bytes");
  QTest::addColumn<bool>("ignoring");
  QTest::addColumn<int>("action");
  QTest::newRow("quit beats open") << "oq" << false << int(WakeupAction::quit);
  QTest::newRow("open beats activate") << "aao" << false << int(WakeupAction::open);
  QTest::newRow("open while ignoring") << "o" << true << int(WakeupAction::open);
  QTest::newRow("activate") << "a" << false << int(WakeupAction::activate);
  QTest::newRow("activate while ignoring") << "aa" << true << int(WakeupAction::none);
  QTest::newRow("noise") << "xyz" << false << int(WakeupAction::none);
}

void ShellTest::wakeup_bytes_decide_in_order_quit_open_activate() {
  QFETCH(QString, bytes);
  QFETCH(bool, ignoring);
  QFETCH(int, action);
  QCOMPARE(int(wakeup_action(bytes.toStdString(), ignoring)), action);
}

// ---- macOS: Dock and menu bar over the fake port
// --------------------------------------------------

void ShellTest::closing_with_a_hosted_item_withdraws_and_hides_the_dock_until_reopened() {
  FakeMacPlatform& mac = fake();
  OrvaneDesktop* window = dock_window(mac);
  // The item is made once the loop is idle, the hook and the observer at once.
  QTRY_VERIFY(mac.item() != nullptr);
  QCOMPARE(mac.hooks_made, 1);
  QCOMPARE(mac.observers_added, 1);
  QVERIFY(!mac.icon_requests.empty());
  QCOMPARE(mac.icon_requests.front().front().filename().string(), std::string("orvane.icns"));
  QCOMPARE(mac.item()->mark.filename().string(), std::string("menubar-ov.png"));

  window->show_help();
  QVERIFY(window->help_window() != nullptr);
  window->close();
  QVERIFY(!window->isVisible());
  QVERIFY(!window->isMinimized());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(window->help_window() == nullptr);  // side windows are destroyed, never left hidden
  QVERIFY(mac.dock_visible);                  // the Dock icon stays until the window is withdrawn
  QTRY_VERIFY_WITH_TIMEOUT(!mac.dock_visible, 2000);

  // The 600 ms upkeep finds the hosted item and neither replaces nor re-binds anything.
  QTest::qWait(300);
  QCOMPARE(int(mac.items.size()), 1);
  QCOMPARE(mac.item()->reveals, 0);
  QCOMPARE(mac.hooks_made, 1);
  QCOMPARE(mac.observers_added, 1);

  mac.fire_reopen();  // a Dock click
  QTRY_VERIFY(window->isVisible());
  QVERIFY(mac.dock_visible);
  QCOMPARE(mac.forward_calls, 1);
  // Topmost for one turn of the loop only.
  QTRY_VERIFY(!(window->windowHandle()->flags() & Qt::WindowStaysOnTopHint));

  // "Open Orvane" of the item's menu does the same after another close.
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(!mac.dock_visible, 2000);
  mac.item()->on_open();
  QTRY_VERIFY(window->isVisible());
  QVERIFY(mac.dock_visible);
}

void ShellTest::an_item_kept_off_screen_keeps_the_dock_and_iconifies() {
  configure_folder_mailbox();
  FakeMacPlatform& mac = fake();
  mac.items_hosted = false;
  OrvaneDesktop* window = dock_window(mac);
  QTRY_VERIFY(mac.item() != nullptr);
  window->close();
  QVERIFY(window->isVisible());
  QVERIFY(window->isMinimized());
  // The upkeep reveals the one item it has instead of making a second one.
  QTRY_COMPARE_WITH_TIMEOUT(mac.item()->reveals, 1, 2000);
  QCOMPARE(int(mac.items.size()), 1);
  QTest::qWait(100);
  QVERIFY(std::find(mac.dock_changes.begin(), mac.dock_changes.end(), false) ==
          mac.dock_changes.end());

  // Without a mailbox there is nothing to keep running for: closing quits.
  fs::remove(root() / "config" / "orvane" / "agent.json");
  QPointer<OrvaneDesktop> second = dock_window(mac);
  second->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(second.isNull());
  QVERIFY(mac.dock_visible);
}

void ShellTest::activation_right_after_a_close_is_ignored() {
  FakeMacPlatform& mac = fake();
  OrvaneDesktop* window = dock_window(mac);
  QTRY_VERIFY(mac.item() != nullptr);
  window->close();
  QVERIFY(dock(window).ignore_activate());
  mac.fire_activate();  // the activation the close itself brings
  QTest::qWait(150);
  QVERIFY(!window->isVisible());

  QTRY_VERIFY_WITH_TIMEOUT(!dock(window).ignore_activate(), 2000);
  mac.fire_activate();  // a switch to the application later on
  QTRY_VERIFY(window->isVisible());
}

void ShellTest::quit_wins_over_open_in_one_read() {
  FakeMacPlatform& mac = fake();
  QPointer<OrvaneDesktop> window = dock_window(mac);
  QTRY_VERIFY(mac.item() != nullptr);
  window->close();
  // Both clicks land before the loop reads the channel: one read sees "oq".
  mac.item()->on_open();
  mac.item()->on_quit();
  QTRY_VERIFY(window.isNull());
  QCOMPARE(mac.forward_calls, 0);  // the window was never restored on the way out
  QVERIFY(mac.item()->removed);
  QVERIFY(mac.dock_visible);
  QCOMPARE(mac.dock_changes.back(), true);
}

void ShellTest::external_menu_bar_extra_replaces_the_item() {
  setenv("ORVANE_EXTERNAL_MENU", "1", 1);
  FakeMacPlatform& mac = fake();
  mac.answers = {exited(1), exited(0)};  // pgrep finds no extra; launchctl starts it
  OrvaneDesktop* window = dock_window(mac);
  QTRY_COMPARE(int(mac.commands.size()), 2);
  QCOMPARE(mac.commands[1],
           (std::vector<std::string>{"launchctl", "kickstart", "gui/501/com.orvane.extra"}));
  // No mailbox and no item of our own: closing still withdraws, and the Dock icon goes.
  window->close();
  QVERIFY(!window->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!mac.dock_visible, 2000);
  QTest::qWait(300);
  QVERIFY(mac.items.empty());

  // With the extra already running, a second start asks launchd nothing.
  FakeMacPlatform& running = fake();
  running.answers = {exited(0, "4242\n")};
  dock_window(running);
  QTRY_COMPARE(int(running.commands.size()), 1);
  QCOMPARE(running.commands[0].front(), std::string("pgrep"));
}

// ---- Windows and Linux: tray and second start
// -------------------------------------------------------

void ShellTest::tray_open_restores_and_quit_quits() {
  configure_folder_mailbox();
  QPointer<OrvaneDesktop> window = tray_window(true);
  auto& tray = static_cast<TrayShell&>(window->shell());
  QVERIFY(tray.tray() != nullptr);
  QCOMPARE(tray.open_action()->text(), QString("Open Orvane"));
  QCOMPARE(tray.quit_action()->text(), QString("Quit Orvane"));
  window->close();
  QVERIFY(!window->isVisible());
  QVERIFY(!window->isMinimized());
  tray.open_action()->trigger();
  QVERIFY(window->isVisible());

  // The menu says how the watch stands and leads to Check now, History and Settings.
  QVERIFY(tray.status_action() != nullptr && !tray.status_action()->isEnabled());
  QStringList entries;
  for (QAction* action : tray.menu()->actions())
    if (!action->isSeparator()) entries << action->text();
  QCOMPARE(entries.mid(1),
           QStringList({"Check now", "History", "Settings", "Open Orvane", "Quit Orvane"}));
  QCOMPARE(tray.status_action()->text(), QString("checking the company inbox"));
  tray.menu()->actions()[4]->trigger();  // Settings
  QTRY_COMPARE(window->current_pane(), QString("more"));

  // Quit says first that protection stops; No keeps Orvane running.
  window->close();
  dialogs_.yes = false;
  dialogs_.yes_no_asked.clear();
  tray.quit_action()->trigger();
  QTRY_COMPARE(dialogs_.yes_no_asked.size(), size_t(1));
  QCOMPARE(dialogs_.yes_no_asked[0], QString("Quit Orvane?|") + QUIT_WARNING);
  QVERIFY(!window.isNull());
  dialogs_.yes = true;
  tray.quit_action()->trigger();
  QTRY_VERIFY(window.isNull());
}

void ShellTest::the_window_menu_can_quit() {
  QPointer<OrvaneDesktop> window = tray_window(false);
  QMenu* menu = window->help_menu();
  QAction* quit = menu->actions().back();
  QCOMPARE(quit->text(), QString("Quit Orvane"));
  dialogs_.yes = true;
  dialogs_.yes_no_asked.clear();
  quit->trigger();
  QCOMPARE(dialogs_.yes_no_asked, std::vector<QString>{QString("Quit Orvane?|") + QUIT_WARNING});
  QTRY_VERIFY(window.isNull());
}

void ShellTest::without_a_way_back_closing_minimises() {
  configure_folder_mailbox();
  OrvaneDesktop* window = tray_window(false);
  QVERIFY(static_cast<TrayShell&>(window->shell()).tray() == nullptr);
  window->close();
  QVERIFY(window->isVisible());
  QVERIFY(window->isMinimized());
  window->restore_window();
  QVERIFY(!window->isMinimized());
  // Once a second start can bring it back, closing hides it.
  QVERIFY(window->listen_for_second_start(state_dir()));
  window->close();
  QVERIFY(!window->isVisible());
}

void ShellTest::second_start_shows_the_hidden_window_of_the_first() {
  configure_folder_mailbox();
  const fs::path lock_dir = root() / "state" / "orvane";
  auto lock = orvane::agent::take_instance_lock(lock_dir);
  QVERIFY(lock != nullptr);
  // A socket file left by a copy that crashed does not stand in the way.
  write_file(lock_dir / "desktop.sock", "stale");
  OrvaneDesktop* window = tray_window(false);
  QVERIFY(window->listen_for_second_start(lock_dir));
  QCOMPARE(fs::status(lock_dir / "desktop.sock").permissions() &
               (fs::perms::group_all | fs::perms::others_all),
           fs::perms::none);
  window->close();
  QVERIFY(!window->isVisible());

  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  second.setProcessEnvironment(env);  // HOME and XDG folders are this case's own
  second.start(QCoreApplication::applicationDirPath() + "/orvane-desktop", {});
  QVERIFY(second.waitForStarted(10000));
  QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
  QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  QVERIFY(read_file(state_dir() / "desktop.log").find("\"desktop-duplicate-exit\"") !=
          std::string::npos);
}

// ---- icons
// ---------------------------------------------------------------------------------------------

void ShellTest::icons_fall_back_from_header_to_window_icon_to_disc() {
  const fs::path dir = root() / "assets";
  fs::create_directories(dir);
  QVERIFY(!load_app_icons(dir).window.has_value());
  QVERIFY(!load_app_icons(dir).header.has_value());
  const QImage disc = header_mark(std::nullopt);
  QCOMPARE(disc.size(), QSize(48, 48));
  QCOMPARE(QColor(disc.pixel(24, 6)), QColor(GOLD));
  QCOMPARE(QColor(disc.pixel(0, 0)), QColor(HEADER));

  // Only a window icon: the header takes every fifth pixel of it.
  QImage icon = solid(101, 60, QColor("#204060"));
  icon.setPixel(5, 10, QColor("#ff0000").rgba());
  icon.setPixel(6, 10, QColor("#00ff00").rgba());
  QVERIFY(icon.save(QString::fromStdString((dir / "orvane.png").string())));
  AppIcons icons = load_app_icons(dir);
  QVERIFY(icons.window.has_value());
  QVERIFY(icons.header.has_value());
  QCOMPARE(icons.header->size(), QSize(21, 12));
  QCOMPARE(QColor(icons.header->pixel(1, 2)), QColor("#ff0000"));

  // A header icon of its own wins; the mark is never larger than 72 px.
  QVERIFY(solid(90, 80, QColor("#336699"))
              .save(QString::fromStdString((dir / "orvane-header.png").string())));
  icons = load_app_icons(dir);
  QCOMPARE(icons.header->size(), QSize(90, 80));
  const QImage mark = header_mark(icons.header);
  QCOMPARE(mark.size(), QSize(72, 72));
  QCOMPARE(QColor(mark.pixel(1, 1)), QColor("#336699"));
  // "OV" is drawn over the icon in the header ink.
  bool inked = false;
  for (int y = 0; y < mark.height() && !inked; ++y) {
    for (int x = 0; x < mark.width() && !inked; ++x)
      inked = QColor(mark.pixel(x, y)) == QColor("#161616");
  }
  QVERIFY(inked);
}

void ShellTest::window_carries_the_shipped_icons() {
  OrvaneDesktop* window = tray_window(false);
  QVERIFY(window->app_icon().has_value());
  QCOMPARE(window->app_icon()->size(), QSize(256, 256));
  QVERIFY(!QApplication::windowIcon().isNull());
  QVERIFY(window->header_icon().has_value());
  QCOMPARE(window->header_mark()->size(), QSize(48, 48));
  // The shipped header disc leaves its corners to the header's colour.
  const QImage shown = window->header_mark()->pixmap().toImage();
  QCOMPARE(QColor(shown.pixel(0, 0)), QColor(HEADER));
  QCOMPARE(QColor(shown.pixel(24, 8)).name(), QColor(GOLD).name());
}

ORVANE_QTEST_MAIN(ShellTest)
#include "shell_test.moc"
