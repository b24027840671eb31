// The window's own popups over a real session bus of the test's own (dbus-daemon): a
// notification service of the test's that records every Notify call and sends clicks back, and
// the real dunst on an Xvfb display, clicked with dunstctl. A click opens "Why?" for the
// warning's row; a popup no service takes is told in the window.
#include "desktop/app/panes/popups.hpp"

#include <signal.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>
#include <QProcess>
#include <QtTest/QtTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "agent/util/process.hpp"
#include "agent/watch/notify.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "support/child_process.hpp"

using namespace orvane::desktop;
namespace agent = orvane::agent;
using desk_test::DeskHome;

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
// One string serves twice: as the bus name a notification service owns and as the interface its
// methods and signals belong to.
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The bus of this test program, started before the application so that every connection of
// the process uses it.
std::unique_ptr<agent::ChildProcess> bus;
// Filled by initMain with the address the daemon prints. RecordingService connects to it by hand,
// while the window reaches the same bus through DBUS_SESSION_BUS_ADDRESS.
QString bus_address;

// One Notify call as it arrived over the bus. RecordingService::Notify fills it by position, so
// the order of the fields must match the list there; `id` is the number the caller got back, which
// click() needs.
struct NotifyRecord {
  QString app;
  QString icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int timeout = 0;
  uint id = 0;
};

}  // namespace

// A notification service of the test's own, on a connection of its own to the bus.
class RecordingService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // connectToBus opens a second, named connection beside QDBusConnection::sessionBus(), so the
  // window's calls really cross the bus instead of meeting the service on a shared connection.
  explicit RecordingService(QStringList capabilities)
      : capabilities_(std::move(capabilities)),
        connection_(QDBusConnection::connectToBus(bus_address, "service")) {}
  ~RecordingService() override {
    connection_.unregisterObject(kPath);
    connection_.unregisterService(kInterface);
    QDBusConnection::disconnectFromBus("service");
  }
  // The object goes in before the name is taken, so whoever sees the name on the bus also finds
  // the object behind it. ExportAllSlots publishes the public slots below under the interface
  // named in Q_CLASSINFO.
  bool start() {
    return connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
           connection_.registerService(kInterface);
  }
  // Hands out a copy made under the lock, so a test may keep references into its own copy while
  // further calls come in.
  std::vector<NotifyRecord> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Sends the signal a service emits when a popup is clicked. Neither the id nor the action is
  // checked here, which lets a test send clicks for popups that were never shown.
  void click(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
    signal << id << action;
    connection_.send(signal);
  }

 public slots:
  QStringList GetCapabilities() { return capabilities_; }
  // The unnamed second argument, the id of a popup to replace, is ignored: each call makes a new
  // record and takes a new id. The id is stored before it is counted up, so the first two popups
  // are 41 and 42 both in `calls_` and in the replies.
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    std::lock_guard lock(mutex_);
    calls_.push_back({app, icon, summary, body, actions, hints, timeout, next_id_});
    return next_id_++;
  }
  void CloseNotification(uint) {}

 private:
  QStringList capabilities_;
  QDBusConnection connection_;
  std::mutex mutex_;
  std::vector<NotifyRecord> calls_;
  uint next_id_ = 41;
};

// Settings naming the home's state folder, with popups on.
void write_settings(const DeskHome& home) {
  // The state folder named here is the one the tests also pass to warn_from_another_thread, so the
  // window and the warning thread work on the same warning history.
  desk_test::write_file(home.config_path(), "{\"state_dir\": \"" + home.state_dir().string() +
                                                "\", \"base_url\": \"" + desk_test::CLOSED_URL +
                                                "\", \"desktop_notifications\": true}\n");
}

