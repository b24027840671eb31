// The window end to end, driven as a user drives it: the setup is filled through the field
// prompts for a real Dovecot mailbox, saved, and a sealed message altered on the way arrives;
// "Check now" finds the broken seal against the real orvane-standin, and the warning history
// shows it.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest/QtTest>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "desktop/app/actions.hpp"
#include "desktop/app/dialogs.hpp"
#include "desktop/app/mailbox_setup.hpp"
#include "desktop/app/window.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "support/dovecot_server.hpp"
#include "support/standin_process.hpp"
#include "support/test_certs.hpp"
#include "system_commands.hpp"
#include "tests/support/env_guard.hpp"

using namespace orvane::desktop;
namespace fs = std::filesystem;
namespace agent = orvane::agent;
namespace util = orvane::agent::util;

namespace {

constexpr const char* kBrokenSeal = "Orvane: protected parts do not match";

// Answers prompts in order, as the user types them; records every message shown.
class ScriptedDialogs : public Dialogs {
 public:
  std::vector<QString> told;
  std::deque<QString> answers;
  void tell(const QString& message, bool) override { told.push_back(message); }
  std::optional<QString> ask(const QString&, const QString&, bool, const QString&) override {
    if (answers.empty()) return std::nullopt;
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Stamped by the stand-in's sign call, as a sealing sender gets it back.
std::string sealed(const agent::StandinProcess& standin, const std::string& raw) {
  util::HttpRequest request;
  request.method = "POST";
  request.url = standin.base_url() + "/api/v1/email/sign";
  request.headers = {{"Authorization", "Bearer e2e-sender-token"},
                     {"X-Orvane-Ack", agent::ACK_VERSION},
                     {"Content-Type", "application/json"}};
  request.body = util::Json{{"eml_base64", util::base64_encode(raw)}}.dump();
  const util::HttpResponse answer = util::http_request(request);
  if (answer.status != 200) throw std::runtime_error("sign call failed: " + answer.body);
  return util::base64_decode(util::parse_json(answer.body).at("eml_base64").get<std::string>());
}

// Every text a window shows: labels, text boxes, buttons and the painted faces of the control kit.
QStringList shown_texts(QWidget* window) {
  QStringList texts;
  for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
  for (QPlainTextEdit* box : window->findChildren<QPlainTextEdit*>()) texts << box->toPlainText();
  for (QTextEdit* box : window->findChildren<QTextEdit*>()) texts << box->toPlainText();
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    texts << button->text();
    if (PillCanvas* face = face_of(button)) texts << face->text();
  }
  return texts;
}

}  // namespace

class WindowE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void altered_sealed_mail_reaches_the_history();

 private:
  std::unique_ptr<QTemporaryDir> home_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<agent::EnvGuard> env_;
  void set(const std::string& name, const std::optional<std::string>& value) {
    env_->set(name, value);
  }
};

void WindowE2eTest::init() {
  home_ = std::make_unique<QTemporaryDir>();
  QVERIFY(home_->isValid());
  const std::string path = home_->path().toStdString();
  env_ = std::make_unique<agent::EnvGuard>();
  set("HOME", path);
  set("XDG_CONFIG_HOME", path + "/config");
  set("XDG_STATE_HOME", path + "/state");
  set("XDG_DATA_HOME", path + "/data");
  set("ORVANE_SECRET_BACKEND", "file");
  for (const char* name : {"ORVANE_API_TOKEN", "ORVANE_IMAP_PASSWORD", "ORVANE_SMTP_PASSWORD",
                           "ORVANE_GMAIL_ADDRESS", "ORVANE_GMAIL_APP_PASSWORD"}) {
    set(name, std::nullopt);
  }
  dialogs_ = ScriptedDialogs();
  set_dialogs(&dialogs_);
}

