// The setup's "Sign in with Microsoft" / "Sign in with Google" on the offscreen platform against
// the stand-in playing both providers: the button follows the provider, the browser sign-in runs
// off the window's thread (the test's browser follows the consent page back to our loopback
// listener), the window names who signed in, the setup then saves without a password, and
// "Sign out" forgets the sign-in. A declined consent is told in the user's words.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest/QtTest>

#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/http.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/sign_in_panel.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "support/env_guard.hpp"
#include "support/standin_process.hpp"
#include "support/test_browser.hpp"

using namespace orvane::desktop;
using desk_test::DeskWindow;

namespace {

// The scripted dialogs, with a browser behind "open this address".
class BrowsingDialogs : public desk_test::ScriptedDialogs {
 public:
  void open_url(const QString& url) override {
    opened_urls.push_back(url);
    orvane::agent::open_in_test_browser(url.toStdString());
  }
};

// Waits until the sign-in's loopback listener answers (any path but its own gets a 404), so a
// cancel comes after it runs: the listener cannot be stopped before its loop has started.
bool listener_answers(const QString& link) {
  const QUrl redirect(QUrlQuery(QUrl(link)).queryItemValue("redirect_uri", QUrl::FullyDecoded));
  if (!redirect.isValid() || redirect.port() <= 0) return false;
  return QTest::qWaitFor(
      [&] {
        orvane::agent::util::HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(redirect.port()) + "/ready";
        try {
          return orvane::agent::util::http_request(request).status == 404;
        } catch (const std::exception&) {
          return false;
        }
      },
      10000);
}

void choose(QComboBox* picker, const QString& label) {
  const int index = picker->findText(label);
  QVERIFY2(index >= 0, qPrintable(label));
  picker->setCurrentIndex(index);
  emit picker->textActivated(label);
}

}  // namespace

class SignInWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { settle_background_work(); }
  void sign_in_with_the_browser_then_save_then_sign_out();
  void without_a_browser_the_address_is_shown_to_copy_and_cancel();
};

void SignInWindowTest::sign_in_with_the_browser_then_save_then_sign_out() {
  orvane::agent::StandinProcess standin{orvane::agent::StandinOptions{.quiet = true}};
  orvane::agent::EnvGuard env;
  env.set("ORVANE_MICROSOFT_LOGIN_URL", standin.base_url());
  env.set("ORVANE_GOOGLE_OAUTH_URL", standin.base_url());
  DeskWindow desk;
  // A trust store that loads nothing: the watch pass a save starts fails before any login could
  // leave this machine.
  env.set("ORVANE_CA_BUNDLE", (desk.home.root() / "no-such-ca.pem").string());
  BrowsingDialogs dialogs;
  set_dialogs(&dialogs);
  MailboxSetup& setup = desk.window->setup();
  SignInPanel* panel = setup.sign_in_panel();
  QVERIFY(panel != nullptr);

  // Offered for the two providers that sign in, in their own words; not for the others.
  choose(setup.provider_picker(), "iCloud");
  QVERIFY(!panel->frame()->isVisibleTo(desk.window.get()));
  choose(setup.provider_picker(), "Gmail");
  QVERIFY(panel->frame()->isVisibleTo(desk.window.get()));
  QCOMPARE(panel->sign_in_button().twin->text(), QString("Sign in with Google"));
  choose(setup.provider_picker(), "Microsoft 365 / Outlook");
  QCOMPARE(panel->sign_in_button().twin->text(), QString("Sign in with Microsoft"));
  QVERIFY(!panel->sign_out_button().holder->isVisibleTo(desk.window.get()));

  // This build has no app registration and the settings name none: said, with the guide, and
  // nothing to press.
  QVERIFY2(panel->status()->text().startsWith(
               "This copy of Orvane has no app registration for Microsoft 365"),
           qPrintable(panel->status()->text()));
  QVERIFY(panel->registration_help()->isVisibleTo(desk.window.get()));
  QVERIFY(panel->registration_help()->text().contains("docs/sign-in.md"));
  QVERIFY(!panel->sign_in_button().holder->isVisibleTo(desk.window.get()));

  // The company's own registration in the settings.
  desk.home.write_settings(
      "\"sign_in\": {\"provider\": \"microsoft\", \"client_id\": \"orvane-test-client\"}");
  panel->refresh();
  QVERIFY(panel->status()->text().startsWith("Not signed in."));
  QVERIFY(!panel->registration_help()->isVisibleTo(desk.window.get()));
  QVERIFY(panel->sign_in_button().holder->isVisibleTo(desk.window.get()));

  // Which accounts sign in: the tenant field only for one organisation.
  QVERIFY(panel->account_picker()->isVisibleTo(desk.window.get()));
  QCOMPARE(panel->account_picker()->currentText(), ACCOUNT_KINDS[0]);
  QVERIFY(!panel->tenant_field()->isVisibleTo(desk.window.get()));
  panel->account_picker()->setCurrentIndex(2);
  QVERIFY(panel->tenant_field()->isVisibleTo(desk.window.get()));
  panel->sign_in_button().twin->click();
  QVERIFY(!panel->busy());
  QVERIFY(dialogs.told.back().message.startsWith("Enter the organisation's tenant"));
  panel->account_picker()->setCurrentIndex(1);
  QVERIFY(!panel->tenant_field()->isVisibleTo(desk.window.get()));
  dialogs.told.clear();

  // Declined at the consent page.
  setup.user()->set("refuse@corp.example");
  panel->sign_in_button().twin->click();
  QTRY_VERIFY_WITH_TIMEOUT(!panel->busy() && !dialogs.told.empty(), 30000);
  QCOMPARE(dialogs.told.back().message,
           QString("The sign-in to Microsoft 365 was declined. Sign in again and accept Orvane's "
                   "access."));
  QVERIFY(dialogs.told.back().error);

  // Accepted: the window stays responsive while the browser is out, then names the account.
  dialogs.told.clear();
  setup.user()->set("ap@corp.example");
  panel->sign_in_button().twin->click();
  QVERIFY(panel->status()->text().startsWith("Waiting for the sign-in"));
  QTRY_VERIFY_WITH_TIMEOUT(!panel->busy() && !dialogs.told.empty(), 30000);
  QCOMPARE(dialogs.told.back().message, QString("Signed in to Microsoft 365 as ap@corp.example."));
  QCOMPARE(panel->status()->text(),
           QString("Signed in as ap@corp.example (personal Microsoft account)."));
  QVERIFY(panel->sign_out_button().holder->isVisibleTo(desk.window.get()));
  QCOMPARE(dialogs.opened_urls.size(), qsizetype(2));
  QVERIFY(dialogs.opened_urls.back().startsWith(QString::fromStdString(standin.base_url()) +
                                                "/consumers/oauth2/v2.0/authorize?"));
  const orvane::agent::AgentConfig signed_in = orvane::agent::load_config();
  QVERIFY(signed_in.sign_in);
  QCOMPARE(signed_in.sign_in->provider, std::string("microsoft"));
  QCOMPARE(signed_in.sign_in->account, std::string("ap@corp.example"));
  QCOMPARE(signed_in.sign_in->tenant, std::string("consumers"));
  QCOMPARE(signed_in.sign_in->client_id, std::string("orvane-test-client"));
  QVERIFY(!orvane::agent::get_secret(orvane::agent::OAUTH_REFRESH_SECRET, desk.home.state_dir())
               .value_or("")
               .empty());

  // The setup saves without a password now, and keeps the sign-in.
  setup.password()->set("");
  setup.token()->set("tok-123");
  dialogs.told.clear();
  setup.save();
  QVERIFY(desk_test::save_done(*desk.window));
  QVERIFY(!dialogs.told.empty());
  QVERIFY2(!dialogs.told.front().error, qPrintable(dialogs.told.front().message));
  const orvane::agent::AgentConfig saved = orvane::agent::load_config();
  QVERIFY(saved.imap && saved.sign_in);
  QCOMPARE(saved.imap->host, std::string("outlook.office365.com"));
  QCOMPARE(saved.sign_in->account, std::string("ap@corp.example"));

  // Sign out: Microsoft offers no revocation, so the user is told it ended on this computer.
  dialogs.told.clear();
  panel->sign_out_button().twin->click();
  QTRY_VERIFY_WITH_TIMEOUT(!dialogs.told.empty(), 10000);
  QVERIFY(dialogs.told.back().message.startsWith("Signed out on this computer."));
  QVERIFY(panel->status()->text().startsWith("Not signed in."));
  QCOMPARE(orvane::agent::get_secret(orvane::agent::OAUTH_REFRESH_SECRET, desk.home.state_dir())
               .value_or(""),
           std::string());
  set_dialogs(nullptr);
}

