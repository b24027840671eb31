// How the window behaves for a user on a 1366 x 768 screen: it stays responsive while a pass
// waits on a seal service that never answers, it never quits because a side window closed, it
// keeps the size the user gave it, it is usable from the keyboard alone, and a save keeps the
// settings the form does not show. On the offscreen platform the screen is made 1366 x 768 (a
// configuration file given to the platform before the application starts); under a real
// display the tests use whatever screen there is.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

// A failure recorded from a helper, which (unlike QVERIFY) may return a value.
#define ADD_FAILURE_QT(message) QTest::qFail(message, __FILE__, __LINE__)
#include <algorithm>
#include <set>

#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/app/shell/app_setup.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
using namespace desk_test;

namespace {

// A loopback port that takes connections (the kernel completes them) and never answers: an HTTP
// request sent there waits for its whole time limit. Closing it resets every waiting connection.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentService() { close(); }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A folder mailbox holding one message, so a pass has something to send to the seal service.
std::string folder_source(const DeskHome& home) {
  const fs::path inbox = home.root() / "inbox";
  write_file(
      inbox / "1.eml",
      "From: Billing <billing@vendor.example>\r\nTo: ap@company.example\r\nSubject: Invoice\r\n"
      "Date: Mon, 06 May 2024 09:00:00 +0000\r\n\r\nPlease pay invoice 1182.\r\n");
  return "\"folder\": {\"inbox\": " + quoted(inbox) +
         ", \"reports\": " + quoted(home.root() / "reports") + "}";
}

// Every control a user can see in the window (header, navigation, the open pane) is reached by
// Tab, going round from the first one in reading order, and has a name for screen readers (a
// check box's name is its text). Returns the order in which Tab visited them.
std::vector<QWidget*> tab_round(QWidget* window) {
  std::set<QWidget*> wanted;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const bool control = qobject_cast<PillCanvas*>(widget) != nullptr ||
                         qobject_cast<QCheckBox*>(widget) != nullptr ||
                         qobject_cast<QComboBox*>(widget) != nullptr;
    if (control && widget->isVisible() && widget->isEnabled()) wanted.insert(widget);
  }
  if (wanted.size() < 8) {
    ADD_FAILURE_QT("too few controls found");
    return {};
  }
  QWidget* start = *std::min_element(wanted.begin(), wanted.end(), [&](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(window, QPoint(0, 0));
    const QPoint pb = b->mapTo(window, QPoint(0, 0));
    return std::make_pair(pa.y(), pa.x()) < std::make_pair(pb.y(), pb.x());
  });
  start->setFocus(Qt::TabFocusReason);
  std::set<QWidget*> visited;
  std::vector<QWidget*> order;
  for (int step = 0; step < 200; ++step) {
    QWidget* focused = window->focusWidget();
    if (focused == nullptr || !visited.insert(focused).second) break;
    order.push_back(focused);
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  for (QWidget* widget : wanted) {
    const QString what = widget->accessibleName() + " " + widget->metaObject()->className();
    if (visited.count(widget) == 0) {
      ADD_FAILURE_QT(qPrintable("not reached by Tab: " + what));
      return {};
    }
    if (widget->accessibleName().isEmpty() && qobject_cast<QCheckBox*>(widget) == nullptr) {
      ADD_FAILURE_QT(qPrintable("no accessible name: " + what));
      return {};
    }
  }
  return order;
}

}  // namespace

class WindowBehaviourTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle_background_work();
  }

  void check_now_leaves_the_window_answering_clicks() {
    SilentService seal;
    DeskHome home;
    home.write_settings(folder_source(home));
    // The settings' base_url (what the verify call uses) is the silent service.
    std::string settings = read_file(home.config_path());
    settings.replace(settings.find(CLOSED_URL), std::string(CLOSED_URL).size(), seal.url());
    write_file(home.config_path(), settings);
    setenv("ORVANE_API_TOKEN", "tok-check", 1);  // the next home takes it away again
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    window->open_pane("check");

    const RoundedButton* check = window->check_button(CHECK_NOW);
    PillCanvas* face = face_of(check->twin);
    QTest::mouseClick(face, Qt::LeftButton);
    // The pass waits on the silent service (behind the watch's own first pass). The event loop
    // runs meanwhile (a frozen window would not get here until the pass ended); the button says
    // it is busy and takes no second click, and the window answers the next click.
    QTest::qWait(500);
    QVERIFY(window->jobs().running(CHECK_NOW));
    QCOMPARE(face->text(), busy_label(CHECK_NOW));
    QVERIFY(!face->isEnabled());
    check->twin->click();
    QTest::mouseClick(face_of(window->nav_item("more")->twin), Qt::LeftButton);
    QCOMPARE(window->current_pane(), QString("more"));
    QVERIFY(window->jobs().running(CHECK_NOW));
    QVERIFY(home.dialogs.told.empty());

    // The service goes away: the pass ends, its result arrives on the GUI thread, the button is
    // ready again, and what the user reads names the service, not the transport's wording.
    seal.close();
    QTRY_VERIFY_WITH_TIMEOUT(window->jobs().idle(), 120000);
    QCOMPARE(face->text(), QString(CHECK_NOW));
    QVERIFY(face->isEnabled());
    QCOMPARE(home.dialogs.told.size(), size_t(1));
    const QString told = home.dialogs.told[0].message;
    QVERIFY2(told.startsWith("The seal service"), qPrintable(told));
    QVERIFY2(!told.contains("milliseconds") && !told.contains("Recv failure"), qPrintable(told));
    // The technical text stays in the event log.
    QVERIFY(read_file(home.state_dir() / "desktop.log").find("check-failed") != std::string::npos);
  }

  void closing_a_side_window_with_the_main_window_hidden_keeps_running() {
    DeskHome home;
    home.write_settings(folder_source(home));
    QApplication* app = qApp;
    const bool quit_before = QGuiApplication::quitOnLastWindowClosed();
    configure_application(*app);
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    QVERIFY(window->listen_for_second_start(home.state_dir()));
    window->show_help();
    QPointer<QWidget> mail_app = window->help_window();
    QVERIFY(mail_app);
    // The main window is closed (it hides: a mailbox is watched), then the Mail app window:
    // the last visible window is gone. The program runs the event loop as the real one does;
    // a quit would end it with 0 before the 7 the test ends it with.
    window->close();
    QVERIFY(!window->isVisible());
    QTimer::singleShot(0, mail_app, [mail_app] { mail_app->close(); });
    QTimer::singleShot(300, app, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(mail_app.isNull());
    QVERIFY(window->watch_started());
    QGuiApplication::setQuitOnLastWindowClosed(quit_before);
  }

  void the_window_keeps_its_size_and_fits_the_screen() {
    DeskHome home;
    home.write_settings(folder_source(home));
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QSize available = window->screen()->availableGeometry().size();
    const auto fits = [&] {
      const QSize framed = window->frameGeometry().size();
      return framed.width() <= available.width() && framed.height() <= available.height();
    };
    // Fits the screen at start (frame included) and honours its stated minimum.
    QVERIFY2(fits(), qPrintable(QString("%1x%2 in %3x%4")
                                    .arg(window->frameGeometry().width())
                                    .arg(window->frameGeometry().height())
                                    .arg(available.width())
                                    .arg(available.height())));
    QVERIFY(window->width() >= window->minimumWidth() &&
            window->height() >= window->minimumHeight());

    // The user's own size outlives every status update.
    const QSize chosen(window->minimumWidth() + 37, window->minimumHeight() + 11);
    window->resize(chosen);
    for (int i = 0; i < 10; ++i)
      window->set_status(QString("Checked %1. Alerts 0. Quiet is normal.").arg(i));
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), chosen);
    QVERIFY(fits());
  }

  void tab_reaches_every_control_and_space_presses_it() {
    DeskHome home;
    home.write_settings(folder_source(home));
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Focus is followed per window (window->focusWidget()), so this holds whether or not the
    // platform makes the window the active one.
    window->activateWindow();
    std::vector<QWidget*> order;
    for (const QString pane : {"work", "more"}) {
      window->open_pane(pane);
      order = tab_round(window.get());
      QVERIFY(!order.empty());
    }

    // Within the navigation column, Tab goes top to bottom.
    std::vector<int> nav_positions;
    for (const QString key : {"work", "check", "more"}) {
      PillCanvas* item = face_of(window->nav_item(key)->twin);
      nav_positions.push_back(
          static_cast<int>(std::find(order.begin(), order.end(), item) - order.begin()));
    }
    QVERIFY(std::is_sorted(nav_positions.begin(), nav_positions.end()));

    // Space or Return on a focused navigation item opens its pane.
    PillCanvas* check = face_of(window->nav_item("check")->twin);
    check->setFocus(Qt::TabFocusReason);
    QCOMPARE(window->focusWidget(), check);
    QTest::keyClick(check, Qt::Key_Space);
    QCOMPARE(window->current_pane(), QString("check"));
    QTest::keyClick(face_of(window->nav_item("work")->twin), Qt::Key_Return);
    QCOMPARE(window->current_pane(), QString("work"));
  }

  void a_save_keeps_the_settings_the_form_does_not_show() {
    DeskHome home;
    const fs::path inbox = home.root() / "inbox";
    fs::create_directories(inbox);
    const fs::path custom_state = home.root() / "my-state";
    write_file(home.config_path(),
               "{\"state_dir\": " + quoted(custom_state) +
                   ", \"base_url\": \"http://127.0.0.1:9/custom\", \"poll_seconds\": 120,"
                   " \"desktop_notifications\": false, \"folder\": {\"inbox\": " +
                   quoted(inbox) + ", \"reports\": " + quoted(home.root() / "reports") +
                   "}, \"outbound\": {\"enabled\": false, \"listen_host\": \"127.0.0.1\", "
                   "\"listen_port\": 2600, \"smtp_host\": \"smtp.company.example\"}}\n");
    system_commands().clear();
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    window->set_auto_seal(false);
    MailboxSetup& setup = window->setup();
    setup.provider_picker()->setCurrentText(OTHER_IMAP);
    setup.user()->set("ap@company.example");
    setup.password()->set("mailbox-password");
    setup.token()->set("tok-123");
    setup.host()->set("127.0.0.1:1993");
    home.dialogs.told.clear();
    setup.save();
    QVERIFY(desk_test::save_done(*window));
    QVERIFY2(!home.dialogs.told.empty() && home.dialogs.told[0].message.startsWith("Saved."),
             qPrintable(home.dialogs.last_told()));

    const orvane::agent::AgentConfig saved = orvane::agent::load_config();
    QVERIFY(saved.folder.has_value());
    QCOMPARE(saved.folder->inbox, inbox);
    QCOMPARE(saved.state_dir, custom_state);
    QCOMPARE(saved.base_url, std::string("http://127.0.0.1:9/custom"));
    QCOMPARE(saved.poll_seconds, 120);
    QVERIFY(saved.imap.has_value());
    QCOMPARE(saved.imap->host, std::string("127.0.0.1"));
    QCOMPARE(saved.imap->port, 1993);
    // Auto-seal stays off, its own details kept for when it is turned on again.
    QVERIFY(saved.outbound.has_value());
    QVERIFY(!saved.outbound->enabled);
    QCOMPARE(saved.outbound->listen_port, 2600);
    QCOMPARE(saved.outbound->smtp_host, std::string("smtp.company.example"));
    // The secrets went to the state folder the user chose.
    QCOMPARE(orvane::agent::get_secret(orvane::agent::IMAP_SECRET, custom_state).value_or(""),
             std::string("mailbox-password"));
    // Start at login went through the test's runner, never the machine's service manager.
    QVERIFY(!system_commands().empty());
    QCOMPARE(system_commands().front().front(), std::string("systemctl"));
  }
};

int main(int argc, char** argv) {
  // A 1366 x 768 screen for the offscreen platform; a real display is left as it is.
  QTemporaryDir screens;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" && screens.isValid()) {
    const QString file = screens.filePath("screens.json");
    QFile config(file);
    if (config.open(QIODevice::WriteOnly)) {
      config.write(
          R"({"windowFrameMargins": true, "screens": [{"name": "Laptop", "x": 0, "y": 0, "width": 1366,
                       "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      config.close();
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.toUtf8());
    }
  }
  const int status = [&] {
    QApplication app(argc, argv);
    WindowBehaviourTest test;
    return QTest::qExec(&test, argc, argv);
  }();
  return orvane::agent::leave_process(status);
}

#include "window_behaviour_test.moc"
