// The mailbox setup on the offscreen platform: loading, the provider-dependent wording and
// warnings, and the save with its checks, each case in a HOME of its own with file-backed
// secrets. Dialog answers are scripted; a prompt nobody scripted is cancelled.
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "login_stub.hpp"
#include "system_commands.hpp"
#include "tests/support/env_guard.hpp"

using namespace orvane::desktop;
namespace fs = std::filesystem;
namespace util = orvane::agent::util;

namespace {

// Sixteen letters, the length the Gmail checks accept. Tests compare fields and stored secrets
// with this form, the one without spaces.
constexpr const char* APP_PASSWORD = "abcdefghijklmnop";
// The same sixteen letters in four groups: 19 characters with the three spaces. A check that
// counted the spaces would refuse it, so passing with it shows that only the letters count.
constexpr const char* APP_PASSWORD_GROUPS = "abcd efgh ijkl mnop";

// Takes the place of real dialogs once set_dialogs() has its address, so no test blocks on a modal
// window. A test queues answers before the click that opens a prompt, then reads told and asked to
// see what the window said and which prompts it opened.
class ScriptedDialogs : public Dialogs {
 public:
  // The error flag is kept beside the text because a save reports both success and refusal through
  // tell(); the wording alone would not show which of the two the window meant.
  struct Told {
    QString message;
    bool error;
  };
  // In the order they were told. Tests clear it just before a save, so told[0] is the first
  // message of that save and not one left from filling the fields.
  std::vector<Told> told;
  std::vector<QString> asked;  // prompt titles, in order
  // Used from the front, one for each prompt. An empty string is an answer, a user emptying the
  // field, while nullopt is a cancel. An answer no prompt took stays queued for the next one in
  // the same test.
  std::deque<std::optional<QString>> answers;