// Most cases follow one path: a warning is raised on a second thread, goes out over the private
// bus or fails to, and the window shows the outcome in its notice or, after a click, in the
// History. The first two cases check the call and the click bookkeeping on their own, without a
// window.
class PopupsTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    try {
      // A session bus that starts no service by itself: the installed notification daemons
      // come only when a test starts one.
      static QTemporaryDir root;
      // The folder is static because the daemon also makes its socket in it (`unix:dir=`), and
      // that has to outlast this function.
      const QString config = root.filePath("bus.conf");
      QFile file(config);
      if (!file.open(QIODevice::WriteOnly)) return;
      // The policy lets any connection own any name and send to any other; without `allow own` the
      // bus would refuse the name to the services started by the tests.
      file.write(
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:dir=" +
          root.path().toUtf8() +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
          "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
          "own=\"*\"/></policy></busconfig>\n");
      // Closing flushes the text to disk before the daemon is started to read it.
      file.close();
      // --nofork keeps the daemon as the direct child, so that ending the child ends the bus.
      // --print-address=1 writes the address to standard output, where first_line reads it.
      bus = std::make_unique<agent::ChildProcess>(
          std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.toStdString(),
                                   "--nofork", "--print-address=1"});
      bus_address = QString::fromStdString(
          bus->first_line(std::chrono::seconds(30), "the test's session bus"));
      // Qt looks at this variable when the session bus is first used, so it has to be set before
      // anything in the process asks for that connection.
      qputenv("DBUS_SESSION_BUS_ADDRESS", bus_address.toUtf8());
    } catch (const std::exception&) {
      // A null `bus` is the sign for init() to skip; it also stays null when the config file
      // cannot be opened.
      bus.reset();
    }
  }

 private slots:
  void init() {
    // init() runs before each case, so without a bus every case is skipped rather than failed, the
    // two that need no bus included.
    if (!bus) QSKIP("dbus-daemon cannot start here");
  }
  void cleanup() {
    // The presenter belongs to the process and not to a window, so it is taken out before the next
    // case builds a window of its own.
    agent::set_popup_presenter(nullptr);
    settle_background_work();
  }
  void cleanupTestCase() { bus.reset(); }
  void the_call_names_the_app_escapes_markup_and_offers_one_click();
  void only_a_click_on_a_popup_of_ours_names_a_row();
  void a_popup_no_service_takes_is_told_in_the_window();
  void a_click_opens_why_for_the_row_of_that_popup();
  void a_service_that_never_answers_is_told_in_the_window();
  void a_real_notification_daemon_shows_it_and_its_click_opens_why();

 private:
  // A warning about a message, told as the watch thread tells it; the popup's method.
  static std::string warn_from_another_thread(const std::filesystem::path& state_dir,
                                              const std::string& key, const std::string& sender,
                                              const std::string& subject);
};

std::string PopupsTest::warn_from_another_thread(const std::filesystem::path& state_dir,
                                                 const std::string& key, const std::string& sender,
                                                 const std::string& subject) {
  // Written by the watch thread and read here only after the join, so it needs no lock; `done` is
  // the only value both threads touch while the watch runs.
  std::string method;
  std::atomic<bool> done = false;
  std::thread watch([&] {
    agent::WarningRow row;
    row.sender = sender;
    row.subject = subject;
    method = agent::notify_message(key, "Orvane: broken seal", "The seal does not match.", row,
                                   state_dir, true)
                 .value_or("none");
    done = true;
  });
  // The service of this test answers on this thread: the event loop runs while the watch waits.
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
  // The thread holds references to locals of this function, so it must end before the return even
  // after a timeout. "hung" therefore means the warning took more than a minute, not that the
  // thread is still running.
  watch.join();
  return finished ? method : "hung";
}

// notify_call only builds the arguments, so no service is needed. With markup on, `<a href='x'>`
// becomes `&lt;a href='x'&gt;` and `&` becomes `&amp;`, so text from a mail cannot turn into a
// link; with markup off, `<b>` stays as it is, since a plain service would show the entities
// themselves.
void PopupsTest::the_call_names_the_app_escapes_markup_and_offers_one_click() {
  struct Case {
    const char* name;
    agent::Popup popup;
    bool markup;
    QString body;
    QStringList actions;
  } cases[] = {
      {"a row, service reads markup",
       {"Orvane: broken seal", "Subject: <a href='x'>Pay</a> & go", 12, false},
       true,
       "Subject: &lt;a href='x'&gt;Pay&lt;/a&gt; &amp; go",
       {"default", "Why?"}},
      {"a row, plain service",
       {"T", "Subject: <b>", 12, false},
       false,
       "Subject: <b>",
       {"default", "Why?"}},
      {"a summary",
       {"Orvane: more than 3 warnings in this check", "Newest so far: x", 0, true},
       true,
       "Newest so far: x",
       {"default", "Open History"}},
  };
  for (const Case& c : cases) {
    const NotifyCall call = notify_call(c.popup, "/icons/orvane.png", c.markup);
    QCOMPARE(call.app_name, QString("Orvane"));
    QCOMPARE(call.icon, QString("/icons/orvane.png"));
    // The title is compared unescaped even where the body is escaped: in the notification protocol
    // only the body may carry markup.
    QCOMPARE(call.summary, QString::fromStdString(c.popup.title));
    QVERIFY2(call.body == c.body, qPrintable(QString(c.name) + ": " + call.body));
    // Actions come in pairs of key and label. "default" is the key a service sends back for a
    // click on the popup itself, and the label depends on whether the popup is about a row or is a
    // summary.
    QCOMPARE(call.actions, c.actions);
    QCOMPARE(call.hints.value("urgency").value<uchar>(), uchar(2));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QString(ORVANE_DESKTOP_APP_ID));
    // In the protocol -1 leaves the time on screen to the service.
    QCOMPARE(call.expire_timeout, -1);
  }
}

