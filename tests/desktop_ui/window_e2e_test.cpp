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
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "login_stub.hpp"
#include "support/dovecot_server.hpp"
#include "support/smtp_upstream.hpp"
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
  void a_save_logs_in_to_both_servers_before_it_writes();

 private:
  std::unique_ptr<QTemporaryDir> home_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<agent::EnvGuard> env_;
  void set(const std::string& name, const std::optional<std::string>& value) {
    env_->set(name, value);
  }
  // Every hosted service at this address.
  void services_at(const std::string& url) {
    for (const char* name : {"ORVANE_SEAL_URL", "ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL",
                             "ORVANE_VERIFY_URL", "ORVANE_DOWNLOAD_URL"}) {
      set(name, url);
    }
  }
  // The company mailbox, with a certificate from the test CA, which is made the trust store. Its
  // password is one a user can paste into a secret field (which drops white space).
  std::unique_ptr<agent::DovecotServer> company_mailbox(const agent::TestCertificateAuthority& ca,
                                                        const agent::CertFiles& cert) {
    set("ORVANE_CA_BUNDLE", ca.ca_file().string());
    return std::make_unique<agent::DovecotServer>(agent::DovecotOptions{.user = "ap@company.test",
                                                                        .password = "correct-horse",
                                                                        .cert_file = cert.cert_file,
                                                                        .key_file = cert.key_file});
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
  settle_background_work();
  set_dialogs(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  env_.reset();
  home_.reset();
}

void WindowE2eTest::altered_sealed_mail_reaches_the_history() {
  if (!agent::DovecotServer::available()) QSKIP("Dovecot is not installed");
  agent::TestCertificateAuthority ca;
  const agent::CertFiles cert = ca.issue_server({"127.0.0.1"});
  const auto mailbox = company_mailbox(ca, cert);
  agent::DovecotServer& dovecot = *mailbox;
  agent::StandinProcess standin;
  // Every hosted service is the stand-in.
  services_at(standin.base_url());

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
  // Both logins are tried first, with the real mailbox: the save ends when they have.
  QVERIFY(desk_test::save_done(*window));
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

void WindowE2eTest::a_save_logs_in_to_both_servers_before_it_writes() {
  if (!agent::DovecotServer::available()) QSKIP("Dovecot is not installed");
  agent::TestCertificateAuthority ca;
  const agent::CertFiles cert = ca.issue_server({"127.0.0.1"});
  const auto mailbox = company_mailbox(ca, cert);
  agent::DovecotServer& dovecot = *mailbox;
  agent::SmtpUpstreamOptions smtp_options;
  smtp_options.tls = cert;
  smtp_options.auth = agent::SmtpAuthMode::required;
  smtp_options.user = "ap@company.test";
  smtp_options.password = "smtp-horse";
  agent::SmtpUpstream upstream(smtp_options);
  services_at("http://127.0.0.1:9");
  const fs::path settings = fs::path(home_->path().toStdString()) / "config/orvane/agent.json";
  const fs::path state = fs::path(home_->path().toStdString()) / "state/orvane";

  struct Case {
    const char* name;
    const char* password;
    const char* smtp_password;
    QStringList said;  // empty: saved
  };
  const Case cases[] = {
      {"mailbox password wrong",
       "wrong-horse",
       "smtp-horse",
       {"Nothing was saved. The mailbox login (IMAP) did not work:",
        "refused the login of "
        "ap@company.test"}},
      {"smtp password wrong",
       "correct-horse",
       "wrong-smtp",
       {"Nothing was saved. The outgoing login (SMTP, for auto-seal) did not work:",
        "refused the login of ap@company.test"}},
      {"both right", "correct-horse", "smtp-horse", {}},
  };
  for (const Case& c : cases) {
    auto window = std::make_unique<OrvaneDesktop>();
    window->show();
    window->set_login_choice(false);
    window->set_suppress_popups(true);
    MailboxSetup& setup = window->setup();
    QComboBox* provider = setup.provider_picker();
    provider->setCurrentIndex(provider->findText("Other IMAP"));
    emit provider->textActivated("Other IMAP");
    setup.user()->set("ap@company.test");
    setup.password()->set(c.password);
    setup.token()->set("e2e-sender-token");
    setup.host()->set(QString("127.0.0.1:%1").arg(dovecot.imaps_port()));
    // Offered from the IMAP host; the user gives the port of the real outgoing server.
    QCOMPARE(setup.smtp_host()->get(), QString("127.0.0.1"));
    dialogs_.answers.push_back(QString("127.0.0.1:%1").arg(upstream.port()));
    setup.smtp_host()->widget()->click();
    setup.smtp_password()->set(c.smtp_password);
    dialogs_.told.clear();
    setup.save_button().twin->click();
    QVERIFY(desk_test::save_done(*window));
    QVERIFY2(!dialogs_.told.empty(), c.name);
    if (c.said.isEmpty()) {
      // "Saved." or, when another program holds the helper's port here, "Saved, but ...".
      QVERIFY2(dialogs_.told.front().startsWith("Saved"), qPrintable(dialogs_.told.front()));
      const agent::AgentConfig saved = agent::load_config();
      QCOMPARE(saved.outbound->smtp_host, std::string("127.0.0.1"));
      QCOMPARE(saved.outbound->smtp_port, upstream.port());
      QCOMPARE(agent::get_secret("smtp.password", state), std::optional<std::string>("smtp-horse"));
    } else {
      QCOMPARE(dialogs_.told.size(), size_t(1));
      for (const QString& part : c.said)
        QVERIFY2(dialogs_.told[0].contains(part), qPrintable(dialogs_.told[0]));
      QVERIFY2(!fs::exists(settings), c.name);
      QVERIFY2(!agent::get_secret("imap.password", state), c.name);
      QVERIFY2(!window->watch_started(), c.name);
    }
    window->close_extra_windows();
  }
  // No mail was sent by any of the tries: only logins.
  QVERIFY(upstream.received().empty());
}

ORVANE_QTEST_MAIN(WindowE2eTest)
#include "window_e2e_test.moc"