  void tell(const QString& message, bool error) override { told.push_back({message, error}); }
  // The title is noted before the queue is looked at, so a prompt that ends up cancelled is
  // counted too. save_stops_at_the_first_missing_value() needs this: it queues nothing for the
  // prompt that the save opens.
  std::optional<QString> ask(const QString& title, const QString&, bool, const QString&) override {
    asked.push_back(title);
    if (answers.empty()) return std::nullopt;
    std::optional<QString> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace

// Qt Test runs init() before and cleanup() after each private slot that is a test. In between, a
// test may write settings and secrets, opens a window, fills its fields, clicks save, waits for
// save_done(), and then compares three things: the messages in dialogs_, the files under root(),
// and the state of the window. Opening a second window on the same folder checks loading.
class SetupTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void provider_change_rewords_and_places_fields();
  void gmail_warnings_follow_the_values();
  void save_stops_at_the_first_missing_value();
  void gmail_app_password_with_spaces_saves_and_heals_smtp();
  void auto_seal_off_keeps_the_stored_smtp_secret();
  void other_imap_host_with_port_round_trips();
  void folder_privacy_label_saves_the_hold_folder();
  void prefills_from_the_environment();
  void loading_heals_a_stored_gmail_smtp_secret();
  void saving_twice_starts_one_watch();
  void login_start_failure_keeps_the_save_and_still_watches();
  void every_way_to_other_imap_saves_only_its_own_server();
  void other_imap_offers_and_keeps_the_smtp_host();
  void a_failed_login_writes_nothing_and_says_which();

 private:
  // The settings and state paths below hang off this folder and match the XDG variables that
  // init() sets. Change them together, or the tests will look where the window does not write.
  fs::path root() const { return fs::path(home_->path().toStdString()); }
  fs::path settings_path() const { return root() / "config" / "orvane" / "agent.json"; }
  fs::path state_dir() const { return root() / "state" / "orvane"; }
  // Read from disk on every call, so it shows what the last save wrote. Copy the result when
  // several values should come from the same save.
  util::Json settings() const { return util::parse_json(util::read_file(settings_path())); }
  // Reads the store directly, not the fields of the window. An empty result means that no secret
  // of that name is stored, which the tests of a refused save rely on.
  std::optional<std::string> secret(const char* name) const {
    return orvane::agent::get_secret(name, state_dir());
  }
  // Settings, secrets and variables the window should load have to be in place before this call;
  // the loading tests read the fields right after it.
  std::unique_ptr<OrvaneDesktop> open_window();
  // A Gmail setup that passes every check of the save.
  static void fill_gmail(MailboxSetup& setup);
  // Leaves the SMTP host alone: setting the IMAP host makes the setup offer one, for example
  // smtp.company.test for imap.company.test.
  static void fill_other_imap(MailboxSetup& setup, const QString& host);
  static void choose(QComboBox* picker, const QString& label);
  void write_settings(const std::string& body);

  std::unique_ptr<QTemporaryDir> home_;
  // A plain member, so its address stays the same for the whole run; init() hands that address to
  // set_dialogs() again for every test.
  ScriptedDialogs dialogs_;
  std::unique_ptr<orvane::agent::EnvGuard> env_;
  std::unique_ptr<desk_test::LoginStub> logins_;
};

void SetupTest::init() {
  // A new folder for each test, so no settings, secrets or log of the test before can be loaded by
  // the next window.
  home_ = std::make_unique<QTemporaryDir>();
  QVERIFY(home_->isValid());
  const std::string path = home_->path().toStdString();
  // An entry without a value is a variable that must not reach the test from the shell it was
  // started in. The mailbox address, app password and token, for instance, would fill the fields
  // of a new window, as prefills_from_the_environment() shows, and tests that expect a missing
  // value would then fail.
  const std::pair<const char*, std::optional<std::string>> env[] = {
      {"HOME", path},
      {"XDG_CONFIG_HOME", path + "/config"},
      {"XDG_STATE_HOME", path + "/state"},
      {"XDG_DATA_HOME", path + "/data"},
      // Secrets in files of the test's own state folder, never the desktop's keyring.
      {"ORVANE_SECRET_BACKEND", "file"},
      // A trust store that loads nothing: a watch pass started by a save fails before any login
      // could leave this machine.
      {"ORVANE_CA_BUNDLE", path + "/no-such-ca.pem"},
      {"ORVANE_API_TOKEN", std::nullopt},
      {"ORVANE_IMAP_PASSWORD", std::nullopt},
      {"ORVANE_SMTP_PASSWORD", std::nullopt},
      {"ORVANE_GMAIL_ADDRESS", std::nullopt},
      {"ORVANE_GMAIL_APP_PASSWORD", std::nullopt},
      {"ORVANE_ACCOUNT_URL", std::nullopt},
      // The other hosted services at a closed loopback port: nothing waits on DNS or the internet.
      {"ORVANE_SEAL_URL", "http://127.0.0.1:9"},
      {"ORVANE_DOWNLOAD_URL", "http://127.0.0.1:9"},
      {"ORVANE_FEEDBACK_URL", "http://127.0.0.1:9"},
      {"ORVANE_VERIFY_URL", "http://127.0.0.1:9"},
  };
  // Kept in a member and not a local, because a test may set more variables through the same guard
  // before it opens its window.
  env_ = std::make_unique<orvane::agent::EnvGuard>();
  for (const auto& [name, value] : env) env_->set(name, value);
  // Assigning a fresh object empties told, asked and answers in place. The object itself is not
  // replaced, so the pointer given out on the next line stays good.
  dialogs_ = ScriptedDialogs();
  set_dialogs(&dialogs_);
  // A new stub has seen no login yet. every_way_to_other_imap_saves_only_its_own_server() counts
  // on that when it expects exactly one tried login in each row.
  logins_ = std::make_unique<desk_test::LoginStub>();
}

// The order matters. Work on other threads has to end first, since it may still use the login
// stub, the environment and the folder that the later lines take away.
void SetupTest::cleanup() {
  // A timeout marks the test as failed, but QVERIFY2 returns only from settle_background_work()
  // itself, so the steps below still run.
  settle_background_work();
  logins_.reset();
  set_dialogs(nullptr);
  // Objects given to deleteLater() are normally deleted by a running event loop, and none runs
  // here. Sending these events now deletes them while the environment and the folder of the test
  // still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  env_.reset();
  // Last, because destroying the QTemporaryDir deletes the folder with the settings, secrets and
  // log in it.
  home_.reset();
}

// The caller owns the window. Tests that reopen it call reset() first: assigning straight away
// would build the second window while the first is still alive.
std::unique_ptr<OrvaneDesktop> SetupTest::open_window() {
  auto window = std::make_unique<OrvaneDesktop>();
  // Start at login stays out of the way unless a case asks for it.
  window->set_login_choice(false);
  window->show();
  return window;
}

// The provider comes first, because a change of provider drops the password typed for the one
// before. A password set earlier could be lost that way.
void SetupTest::fill_gmail(MailboxSetup& setup) {
  choose(setup.provider_picker(), "Gmail");
  setup.user()->set("ap@company.test");
  setup.password()->set(APP_PASSWORD);
  setup.token()->set("tok-123");
}

// Provider first for the same reason as in fill_gmail(). The host comes after it, since choosing
// "Other IMAP" can clear what an earlier provider left behind. A port may follow the host, as in
// "imap.company.test:1993".
void SetupTest::fill_other_imap(MailboxSetup& setup, const QString& host) {
  choose(setup.provider_picker(), "Other IMAP");
  setup.user()->set("ap@company.test");
  setup.password()->set("pw");
  setup.token()->set("tok");
  setup.host()->set(host);
}

void SetupTest::choose(QComboBox* picker, const QString& label) {
  // As a user picks an entry: the activation signal runs the picker's step.
  const int index = picker->findText(label);
  // findText() gives -1 for a label the picker does not have. QVERIFY2 then fails the test but
  // returns only from this helper, so the caller carries on with the provider chosen before; look
  // at this message first when several checks fail together.
  QVERIFY2(index >= 0, qPrintable(label));
  // Set before the signal, so that a handler that reads the picker sees the new entry. QComboBox
  // sends textActivated only for a choice made by the user, not for setCurrentIndex(), hence the
  // explicit emit.
  picker->setCurrentIndex(index);
  emit picker->textActivated(label);
}

// Creates the config folder as well, because the HOME of a test starts empty. Call it before
// open_window(), or the window will have loaded without these settings.
void SetupTest::write_settings(const std::string& body) {
  fs::create_directories(settings_path().parent_path());
  util::write_file_atomic(settings_path(), body);
}

// Walks one window through Gmail, Microsoft, Other IMAP and iCloud, so each check also shows that
// the wording and hosts of the provider before were replaced. The first block is the state of a
// first run, with nothing stored.
void SetupTest::provider_change_rewords_and_places_fields() {
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  QCOMPARE(setup.provider_picker()->currentText(), QString("Gmail"));
  QCOMPARE(setup.watch_mode_picker()->currentText(), QString("Hosted"));
  QCOMPARE(setup.password()->label(), QString("Google app password"));
  QCOMPARE(setup.password()->caption()->text(), QString("Google app password"));
  QCOMPARE(setup.smtp_password()->label(), QString("SMTP (same Google app password)"));
  QCOMPARE(setup.smtp_host()->get(), QString("smtp.gmail.com"));
  QCOMPARE(setup.token()->prompt(), QString("Paste the sender token from account.orvane.example."));
  // isHidden() looks at the widget's own state and not at its parents, so these checks hold
  // wherever the setup is placed in the window.
  QVERIFY(setup.host_frame()->isHidden());
  // Auto-seal starts on: the SMTP group is shown below the Settings buttons.
  QVERIFY(!setup.seal_frame()->isHidden());

  choose(setup.provider_picker(), "Microsoft 365 / Outlook");
  QCOMPARE(setup.smtp_host()->get(), QString("smtp.office365.com"));
  QCOMPARE(setup.password()->label(), QString("Password"));
  QCOMPARE(setup.password()->caption()->text(), QString("Password"));
  QCOMPARE(setup.password()->prompt(), QString("Enter the mailbox app password for Orvane."));
  QCOMPARE(setup.smtp_password()->label(), QString("SMTP password"));
  QCOMPARE(setup.smtp_password()->caption()->text(), QString("Password"));

  // "Other IMAP" drops Microsoft's SMTP host (no IMAP host yet, so none is offered) and shows
  // the Host field right above the save button.
  choose(setup.provider_picker(), "Other IMAP");
  QCOMPARE(setup.smtp_host()->get(), QString());
  QVERIFY(setup.smtp_offer()->text().contains("not set"));
  QVERIFY(!setup.host_frame()->isHidden());
  // The cast gives null if the parent's layout is not a box layout; the check after it stops the
  // test before indexOf() is called on nothing.
  auto* column = qobject_cast<QBoxLayout*>(setup.save_button().holder->parentWidget()->layout());
  QVERIFY(column != nullptr);
  int host_at = column->indexOf(setup.host_frame());
  int save_at = column->indexOf(setup.save_button().holder);
  // indexOf() gives -1 for a widget that is not in this column, so both positions are checked
  // before the loop relies on them.
  QVERIFY(host_at >= 0 && save_at > host_at);
  // A layout item that is a spacer has no widget. Spacing between the Host field and the save
  // button is therefore allowed, but another widget there fails the test.
  for (int i = host_at + 1; i < save_at; ++i) QVERIFY(column->itemAt(i)->widget() == nullptr);
  choose(setup.provider_picker(), "iCloud");
  QVERIFY(setup.host_frame()->isHidden());
  QCOMPARE(setup.smtp_host()->get(), QString("smtp.mail.me.com"));

  // The auto-seal box shows and hides the SMTP group.
  window->set_auto_seal(false);
  QVERIFY(setup.seal_frame()->isHidden());
  window->set_auto_seal(true);
  QVERIFY(!setup.seal_frame()->isHidden());
}

// The two warnings depend on five things: the provider, both passwords, the auto-seal box, and the
// fallback from an empty SMTP password to the mailbox password. The steps change one or two of
// them at a time and build on each other, so their order cannot be changed freely.
void SetupTest::gmail_warnings_follow_the_values() {
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  // Nothing is typed yet: an empty password is not warned about here, only reported by a save.
  QVERIFY(setup.gmail_warn()->isHidden());
  QVERIFY(setup.smtp_warn()->isHidden());

  setup.password()->set("abcdefghijklmno");  // 15
  QVERIFY(!setup.gmail_warn()->isHidden());
  QCOMPARE(setup.gmail_warn()->text(),
           QString("Gmail needs a 16-character app password, not the login password."));
  // The SMTP login falls back to the mailbox value, which is just as wrong.
  QVERIFY(!setup.smtp_warn()->isHidden());
  QCOMPARE(setup.smtp_warn()->text(),
           QString("This is not a 16-character Google app password. Gmail will reject send."));

  // An SMTP password of its own ends the fallback, so the SMTP warning goes away while the mailbox
  // password is still one letter short and keeps its own.
  setup.smtp_password()->set(APP_PASSWORD);
  QVERIFY(setup.smtp_warn()->isHidden());
  QVERIFY(!setup.gmail_warn()->isHidden());
  // 19 characters with the spaces, 16 without: the warning goes, so the spaces are not counted.
  setup.password()->set(APP_PASSWORD_GROUPS);
  QVERIFY(setup.gmail_warn()->isHidden());

  // Without auto-seal the SMTP value does not matter; another provider warns about nothing.
  setup.smtp_password()->set("short");
  QVERIFY(!setup.smtp_warn()->isHidden());
  window->set_auto_seal(false);
  QVERIFY(setup.smtp_warn()->isHidden());
  window->set_auto_seal(true);
  choose(setup.provider_picker(), "iCloud");
  setup.password()->set("short");
  QVERIFY(setup.gmail_warn()->isHidden());
  QVERIFY(setup.smtp_warn()->isHidden());
  // The privacy picker changes no field and keeps the password field shown.
  choose(setup.watch_mode_picker(), "This computer");
  QVERIFY(!setup.password()->isHidden());
  QCOMPARE(setup.password()->get(), QString("short"));
}

// Shows the order of the checks. The first row lacks the address, the password and the token, yet
// only the address is named. The following rows fill in what the earlier ones lacked, so each
// reaches a later check. Exactly one message for each row means that the save stopped there.
void SetupTest::save_stops_at_the_first_missing_value() {
  struct Case {
    const char* name;
    const char* provider;
    const char* user;
    const char* password;
    const char* token;
    const char* host;
    // Needed because a host such as imap.company.test brings its own SMTP offer. Without emptying
    // that offer, the check for a missing SMTP host could not be reached.
    bool clear_smtp_host;
    QString message;
    const char* prompt;  // the field opened after the message; empty: none
  };
  // Two rows work with numbers. "abcd efgh ijkl mno" is 18 characters long but has 4 + 4 + 4 + 3 =
  // 15 letters, so it is refused. Port 99999 is above 65535, the highest TCP port, so the host
  // with it is refused although its name is fine.
  const Case cases[] = {
      {"no email", "Gmail", "", "", "", "", false, "Click Email and enter your address.", "Email"},
      {"gmail no password", "Gmail", "ap@company.test", "", "", "", false,
       "Click Google app password and paste the 16-character app password.", "Google app password"},
      {"other no password", "Microsoft 365 / Outlook", "ap@company.test", "", "", "", false,
       "Click Password and enter the mailbox app password.", "Password"},
      {"gmail 15 characters", "Gmail", "ap@company.test", "abcd efgh ijkl mno", "tok", "", false,
       QString("Gmail needs a 16-character app password from Google Account \u2192 Security \u2192 "
               "App passwords. "
               "The normal Gmail login password will not send."),
       "Google app password"},
      {"no token", "Gmail", "ap@company.test", APP_PASSWORD, "", "", false,
       "Click Orvane Token and paste a sender token from account.orvane.example.", "Orvane Token"},
      {"no smtp host", "Other IMAP", "ap@company.test", "pw", "tok", "imap.company.test", true,
       "Click SMTP host and enter the outgoing (SMTP) server of this mailbox, the one your mail "
       "provider names for sending.",
       "SMTP host"},
      {"other imap without host", "Other IMAP", "ap@company.test", "pw", "tok", "", false,
       "IMAP host is required for a custom mailbox.", ""},
      {"address without @", "Gmail", "accounts", APP_PASSWORD, "tok", "", false,
       "Enter the full mailbox address, like accounts-payable@yourcompany.example.", ""},
      {"bad port", "Other IMAP", "ap@company.test", "pw", "tok", "imap.company.test:99999", false,
       "The IMAP port after \":\" must be a number from 1 to 65535.", ""},
  };
  // Every row gets a new window but all share one HOME. That works only because no row writes
  // anything; if one did, the next window would load it, and the checks at the end of the loop
  // body would fail.
  for (const Case& c : cases) {
    auto window = open_window();
    MailboxSetup& setup = window->setup();
    choose(setup.provider_picker(), c.provider);
    setup.user()->set(c.user);
    setup.password()->set(c.password);
    setup.token()->set(c.token);
    setup.host()->set(c.host);
    if (c.clear_smtp_host) {
      // The user empties the offered host in its prompt.
      dialogs_.answers.push_back(QString());
      // The click opens the prompt, which takes the empty string queued above. It has to come
      // after the IMAP host is set, since that is what fills in the offer.
      setup.smtp_host()->widget()->click();
      QCOMPARE(setup.smtp_host()->get(), QString());
    }
    // Clears what filling the fields caused, including the SMTP host prompt just above, so that
    // only the save is judged.
    dialogs_.told.clear();
    dialogs_.asked.clear();

    setup.save_button().twin->click();
    QVERIFY(desk_test::save_done(*window));
    // Checked before told[0] is read: on failure QVERIFY2 returns, so an empty list is never
    // indexed.
    QVERIFY2(dialogs_.told.size() == 1, c.name);
    QCOMPARE(dialogs_.told[0].message, c.message);
    QVERIFY2(dialogs_.told[0].error, c.name);
    if (QString(c.prompt).isEmpty()) {
      QVERIFY2(dialogs_.asked.empty(), c.name);
    } else {
      // The whole list is compared, so a second prompt fails the test as well. No answer is
      // queued, which cancels the prompt and leaves the value missing.
      QCOMPARE(dialogs_.asked, std::vector<QString>{QString(c.prompt)});
    }
    // Stopped before anything was written or started.
    QVERIFY2(!fs::exists(settings_path()), c.name);
    QVERIFY2(!secret("imap.password"), c.name);
    QVERIFY2(!window->watch_started(), c.name);
    if (QString(c.name) == "gmail 15 characters") QVERIFY(!setup.gmail_warn()->isHidden());
  }
}

// Two repairs in one save: the spaces of a pasted app password are dropped, and an SMTP password
// that cannot be an app password is replaced by the mailbox password.
void SetupTest::gmail_app_password_with_spaces_saves_and_heals_smtp() {
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  setup.user()->set("ap@company.test");
  setup.token()->set("tok-123");
  // 14 characters, 12 without the spaces, so it cannot be a 16-character app password and the save
  // should replace it.
  setup.smtp_password()->set("my gmail login");
  // Pasted from Google's page in its four groups.
  dialogs_.answers.push_back(QString(APP_PASSWORD_GROUPS));
  setup.password()->widget()->click();
  // The spaces are gone as soon as the prompt is answered, before any save.
  QCOMPARE(setup.password()->get(), QString(APP_PASSWORD));
  dialogs_.told.clear();

  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QCOMPARE(dialogs_.told.size(), size_t(1));
  QVERIFY(!dialogs_.told[0].error);
  // The port belongs to the whole machine and not to the HOME of this test, so whether auto-seal
  // could take it is asked of the window and both outcomes are accepted. The checks after this
  // branch hold either way.
  if (window->submit_running()) {
    QCOMPARE(dialogs_.told[0].message, QString("Saved. Auto-seal is listening on 127.0.0.1:2525. "
                                               "Apple Mail: add Other Mail Account, not Google. "
                                               "A Google-type account cannot send via 127.0.0.1."));
  } else {
    // Another program holds the port on this machine: the save says so instead of "listening".
    QVERIFY2(dialogs_.told[0].message.startsWith(
                 "Saved, but auto-seal is not listening on 127.0.0.1:2525."),
             qPrintable(dialogs_.told[0].message));
  }
  // The field is corrected along with the store, so the window shows the password that was saved.
  QCOMPARE(setup.smtp_password()->get(), QString(APP_PASSWORD));
  QCOMPARE(secret("imap.password"), std::optional<std::string>(APP_PASSWORD));
  QCOMPARE(secret("smtp.password"), std::optional<std::string>(APP_PASSWORD));
  QCOMPARE(secret("api.token"), std::optional<std::string>("tok-123"));
  const util::Json saved = settings();
  QCOMPARE(saved["imap"]["host"], util::Json("imap.gmail.com"));
  QCOMPARE(saved["imap"]["user"], util::Json("ap@company.test"));
  QCOMPARE(saved["outbound"]["smtp_host"], util::Json("smtp.gmail.com"));
  QCOMPARE(saved["outbound"]["smtp_user"], util::Json("ap@company.test"));
  QCOMPARE(saved["desktop_notifications"], util::Json(true));
  QCOMPARE(saved["privacy_mode"], util::Json("hosted"));
  // The key has to be absent. An empty list would fail this check too.
  QVERIFY(!saved.contains("expected_senders"));
  QVERIFY(!saved.contains("share_false_alarms"));  // no consent unless the user gives it
  QVERIFY(window->watch_started());
  QCOMPARE(
      window->status_meta()->text(),
      QString("Company inbox: ap@company.test. Expected to seal: none named. No check has worked "
              "yet."));
}

// Turning auto-seal off removes the outbound settings but must not delete a secret stored earlier.
// The second half opens the saved setup again and saves once more.
void SetupTest::auto_seal_off_keeps_the_stored_smtp_secret() {
  fs::create_directories(state_dir());
  orvane::agent::put_secret("smtp.password", "earlier smtp", state_dir());
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  fill_gmail(setup);
  setup.expected()->set("Billing@Vendor.test, @supplier.test");
  window->set_auto_seal(false);
  window->set_suppress_popups(true);
  window->set_share_false_alarms(true);
  dialogs_.told.clear();
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QCOMPARE(dialogs_.told.size(), size_t(1));
  QCOMPARE(dialogs_.told[0].message,
           QString("Saved. Orvane now watches this company inbox. Auto-seal is off."));
  const util::Json saved = settings();
  QVERIFY(!saved.contains("outbound"));
  // The box and the setting have opposite senses: suppressing popups is stored as notifications
  // off.
  QCOMPARE(saved["desktop_notifications"], util::Json(false));
  QCOMPARE(saved["share_false_alarms"], util::Json(true));
  QCOMPARE(saved["expected_senders"], util::Json({"billing@vendor.test", "@supplier.test"}));
  QCOMPARE(secret("smtp.password"), std::optional<std::string>("earlier smtp"));
  QVERIFY(!window->submit_running());

  // Opened again, the stored setup shows auto-seal off, so saving again keeps it off.
  window.reset();
  window = open_window();
  // With settings stored but no outbound part, auto-seal loads as off. On a first run, with no
  // settings at all, it starts on, so the two cases must be told apart.
  QVERIFY(!window->auto_seal());
  QVERIFY(window->setup().seal_frame()->isHidden());
  QVERIFY(window->suppress_popups());
  QVERIFY(window->share_false_alarms());
  QCOMPARE(window->setup().expected()->get(), QString("billing@vendor.test, @supplier.test"));

  // Consent taken back: the next save drops it from the settings.
  window->set_share_false_alarms(false);
  // No field is filled again here, so this save also has to pass every check with the values
  // loaded from the settings and the store.
  window->setup().save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QVERIFY(!settings().contains("share_false_alarms"));
}

// One field holds host and port, the settings hold them apart. "imap.company.test:1993" is saved
// as the host "imap.company.test" and the number 1993, and loading joins them again.
void SetupTest::other_imap_host_with_port_round_trips() {
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  fill_other_imap(setup, "imap.company.test:1993");
  setup.smtp_host()->set("smtp.company.test");
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QCOMPARE(dialogs_.told.size(), size_t(1));
  QVERIFY(!dialogs_.told[0].error);
  const util::Json saved = settings();
  QCOMPARE(saved["imap"]["host"], util::Json("imap.company.test"));
  // Compared as a JSON number; a port saved as the text "1993" would fail.
  QCOMPARE(saved["imap"]["port"], util::Json(1993));
  QCOMPARE(saved["outbound"]["smtp_host"], util::Json("smtp.company.test"));

  window.reset();
  window = open_window();
  MailboxSetup& again = window->setup();
  QCOMPARE(again.provider_picker()->currentText(), QString("Other IMAP"));
  QVERIFY(!again.host_frame()->isHidden());
  QCOMPARE(again.host()->get(), QString("imap.company.test:1993"));
  QCOMPARE(again.smtp_host()->get(), QString("smtp.company.test"));
  QCOMPARE(again.password()->get(), QString("pw"));
  QCOMPARE(again.token()->get(), QString("tok"));
  QCOMPARE(again.password()->label(), QString("Password"));

  // Switching to a preset saves the preset's host, not the hidden field's leftover.
  choose(again.provider_picker(), "iCloud");
  // The change of provider drops the password given for the one before.
  QCOMPARE(again.password()->get(), QString());
  // Without a new password the save would stop at the password check, because the change to iCloud
  // has just emptied the field.
  again.password()->set("pw");
  again.user()->set("ap@icloud.test");
  again.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QCOMPARE(settings()["imap"]["host"], util::Json("imap.mail.me.com"));
  // The port has to change with the host. If 1993 stayed, the new server would be saved with the
  // port of the old one.
  QCOMPARE(settings()["imap"]["port"], util::Json(993));
}

// The picker shows a label while the settings store a value: "Folder on this computer" stands for
// "hold-folder". Saving turns the label into the value, and loading has to find the label again.
void SetupTest::folder_privacy_label_saves_the_hold_folder() {
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  fill_gmail(setup);
  choose(setup.watch_mode_picker(), "Folder on this computer");
  QCOMPARE(setup.watch_mode_value(), QString("hold-folder"));
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QCOMPARE(settings()["privacy_mode"], util::Json("hold-folder"));
  // The user names no folder here; the save fills in "hold" inside the state folder.
  QCOMPARE(settings()["hold_folder"], util::Json((state_dir() / "hold").string()));
  window.reset();
  window = open_window();
  QCOMPARE(window->setup().watch_mode_picker()->currentText(), QString("Folder on this computer"));
}

void SetupTest::prefills_from_the_environment() {
  // Set through env_ and before open_window(), which is when the fields are filled. The extra
  // spaces at both ends have to be trimmed, and in the app password the inner ones too: 21
  // characters become 16.
  env_->set("ORVANE_GMAIL_ADDRESS", "  ap@company.test ");
  env_->set("ORVANE_GMAIL_APP_PASSWORD", " abcd efgh ijkl mnop ");
  env_->set("ORVANE_API_TOKEN", " tok-env ");
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  QCOMPARE(setup.user()->get(), QString("ap@company.test"));
  QCOMPARE(setup.password()->get(), QString(APP_PASSWORD));
  QCOMPARE(setup.token()->get(), QString("tok-env"));
  QVERIFY(setup.gmail_warn()->isHidden());
  QVERIFY(window->auto_seal());
}

// The repair of a bad SMTP password also has to happen on loading, for a setup stored with one. No
// save is clicked in this test, so any change in the store comes from opening the window.
void SetupTest::loading_heals_a_stored_gmail_smtp_secret() {
  write_settings("{\"state_dir\": \"" + state_dir().string() +
                 "\", \"imap\": {\"host\": \"imap.gmail.com\", \"user\": \"ap@company.test\", "
                 "\"password_env\": "
                 "\"ORVANE_IMAP_PASSWORD\"}, \"outbound\": {\"enabled\": true, \"listen_port\": 0, "
                 "\"smtp_host\": "
                 "\"smtp.gmail.com\", \"smtp_user\": \"ap@company.test\"}}\n");
  fs::create_directories(state_dir());
  orvane::agent::put_secret("imap.password", APP_PASSWORD, state_dir());
  orvane::agent::put_secret("smtp.password", "my gmail login", state_dir());
  orvane::agent::put_secret("api.token", "tok-stored", state_dir());
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  QCOMPARE(setup.provider_picker()->currentText(), QString("Gmail"));
  QCOMPARE(setup.user()->get(), QString("ap@company.test"));
  QCOMPARE(setup.password()->get(), QString(APP_PASSWORD));
  QCOMPARE(setup.token()->get(), QString("tok-stored"));
  QVERIFY(window->auto_seal());
  QCOMPARE(setup.smtp_host()->get(), QString("smtp.gmail.com"));
  // Opening the window rewrote the SMTP secret that Gmail would have refused.
  QCOMPARE(setup.smtp_password()->get(), QString(APP_PASSWORD));
  QCOMPARE(secret("smtp.password"), std::optional<std::string>(APP_PASSWORD));
  // Secrets go from the store to the code that needs them, never into the environment.
  QVERIFY(!util::get_env("ORVANE_SMTP_PASSWORD").has_value());
  QVERIFY(setup.smtp_warn()->isHidden());
}

// A second save must not start a second watch. There is nothing to count threads with, so the test
// counts failed passes in the log, where each watch leaves one soon after it starts.
void SetupTest::saving_twice_starts_one_watch() {
  // Counts "watch-failed" in the log. A log that does not exist yet gives 0, and each search
  // starts one character past the last match, so no entry is counted twice.
  const auto passes = [this] {
    const std::string log = util::read_file_if_exists(state_dir() / "desktop.log").value_or("");
    int count = 0;
    for (size_t at = log.find("watch-failed"); at != std::string::npos;
         at = log.find("watch-failed", at + 1))
      ++count;
    return count;
  };
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  // A closed port on this machine, so a pass fails quickly without the network. With auto-seal off
  // just below, no SMTP host is needed for the save.
  fill_other_imap(setup, "127.0.0.1:9");
  window->set_auto_seal(false);
  QVERIFY(!window->watch_started());
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QVERIFY(window->watch_started());
  // The first pass fails (no trust store, closed port) and says so in the status line.
  QTRY_VERIFY_WITH_TIMEOUT(window->last_status() != QString("Name a company inbox to start."),
                           20000);
  // The base for the comparison at the end: one watch, one failed pass so far.
  QCOMPARE(passes(), 1);
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  // Both saves were answered, so the second really ran and the unchanged count below is not due to
  // a save that never happened.
  QCOMPARE(dialogs_.told.size(), size_t(2));
  // A second watch thread would run its first pass at once; the one thread waits a minute.
  QTest::qWait(1500);
  QCOMPARE(passes(), 1);
}

// Start at login is an extra to the save. If it fails, the settings, the secrets and the watch
// must stand, and the user must hear of the failure in a second message. Both rounds use one HOME,
// so the second window opens on the setup saved by the first.
void SetupTest::login_start_failure_keeps_the_save_and_still_watches() {
  // Start at login fails both ways a machine can refuse it: the unit's folder cannot be made,
  // and (as in many containers) there is no systemctl at all.
  for (const bool no_systemctl : {false, true}) {
    auto window = open_window();
    MailboxSetup& setup = window->setup();
    fill_gmail(setup);
    window->set_auto_seal(false);
    window->set_login_choice(true);
    if (no_systemctl) {
      // Throws in place of running a command, as a machine without the program would, whatever is
      // installed where the test runs.
      set_command_runner([](const std::vector<std::string>& argv) {
        throw util::ProcessError("cannot start " + argv.front() + ": No such file or directory");
      });
    } else {
      fs::create_directories(root() / "config");
      // A plain file where a folder is needed: no folder can be created beneath it, even by a user
      // with every right, which a permission change could not ensure.
      util::write_file_atomic(root() / "config" / "systemd", "not a folder");
    }
    dialogs_.told.clear();
    setup.save_button().twin->click();
    QVERIFY(desk_test::save_done(*window));
    // Put back before the results are checked, because a failing check returns from the function
    // and would leave the throwing runner to later tests. This one only records the commands and
    // runs none.
    set_command_runner(
        [](const std::vector<std::string>& argv) { desk_test::system_commands().push_back(argv); });
    // Without this the second round would meet the blocked folder again and not the missing
    // systemctl. remove_all() does nothing when the path does not exist, so it may run in both
    // rounds.
    fs::remove_all(root() / "config" / "systemd");
    // The save stands and the watch runs; the login start's failure is told on its own.
    QCOMPARE(dialogs_.told.size(), size_t(2));
    // The order counts: the save is reported first and as a success, the login start after it as
    // an error.
    QCOMPARE(dialogs_.told[0].message,
             QString("Saved. Orvane now watches this company inbox. Auto-seal is off."));
    QVERIFY(!dialogs_.told[0].error);
    QVERIFY(dialogs_.told[1].error);
    QVERIFY2(dialogs_.told[1].message.startsWith(LOGIN_START_FAILED),
             qPrintable(dialogs_.told[1].message));
    QVERIFY(fs::exists(settings_path()));
    QCOMPARE(secret("imap.password"), std::optional<std::string>(APP_PASSWORD));
    QVERIFY(window->watch_started());
    QVERIFY(util::read_file(state_dir() / "desktop.log").find("autostart-failed") !=
            std::string::npos);
  }
}

namespace {

// Differs from the password typed later in the test, so an old secret left in a field, a login or
// the store shows up in the comparisons.
constexpr const char* OLD_IMAP_SECRET = "old-mailbox-secret";
constexpr const char* OLD_SMTP_SECRET = "oldsmtpsecret123";  // 16: Gmail keeps it as its own

// A preset without an SMTP host is skipped; otherwise an empty host would match it and count as a
// preset's.
bool is_preset_smtp_host(const std::string& host) {
  for (const orvane::agent::ProviderPreset& preset : orvane::agent::PROVIDER_PRESETS) {
    if (!preset.smtp_host.empty() && host == preset.smtp_host) return true;
  }
  return false;
}

}  // namespace

// Guards against a password or server of one provider being used with another. Each row builds its
// start, walks one path of provider changes to "Other IMAP", checks that nothing was carried over,
// sees a save refused for lack of a password, then saves with new values and checks what was tried
// and stored.
void SetupTest::every_way_to_other_imap_saves_only_its_own_server() {
  // From each start (a first run, or a mailbox saved with each provider and its SMTP secret),
  // straight to "Other IMAP" or through every other provider first.
  const std::vector<QString> presets = {"Microsoft 365 / Outlook", "Gmail", "iCloud"};
  // An empty entry is the first run, with no settings or secrets written.
  std::vector<std::optional<QString>> starts = {std::nullopt};
  for (const QString& preset : presets) starts.push_back(preset);
  int rows = 0;
  for (const std::optional<QString>& start : starts) {
    // Holds one path with no steps, the direct change to "Other IMAP". It is not an empty list;
    // the row count at the end would come out lower if it were.
    std::vector<std::vector<QString>> paths = {{}};
    for (const QString& step : presets) {
      // The provider a row starts with is left out as a step, since it is already chosen. A first
      // run has no saved provider, so all three are used.
      if (!start || step != *start) paths.push_back({step});
    }
    std::vector<QString> all_others;
    for (const QString& step : presets) {
      if (!start || step != *start) all_others.push_back(step);
    }
    paths.push_back(all_others);
    for (const std::vector<QString>& path : paths) {
      // Qt calls these two only around the whole test function, but every row needs an empty HOME
      // and a new login stub. cleanup() comes first because init() has already run once, before
      // the first row; the last row is cleaned up by Qt. The window of the row before is gone by
      // now, as it was local to the loop body.
      cleanup();
      init();
      QString name = (start ? *start : QString("first run")) + " ->";
      for (const QString& step : path) name += " " + step + " ->";
      name += " Other IMAP";
      if (start) {
        const orvane::agent::ProviderPreset* preset = nullptr;
        for (const auto& candidate : orvane::agent::PROVIDER_PRESETS) {
          if (QString::fromUtf8(candidate.label.data(), candidate.label.size()) == *start)
            preset = &candidate;
        }
        // Stops here if a label written in this test matches no preset; the lines below would
        // otherwise read through a null pointer.
        QVERIFY(preset != nullptr);
        write_settings(
            "{\"state_dir\": \"" + state_dir().string() + "\", \"imap\": {\"host\": \"" +
            std::string(preset->host) +
            "\", \"user\": \"ap@company.test\", \"password_env\": \"ORVANE_IMAP_PASSWORD\"}, "
            "\"outbound\": {\"enabled\": true, "
            "\"smtp_host\": \"" +
            std::string(preset->smtp_host) + "\", \"smtp_user\": \"ap@company.test\"}}");
        orvane::agent::put_secret("imap.password", OLD_IMAP_SECRET, state_dir());
        orvane::agent::put_secret("smtp.password", OLD_SMTP_SECRET, state_dir());
      }
      auto window = open_window();
      MailboxSetup& setup = window->setup();
      // Confirms the starting point: an SMTP host shown now comes from a preset and was not typed
      // by the user, so it is one that the change to "Other IMAP" has to drop.
      QVERIFY2(setup.smtp_host()->get().isEmpty() ||
                   is_preset_smtp_host(setup.smtp_host()->get().toStdString()),
               qPrintable(name));
      for (const QString& step : path) choose(setup.provider_picker(), step);
      choose(setup.provider_picker(), OTHER_IMAP);
      // Nothing of the provider before is left: no password, no SMTP host, no IMAP host of a
      // preset.
      QVERIFY2(setup.password()->get().isEmpty(), qPrintable(name));
      QVERIFY2(setup.smtp_password()->get().isEmpty(), qPrintable(name));
      QVERIFY2(setup.smtp_host()->get().isEmpty(), qPrintable(name));
      QVERIFY2(setup.host()->get().isEmpty(), qPrintable(name));

      // Saving now asks for the mailbox password instead of sending the old one anywhere.
      setup.user()->set("ap@company.test");
      // Address and token are given and the password is not, so the save gets past the address
      // check and must stop at the password.
      setup.token()->set("tok");
      dialogs_.told.clear();
      setup.save_button().twin->click();
      QVERIFY(desk_test::save_done(*window));
      QVERIFY2(!dialogs_.told.empty() && dialogs_.told.back().error, qPrintable(name));
      QCOMPARE(dialogs_.told.back().message,
               QString("Click Password and enter the mailbox app password."));
      // The save was refused before any login was tried, so no password could have gone to a
      // server.
      QVERIFY2(logins_->tried().empty(), qPrintable(name));

      // The IMAP host offers its own outgoing server, shown beside it.
      setup.host()->set("imap.company.test");
      // Derived from the IMAP host by exchanging its first part: imap.company.test gives
      // smtp.company.test.
      QCOMPARE(setup.smtp_host()->get(), QString("smtp.company.test"));
      QVERIFY2(setup.smtp_offer()->text().contains("smtp.company.test"), qPrintable(name));
      // The SMTP password stays empty on purpose. The mailbox password has to stand in for it,
      // which the checks of the tried login and of both stored secrets confirm below.
      setup.password()->set("new-mailbox-pw");
      dialogs_.told.clear();
      setup.save_button().twin->click();
      QVERIFY(desk_test::save_done(*window));
      QVERIFY2(!dialogs_.told.empty() && !dialogs_.told.front().error,
               qPrintable(name + ": " + dialogs_.told.front().message));

      // The logins were tried against this mailbox's own servers with its own password only.
      const auto tried = logins_->tried();
      // One login attempt in the whole row: the refused save made none, the second made this one,
      // with the IMAP and SMTP parts together.
      QCOMPARE(tried.size(), size_t(1));
      // Both parts must be present before the lines below read through them.
      QVERIFY(tried[0].imap && tried[0].outbound);
      QCOMPARE(tried[0].imap->host, std::string("imap.company.test"));
      QCOMPARE(tried[0].outbound->smtp_host, std::string("smtp.company.test"));
      QCOMPARE(tried[0].outbound->stored_password, std::string("new-mailbox-pw"));
      const util::Json saved = settings();
      QCOMPARE(saved["imap"]["host"], util::Json("imap.company.test"));
      QCOMPARE(saved["outbound"]["smtp_host"], util::Json("smtp.company.test"));
      QCOMPARE(secret("imap.password"), std::optional<std::string>("new-mailbox-pw"));
      QCOMPARE(secret("smtp.password"), std::optional<std::string>("new-mailbox-pw"));
      // Reached only when every check of the row passed, since a failed one returns from the
      // function.
      ++rows;
    }
  }
  // A first run: straight, through each provider, through all three; a saved one: straight,
  // through each of the two others, through both.
  QCOMPARE(rows, 5 + 3 * 4);
}

// Follows the origin of the SMTP host through its three values: derived from the IMAP host, typed
// by the user, and stored. Only a derived one may be replaced when the IMAP host changes.
void SetupTest::other_imap_offers_and_keeps_the_smtp_host() {
  // A setup saved by an earlier version with another provider's SMTP host under "Other IMAP":
  // loading does not take it for the user's own, and a save cannot use it.
  write_settings("{\"state_dir\": \"" + state_dir().string() +
                 "\", \"imap\": {\"host\": \"mail.company.test\", \"user\": \"ap@company.test\", "
                 "\"password_env\": \"ORVANE_IMAP_PASSWORD\"}, "
                 "\"outbound\": {\"enabled\": true, \"smtp_host\": \"smtp.mail.me.com\", "
                 "\"smtp_user\": \"ap@company.test\"}}");
  orvane::agent::put_secret("imap.password", "pw", state_dir());
  auto window = open_window();
  MailboxSetup& setup = window->setup();
  QCOMPARE(setup.provider_picker()->currentText(), QString(OTHER_IMAP));
  // The stored smtp.mail.me.com belongs to the iCloud preset, so it is dropped and a host is
  // derived from mail.company.test. That name is offered unchanged, while one starting with
  // "imap." has this part exchanged for "smtp.".
  QCOMPARE(setup.smtp_host()->get(), QString("mail.company.test"));
  QCOMPARE(setup.smtp_host_origin(), SmtpHostOrigin::derived);

  // A host the user types is theirs: a later IMAP host does not replace it, and it is saved.
  dialogs_.answers.push_back(QString("smtp.relay.test:2587"));
  setup.smtp_host()->widget()->click();
  // The answer to the prompt marks the host as typed, which is what protects it from the new IMAP
  // host set next.
  QCOMPARE(setup.smtp_host_origin(), SmtpHostOrigin::typed);
  setup.host()->set("imap.company.test");
  QCOMPARE(setup.smtp_host()->get(), QString("smtp.relay.test:2587"));
  setup.token()->set("tok");
  setup.save_button().twin->click();
  QVERIFY(desk_test::save_done(*window));
  QVERIFY2(!dialogs_.told.empty() && !dialogs_.told.back().error,
           qPrintable(dialogs_.told.back().message));
  QCOMPARE(settings()["outbound"]["smtp_host"], util::Json("smtp.relay.test"));
  // The port typed after the colon is saved as a number of its own, as with the IMAP host.
  QCOMPARE(settings()["outbound"]["smtp_port"], util::Json(2587));

  // Reopened, the stored host and port are the user's own, shown as they were typed.
  window.reset();
  window = open_window();
  QCOMPARE(window->setup().smtp_host()->get(), QString("smtp.relay.test:2587"));
  // Not typed any more, but not derived either: a host loaded from the settings that no preset
  // owns counts as the user's.
  QCOMPARE(window->setup().smtp_host_origin(), SmtpHostOrigin::stored);
}

// The save tries the logins before it writes, so a refused one must leave no settings, no secret
// and no watch. The stub supplies the results, so no server is needed.
void SetupTest::a_failed_login_writes_nothing_and_says_which() {
  using orvane::agent::CheckLine;
  using orvane::agent::CheckState;
  // answer is what the stub returns for the mailbox and the SMTP login; said holds parts that must
  // all appear in the one message.
  struct Case {
    const char* name;
    LoginResults answer;
    QStringList said;
  };
  const CheckLine imap_refused{orvane::agent::CHECK_MAILBOX, CheckState::failed,
                               "imap.company.test:993 refused the login of ap@company.test",
                               "Enter the mailbox password again."};
  // A login that got no answer is not_run and not failed. The save has to stop for it too, because
  // it has not been shown to work.
  const CheckLine smtp_silent{orvane::agent::CHECK_SMTP, CheckState::not_run,
                              "no answer within 20 seconds", "Try again."};
  const Case cases[] = {
      {"imap refused",
       {imap_refused, desk_test::login_ok(orvane::agent::CHECK_SMTP)},
       {"The mailbox login (IMAP) did not work: imap.company.test:993 refused the login of "
        "ap@company.test. Enter the mailbox password again."}},
      {"smtp silent",
       {desk_test::login_ok(orvane::agent::CHECK_MAILBOX), smtp_silent},
       {"The outgoing login (SMTP, for auto-seal) did not work: no answer within 20 seconds."}},
      {"both", {imap_refused, smtp_silent}, {"(IMAP) did not work", "(SMTP, for auto-seal)"}},
  };
  // As in save_stops_at_the_first_missing_value(), the rows share one HOME, which works because
  // none of them writes anything.
  for (const Case& c : cases) {
    // Set before the save that uses it. It replaces the answer of the row before, since the stub
    // is the same for all rows.
    logins_->answer(c.answer);
    auto window = open_window();
    MailboxSetup& setup = window->setup();
    fill_other_imap(setup, "imap.company.test");
    dialogs_.told.clear();
    setup.save_button().twin->click();
    QVERIFY(desk_test::save_done(*window));
    // One message even when both logins fail; the row "both" then looks for the two names inside
    // it.
    QCOMPARE(dialogs_.told.size(), size_t(1));
    QVERIFY2(dialogs_.told[0].error, c.name);
    QVERIFY2(dialogs_.told[0].message.startsWith("Nothing was saved. "), c.name);
    for (const QString& part : c.said)
      QVERIFY2(dialogs_.told[0].message.contains(part), qPrintable(dialogs_.told[0].message));
    QVERIFY2(!fs::exists(settings_path()), c.name);
    QVERIFY2(!secret("imap.password") && !secret("smtp.password"), c.name);
    QVERIFY2(!window->watch_started(), c.name);
  }
}

ORVANE_QTEST_MAIN(SetupTest)
#include "setup_test.moc"