// clicked() answers with the row of the popup, or with nothing when the id or the action is not
// ours. Zero is a real answer, given for a popup without a row of its own, so callers must tell it
// from an empty optional.
void PopupsTest::only_a_click_on_a_popup_of_ours_names_a_row() {
  PopupClicks clicks;
  clicks.shown(7, 12);
  clicks.shown(8, 0);
  QCOMPARE(clicks.clicked(7, "default"), std::optional<long long>(12));
  QCOMPARE(clicks.clicked(8, "default"), std::optional<long long>(0));
  QCOMPARE(clicks.clicked(7, "Why?"), std::optional<long long>());  // a label, not an action
  QCOMPARE(clicks.clicked(9, "default"), std::optional<long long>());
  // The oldest popups are forgotten once many more have been shown.
  for (uint id = 100; id < 100 + POPUPS_REMEMBERED; ++id) clicks.shown(id, id);
  QCOMPARE(clicks.clicked(7, "default"), std::optional<long long>());
  // Exactly POPUPS_REMEMBERED new ids were added, so 100 is the oldest one still kept: the limit
  // drops 7 and 8 and nothing newer.
  QCOMPARE(clicks.clicked(100, "default"), std::optional<long long>(100));
}

void PopupsTest::a_popup_no_service_takes_is_told_in_the_window() {
  // Nobody owns the service's name on this bus.
  QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kInterface));
  DeskHome home;
  write_settings(home);
  OrvaneDesktop window;
  window.show();
  // Declared after the window, so it is destroyed before the window it was installed for.
  const std::unique_ptr<QObject> popups = install_window_popups(window);
  QVERIFY(popups != nullptr);
  QCOMPARE(warn_from_another_thread(home.state_dir(), "k1", "ap@vendor.test", "Invoice"),
           std::string(agent::METHOD_FILE));
  // The pass ends; the window looks at the new rows.
  QTRY_VERIFY2_WITH_TIMEOUT(
      (window.set_status("Checked 1. Alerts 1."), !window.popup_notice()->isHidden()),
      qPrintable(window.footer_line()->text()), 10000);
  // The notice has to give both the reason the popup failed and, below, the title of the warning
  // that was missed.
  QVERIFY2(window.popup_notice()->text().contains(
               "no notification service runs in this desktop session"),
           qPrintable(window.popup_notice()->text()));
  QVERIFY(window.popup_notice()->text().contains("Orvane: broken seal"));
}

