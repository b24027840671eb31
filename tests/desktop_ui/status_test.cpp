// What the Check pane, the footer and the tray say at a glance, against mailboxes that answer,
// refuse and never answer: a check that runs says so and for how long, a failed pass says
// "Not connected: ... — trying again at hh:mm.", a pass that worked gives its time, and "Quiet is
// normal" never stands beside an alert. "Check now" against a mute server can be given up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include "desk_fixture.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "tests/support/env_guard.hpp"

using namespace orvane::desktop;
using desk_test::DeskHome;

namespace {

// A mailbox server that takes connections and never says a word: the kernel accepts them into
// the backlog, and nobody reads or writes.
class MuteServer {
 public:
  MuteServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      qFatal("mute server: %s", strerror(errno));
    port_ = ntohs(address.sin_port);
  }
  ~MuteServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An IMAP mailbox at 127.0.0.1:port, without TLS.
void imap_settings(const DeskHome& home, int port) {
  desk_test::write_file(home.config_path(),
                        "{\"state_dir\": \"" + home.state_dir().string() +
                            "\", \"base_url\": \"http://127.0.0.1:9\", \"desktop_notifications\": "
                            "false, \"imap\": {\"host\": \"127.0.0.1\", \"port\": " +
                            std::to_string(port) +
                            ", \"user\": \"ap@company.test\", \"password_env\": "
                            "\"TEST_IMAP_PASSWORD\", \"ssl\": false}}\n");
}

}  // namespace

class StatusTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void a_mute_server_shows_a_running_check_that_can_be_given_up();
  void a_refused_pass_says_not_connected_and_when_it_tries_again();
  void a_pass_that_worked_gives_its_time_and_alerts_are_never_quiet();
};

void StatusTest::a_mute_server_shows_a_running_check_that_can_be_given_up() {
  orvane::agent::EnvGuard env;
  env.set("TEST_IMAP_PASSWORD", "pw");
  MuteServer mute;
  DeskHome home;
  imap_settings(home, mute.port());
  OrvaneDesktop window;
  window.show();
  window.open_pane("check");
  // The first pass hangs on the mute server: nothing claims the inbox is unnamed or quiet.
  QVERIFY(window.watch_started());
  QVERIFY2(
      window.footer_line()->text().startsWith("Checking the company inbox for the first time ("),
      qPrintable(window.footer_line()->text()));
  QVERIFY2(window.status_line()->text().contains("A check is running ("),
           qPrintable(window.status_line()->text()));
  QVERIFY(window.status_meta()->text().endsWith("No check has worked yet."));

  // "Check now" waits its turn behind that pass: it says so, counts up, and can be given up.
  const RoundedButton* check = window.check_button(CHECK_NOW);
  check->twin->click();
  QVERIFY(window.jobs().running(CHECK_NOW));
  QVERIFY(window.check_progress()->isVisible());
  QVERIFY(window.cancel_check_button().holder->isVisible());
  const QRegularExpression running("^Check now is running: \\d+ s\\.$");
  QVERIFY2(running.match(window.check_progress()->text()).hasMatch(),
           qPrintable(window.check_progress()->text()));
  QCOMPARE(face_of(check->twin)->text(), busy_label(CHECK_NOW));

  home.dialogs.told.clear();
  window.cancel_check_button().twin->click();
  QVERIFY(!window.jobs().running(CHECK_NOW));
  QVERIFY(!window.check_progress()->isVisible());
  QVERIFY(!window.cancel_check_button().holder->isVisible());
  QCOMPARE(face_of(check->twin)->text(), QString(CHECK_NOW));
  QVERIFY(home.dialogs.told.empty());
}

void StatusTest::a_refused_pass_says_not_connected_and_when_it_tries_again() {
  orvane::agent::EnvGuard env;
  env.set("TEST_IMAP_PASSWORD", "pw");
  DeskHome home;
  // The discard port of the loopback address: nothing listens, the connection is refused.
  imap_settings(home, 9);
  OrvaneDesktop window;
  window.show();
  QVERIFY(QTest::qWaitFor([&] { return !window.not_connected_line().isEmpty(); }, 30000));
  const QRegularExpression shape("^Not connected: .+ \u2014 trying again at \\d\\d:\\d\\d\\.$");
  const QString line = window.not_connected_line();
  QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
  QCOMPARE(window.status_line()->text(), line);
  QCOMPARE(window.footer_line()->text(), line);
  QCOMPARE(window.live_dot()->colour(), QString(AMBER));
  QVERIFY(!window.status_line()->text().contains("Quiet is normal"));
  QVERIFY(!window.last_ok_at().isValid());
}

void StatusTest::a_pass_that_worked_gives_its_time_and_alerts_are_never_quiet() {
  DeskHome home;
  const auto inbox = home.root() / "inbox";
  std::filesystem::create_directories(inbox);
  desk_test::write_file(home.config_path(),
                        "{\"state_dir\": \"" + home.state_dir().string() +
                            "\", \"base_url\": \"http://127.0.0.1:9\", \"desktop_notifications\": "
                            "false, \"folder\": {\"inbox\": \"" +
                            inbox.string() + "\", \"reports\": \"" + inbox.string() + "\"}}\n");
  // Totals from earlier passes: many alerts, none named as the last break.
  desk_test::write_file(home.state_dir() / "watch-stats.json",
                        "{\"checked_total\": 400, \"alerts_total\": 152}");
  OrvaneDesktop window;
  window.show();
  QVERIFY(QTest::qWaitFor([&] { return window.last_ok_at().isValid(); }, 30000));
  QCOMPARE(window.status_line()->text(),
           QString("Checked 400. Alerts 152. This pass: 0 new, 0 alerts."));
  const QRegularExpression at("Last successful check: \\d\\d:\\d\\d:\\d\\d\\.$");
  QVERIFY2(at.match(window.status_meta()->text()).hasMatch(),
           qPrintable(window.status_meta()->text()));
  for (QLabel* label : window.findChildren<QLabel*>()) {
    QVERIFY2(!label->text().contains("Quiet is normal"), qPrintable(label->text()));
  }
  QVERIFY(window.not_connected_line().isEmpty());
}

ORVANE_QTEST_MAIN(StatusTest)
#include "status_test.moc"