void WindowE2eTest::cleanup() {
  set_dialogs(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  env_.reset();
  home_.reset();
}

void WindowE2eTest::altered_sealed_mail_reaches_the_history() {
  if (!agent::DovecotServer::available()) QSKIP("Dovecot is not installed");
  agent::TestCertificateAuthority ca;
  const agent::CertFiles cert = ca.issue_server({"127.0.0.1"});
  // A password a user can paste into a secret field (which drops white space).
  agent::DovecotServer dovecot({.user = "ap@company.test",
                                .password = "correct-horse",
                                .cert_file = cert.cert_file,
                                .key_file = cert.key_file});
  agent::StandinProcess standin;
  // Every hosted service is the stand-in; the mailbox's certificate comes from the test CA.
  for (const char* name : {"ORVANE_SEAL_URL", "ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL",
                           "ORVANE_VERIFY_URL", "ORVANE_DOWNLOAD_URL"}) {
    set(name, standin.base_url());
  }
  set("ORVANE_CA_BUNDLE", ca.ca_file().string());

  // Mail already there when watching starts is left alone: the first pass marks it as the spot.
  dovecot.deliver(
      "From: Office Weekly <news@office-weekly.example>\r\nTo: ap@company.test\r\n"
      "Subject: Desk plants\r\nDate: Mon, 06 May 2024 08:00:00 +0000\r\n\r\nTen desk plants.\r\n");

  auto window = std::make_unique<OrvaneDesktop>();
  window->show();
  MailboxSetup& setup = window->setup();
  QComboBox* provider = setup.provider_picker();
  provider->setCurrentIndex(provider->findText("Other IMAP"));
  emit provider->textActivated("Other IMAP");
  QVERIFY(!setup.host_frame()->isHidden());

  // Each field is clicked and answered in its prompt.
  const std::vector<std::pair<ClickField*, QString>> typed = {
      {setup.user(), QString::fromStdString(dovecot.user())},
      {setup.password(), QString::fromStdString(dovecot.password())},
      {setup.token(), "e2e-sender-token"},
      {setup.host(), QString("127.0.0.1:%1").arg(dovecot.imaps_port())},
  };
  for (const auto& [field, answer] : typed) {
    dialogs_.answers.push_back(answer);
    field->widget()->click();
    QCOMPARE(field->get(), answer);
  }
  window->set_auto_seal(false);
  window->set_suppress_popups(true);
  window->set_login_choice(false);
  setup.save_button().twin->click();
  QCOMPARE(dialogs_.told,
           std::vector<QString>{"Saved. Orvane now watches this company inbox. Auto-seal is off."});
  QVERIFY(window->watch_started());

  // The watch's first pass marks where the mailbox stands; mail from then on is new.
  QTRY_COMPARE_WITH_TIMEOUT(
      window->last_status(),
      QString("Checked 0. Alerts 0. Quiet is normal. This pass: 0 new, 0 alerts."), 30000);
  std::string altered = sealed(standin,
                               "From: Northwind Parts <ar@northwind-parts.example>\r\n"
                               "To: ap@company.test\r\nSubject: Invoice 1183\r\n"
                               "Date: Mon, 06 May 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                               "Invoice 1183 is due on Friday. Account number 4410 2291.\r\n");
  altered.replace(altered.find("4410 2291"), 9, "9987 0013");
  dovecot.deliver(altered);

  window->open_pane("check");
  window->check_button("Check now")->twin->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->jobs().idle(), 60000);
  QCOMPARE(dialogs_.told.size(), size_t(1));
  QCOMPARE(
      window->last_status(),
      QString("Checked 1. Alerts 1. Last break: %1. This pass: 1 new, 1 alerts.").arg(kBrokenSeal));

  const util::Json history = util::parse_json(util::read_file(
      fs::path(home_->path().toStdString()) / "state" / "orvane" / "warning-history.json"));
  QCOMPARE(history.size(), size_t(1));
  QCOMPARE(QString::fromStdString(history[0]["title"].get<std::string>()), QString(kBrokenSeal));

  window->check_button("History")->twin->click();
  QWidget* shown = window->history_slot();
  QVERIFY2(shown != nullptr, "History opens its window");
  const QStringList texts = shown_texts(shown);
  QVERIFY2(std::any_of(texts.begin(), texts.end(),
                       [](const QString& t) { return t.contains(kBrokenSeal); }),
           qPrintable(texts.join(" | ")));
}

ORVANE_QTEST_MAIN(WindowE2eTest)
#include "window_e2e_test.moc"