void PopupsTest::a_click_opens_why_for_the_row_of_that_popup() {
  RecordingService service({"body", "body-markup", "actions"});
  QVERIFY(service.start());
  DeskHome home;
  write_settings(home);
  OrvaneDesktop window;
  window.show();
  const std::unique_ptr<QObject> popups = install_window_popups(window);
  QCOMPARE(warn_from_another_thread(home.state_dir(), "k1", "first@vendor.test", "Older"),
           std::string(agent::METHOD_DESKTOP_BUS));
  QCOMPARE(
      warn_from_another_thread(home.state_dir(), "k2", "ap@vendor.test", "New <i>bank</i> details"),
      std::string(agent::METHOD_DESKTOP_BUS));
  // Both warnings came back as METHOD_DESKTOP_BUS, which means Notify has already answered them,
  // so the two records are there without waiting.
  const auto calls = service.calls();
  QCOMPARE(calls.size(), std::size_t(2));
  const NotifyRecord& second = calls[1];
  QCOMPARE(second.app, QString("Orvane"));
  // The service loads the icon in a process of its own, with its own working folder, so only an
  // absolute path is sure to mean the same file there.
  QVERIFY2(second.icon.endsWith("orvane.png") && QFileInfo(second.icon).isAbsolute(),
           qPrintable(second.icon));
  QCOMPARE(second.summary, QString("Orvane: broken seal"));
  QCOMPARE(second.body, QString("From: ap@vendor.test\nSubject: New &lt;i&gt;bank&lt;/i&gt; "
                                "details\nThe seal does not match."));
  QCOMPARE(second.actions, QStringList({"default", "Why?"}));
  QCOMPARE(second.timeout, -1);

  // Clicks that are not a click on one of ours open nothing.
  service.click(999, "default");
  // A known id with another action: the id alone must not be enough to open the History.
  service.click(second.id, "dismissed");
  // A click that is ours, sent last, is handled after them: once it opened the History, the
  // others are known to have come and gone.
  service.click(second.id, "default");
  QTRY_VERIFY_WITH_TIMEOUT(window.history_slot() != nullptr, 10000);
  QWidget* history = window.history_slot();
  auto* rows = history->findChild<QComboBox*>("history_rows");
  QVERIFY(rows != nullptr);
  const auto kept = agent::load_warning_history(home.state_dir());
  QCOMPARE(kept.size(), std::size_t(2));
  // The history is loaded newest first: k2 was told second and stands at index 0, k1 at index 1.
  QCOMPARE(kept[0].key, std::string("k2"));
  QCOMPARE(rows->currentData().toLongLong(), kept[0].id);
  const QString why = history->findChild<QLabel*>("why_text")->text();
  QVERIFY2(why.contains("ap@vendor.test"), qPrintable(why));

  // The older popup's click moves the History (filled anew) to its own row.
  service.click(calls[0].id, "default");
  // The picker is looked up again on each poll because the History may have been filled anew since
  // the last one. -1 stands for no picker yet and keeps the wait going.
  const auto chosen = [&] {
    auto* now = window.history_slot()->findChild<QComboBox*>("history_rows");
    return now != nullptr ? now->currentData().toLongLong() : -1;
  };
  QTRY_COMPARE_WITH_TIMEOUT(chosen(), kept[1].id, 10000);
  QCOMPARE(window.history_slot(), history);  // the same window, not a second one
  QVERIFY(history->findChild<QLabel*>("why_text")->text().contains("first@vendor.test"));
}

void PopupsTest::a_service_that_never_answers_is_told_in_the_window() {
  // A service that took the name and then stopped answering, as a hung daemon does.
  std::unique_ptr<agent::ChildProcess> mute;
  try {
    // The script prints only after its request for the name, flushed because standard output is a
    // pipe, and then stops itself. Its connection stays open, so the bus still lists an owner and
    // passes calls on, but no reply comes. If Python or its GLib bindings are missing, no line
    // arrives and the case is skipped.
    mute = std::make_unique<agent::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-c",
        "import os, signal, sys\n"
        "from gi.repository import Gio, GLib\n"
        "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
        "reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',"
        " 'org.freedesktop.DBus', 'RequestName', GLib.Variant('(su)',"
        " ('org.freedesktop.Notifications', 4)), None, 0, -1, None)\n"
        "print('owned', flush=True)\n"
        "os.kill(os.getpid(), signal.SIGSTOP)\n"});
    mute->first_line(std::chrono::seconds(30), "the mute service");
  } catch (const std::exception& error) {
    QSKIP(error.what());
  }
  // A stopped process does not act on an ordinary termination signal until it is continued, while
  // SIGKILL ends it at once. As a destructor this also runs when a failed check returns early.
  struct Kill {
    agent::ChildProcess& child;
    ~Kill() {
      ::kill(child.pid(), SIGKILL);
      child.stop();
    }
  } kill{*mute};
  DeskHome home;
  write_settings(home);
  OrvaneDesktop window;
  window.show();
  const std::unique_ptr<QObject> popups = install_window_popups(window);
  QCOMPARE(warn_from_another_thread(home.state_dir(), "k1", "ap@vendor.test", "Invoice"),
           std::string(agent::METHOD_FILE));
  // Each poll sets the status again and only then looks at the notice, because it is the status
  // change that makes the window look for new rows.
  QTRY_VERIFY_WITH_TIMEOUT(
      (window.set_status("Checked 1. Alerts 1."), !window.popup_notice()->isHidden()), 10000);
  // The wording differs from the case without a service: here the name has an owner, and it is the
  // reply that is missing.
  QVERIFY2(window.popup_notice()->text().contains("the notification service did not answer"),
           qPrintable(window.popup_notice()->text()));
}