void SignInWindowTest::without_a_browser_the_address_is_shown_to_copy_and_cancel() {
  orvane::agent::StandinProcess standin{orvane::agent::StandinOptions{.quiet = true}};
  orvane::agent::EnvGuard env;
  env.set("ORVANE_MICROSOFT_LOGIN_URL", standin.base_url());
  DeskWindow desk;
  desk.home.write_settings(
      "\"sign_in\": {\"provider\": \"microsoft\", \"client_id\": \"orvane-test-client\"}");
  // No browser on this computer: the address is handed over and nothing opens it.
  MailboxSetup& setup = desk.window->setup();
  SignInPanel* panel = setup.sign_in_panel();
  choose(setup.provider_picker(), "Microsoft 365 / Outlook");
  setup.user()->set("ap@corp.example");
  QVERIFY(!panel->waiting()->isVisibleTo(desk.window.get()));
  panel->sign_in_button().twin->click();
  QVERIFY(panel->busy());
  QTRY_VERIFY_WITH_TIMEOUT(panel->waiting()->isVisibleTo(desk.window.get()), 10000);
  QCOMPARE(desk.home.dialogs.opened_urls.size(), size_t(1));
  QCOMPARE(panel->link()->text(), desk.home.dialogs.opened_urls[0]);
  QVERIFY(panel->link()->text().startsWith(QString::fromStdString(standin.base_url())));

  QVERIFY(listener_answers(panel->link()->text()));
  panel->copy_button().twin->click();
  QCOMPARE(QGuiApplication::clipboard()->text(), panel->link()->text());
  QCOMPARE(panel->copy_button().twin->text(), QString("Copied"));

  desk.home.dialogs.told.clear();
  panel->cancel_button().twin->click();
  QVERIFY(!panel->busy());
  QVERIFY(!panel->waiting()->isVisibleTo(desk.window.get()));
  QVERIFY2(panel->status()->text().startsWith("Sign-in cancelled. Not signed in."),
           qPrintable(panel->status()->text()));
  QVERIFY(desk.home.dialogs.told.empty());
  // A new sign-in can start at once.
  panel->sign_in_button().twin->click();
  QVERIFY(panel->busy());
  QTRY_VERIFY_WITH_TIMEOUT(panel->waiting()->isVisibleTo(desk.window.get()), 10000);
  QVERIFY(listener_answers(panel->link()->text()));
  panel->cancel_button().twin->click();
}

ORVANE_QTEST_MAIN(SignInWindowTest)
#include "sign_in_test.moc"