void PopupsTest::a_real_notification_daemon_shows_it_and_its_click_opens_why() {
  for (const char* program : {"Xvfb", "dunst", "dunstctl"})
    if (!agent::util::find_program(program)) QSKIP("dunst and Xvfb are not installed");
  std::unique_ptr<agent::ChildProcess> display;
  std::unique_ptr<agent::ChildProcess> daemon;
  QByteArray saved_display;
  // Holds a reference, so it sees the value stored further down. An empty value removes the
  // variable instead of leaving it set to an empty string.
  struct RestoreDisplay {
    QByteArray& saved;
    ~RestoreDisplay() {
      if (saved.isEmpty()) {
        qunsetenv("DISPLAY");
      } else {
        qputenv("DISPLAY", saved);
      }
    }
  } restore{saved_display};
  DeskHome home;
  try {
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to standard output
    // once it is ready, so no fixed number can clash with a running display.
    display = std::make_unique<agent::ChildProcess>(
        std::vector<std::string>{*agent::util::find_program("Xvfb"), "-displayfd", "1", "-nolisten",
                                 "tcp", "-screen", "0", "1280x720x24"},
        agent::ChildOptions{"/dev/null", true});
    const std::string number = display->first_line(std::chrono::seconds(30), "Xvfb");
    // dunst and dunstctl find that display; the window's own stays as it is.
    saved_display = qgetenv("DISPLAY");
    // A printed number of 99 gives the display name ":99".
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    const std::filesystem::path config = home.root() / "dunstrc";
    desk_test::write_file(config, "[global]\n  markup = full\n");
    // The explicit -config keeps the settings of whoever runs the test out of it.
    daemon = std::make_unique<agent::ChildProcess>(
        std::vector<std::string>{*agent::util::find_program("dunst"), "-config", config.string()},
        agent::ChildOptions{"/dev/null", true});
  } catch (const std::exception& error) {
    QSKIP(error.what());
  }
  // The process exists before it owns the name. A warning raised in between would find no service
  // and end as METHOD_FILE.
  QTRY_VERIFY_WITH_TIMEOUT(
      QDBusConnection::sessionBus().interface()->isServiceRegistered(kInterface), 30000);
  write_settings(home);
  OrvaneDesktop window;
  window.show();
  const std::unique_ptr<QObject> popups = install_window_popups(window);
  QCOMPARE(warn_from_another_thread(home.state_dir(), "k1", "ap@vendor.test", "Invoice 7"),
           std::string(agent::METHOD_DESKTOP_BUS));
  // Waits for the tool without running this thread's event loop, so a click signal sent meanwhile
  // is handled by the QTRY wait that follows. The output is trimmed because the count ends in a
  // newline.
  const auto run = [](const QStringList& args) {
    QProcess tool;
    tool.start("dunstctl", args);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  };
  // METHOD_DESKTOP_BUS only shows that dunst took the call; the click needs a popup that is on
  // display.
  QTRY_COMPARE_WITH_TIMEOUT(run({"count", "displayed"}), QString("1"), 10000);
  // A click on the popup's body: dunst's default action.
  run({"action", "0"});
  QTRY_VERIFY_WITH_TIMEOUT(window.history_slot() != nullptr, 10000);
  auto* rows = window.history_slot()->findChild<QComboBox*>("history_rows");
  QVERIFY(rows != nullptr);
  // The home is new and holds this one warning, so index 0 is its row.
  QCOMPARE(rows->currentData().toLongLong(), agent::load_warning_history(home.state_dir())[0].id);
  QVERIFY(!window.history_slot()->findChild<QLabel*>("why_text")->text().isEmpty());
  // dunst is a client of the Xvfb display, so it is stopped first, while its display is still
  // there.
  daemon->stop();
  display->stop();
}

ORVANE_QTEST_MAIN(PopupsTest)
#include "popups_test.moc"
