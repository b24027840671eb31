// The window's secondary actions on the offscreen platform, each answering the scripted dialogs:
// update checks against a real orvane-standin, the outgoing-mail actions, the records vault
// offer and export, the last warning, the clipboard and diagnostics (with a stand-in opener on
// PATH, so no real file manager or mail program starts).
#include "desktop/app/actions/actions.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest/QtTest>

#include "agent/autoseal/submit.hpp"
#include "agent/diag/self_test.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/vault/records_vault.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "support/file_modes.hpp"
#include "support/free_port.hpp"
#include "support/standin_process.hpp"

using namespace orvane::desktop;
using namespace desk_test;
using orvane::agent::util::Json;

namespace {

// Staged export parts (".name.partial.p<pid>-...", and the export's own ".name.export.p<pid>-...")
// anywhere in the folder.
int leftovers(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial") != std::string::npos || name.find(".export.") != std::string::npos)
      ++count;
  }
  return count;
}

// The newest diagnostics report in the folder (their names sort by time).
fs::path newest_report(const fs::path& folder) {
  // Stays empty when the folder has no report. Comparing whole paths is enough to find the newest,
  // as the entries share the same folder and differ just in their names.
  fs::path newest;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("diagnostics-", 0) == 0 && (newest.empty() || entry.path() > newest))
      newest = entry.path();
  }
  return newest;
}

}  // namespace

class ActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { desk_ = std::make_unique<DeskWindow>(); }
  void cleanup() {
    desk_.reset();
    settle_background_work();
  }

  // The Check pane's Self-test against a real stand-in: all green is a plain box and no notice;
  // a service clock an hour off is an error box with the fix, the notice under the button names
  // the red line, and the result is kept for the diagnostics report.
  void self_test_button_against_the_standin() {
    orvane::agent::StandinProcess standin;
    const fs::path inbox = desk_->home.root() / "inbox";
    fs::create_directories(inbox);
    desk_->home.write_settings("\"folder\": {\"inbox\": \"" + inbox.string() +
                               "\", \"reports\": \"" + inbox.string() + "\"}");
    // write_settings names the closed address; this test's service is the stand-in.
    Json settings = Json::parse(orvane::agent::util::read_file(desk_->home.config_path()));
    // The window was already built when this file changes, so the test also depends on the
    // self-test reading the settings when it runs and not when the window opens.
    settings["base_url"] = standin.base_url();
    orvane::agent::util::write_file_atomic(desk_->home.config_path(), settings.dump());
    auto& dialogs = desk_->home.dialogs;
    QLabel* notice = desk_->window->self_test_notice();
    QVERIFY(notice != nullptr);

    // The click starts the check as a background job. Its result box is there to inspect only
    // after jobs_done().
    desk_->window->check_button(SELF_TEST)->twin->click();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.told.size(), size_t(1));
    QVERIFY2(!dialogs.told[0].error, qPrintable(dialogs.told[0].message));
    // Matches the start of the line only, as the measured difference varies from run to run.
    QVERIFY(dialogs.told[0].message.contains("[ OK ] Clock: within "));
    QVERIFY(dialogs.told[0].message.endsWith("All checks passed."));
    QVERIFY(notice->isHidden());

    Json state = standin.read_state();
    // A positive skew sets the service's clock ahead, so the computer appears to be behind: 3600
    // seconds is the "60 minutes behind" in the message.
    state["clock_skew_seconds"] = 3600;
    standin.write_state(state);
    desk_->window->check_button(SELF_TEST)->twin->click();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.told.size(), size_t(2));
    QVERIFY(dialogs.told[1].error);
    QVERIFY2(dialogs.told[1].message.contains(
                 "[FAIL] Clock: this computer's clock is 60 minutes behind the seal service\n"
                 "       Fix: Set the date and time to update automatically"),
             qPrintable(dialogs.told[1].message));
    QVERIFY(!notice->isHidden());
    QCOMPARE(notice->text(),
             QString("Self-test: Clock needs attention. Use Self-test for the fix."));
    // The failed result must also be on disk in the state folder, where the diagnostics report can
    // pick it up.
    QVERIFY(fs::is_regular_file(desk_->home.state_dir() / orvane::agent::SELF_TEST_NAME));

    // The quiet run says nothing in a box; it only brings the notice up to date.
    state["clock_skew_seconds"] = 0;
    standin.write_state(state);
    desk_->window->actions().quiet_self_test();
    QVERIFY(desk_->jobs_done());
    // Still two, both from the button. The quiet run took the notice away without opening a box.
    QCOMPARE(dialogs.told.size(), size_t(2));
    QVERIFY(notice->isHidden());
  }

  void update_check_against_the_standin() {
    orvane::agent::StandinOptions options;
    options.initial_state = Json::parse(R"({"release": {"version": "0.9.0", "signed": false}})");
    orvane::agent::StandinProcess standin(options);
    // The window's own quiet check (shortly after it opens) has had its turn and is done.
    QTRY_COMPARE_WITH_TIMEOUT(desk_->window->jobs().started(QUIET_UPDATE_CHECK), 1, 60000);
    QVERIFY(desk_->jobs_done());
    setenv("ORVANE_DOWNLOAD_URL", standin.base_url().c_str(), 1);
    // No version variable: the version this program was built as is the installed one.
    unsetenv("ORVANE_APP_VERSION");
    auto& dialogs = desk_->home.dialogs;

    desk_->window->check_button("Check for update")->twin->click();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.told.size(), size_t(1));
    QCOMPARE(dialogs.told[0].message,
             QString("A new download is available (0.9.0; this computer has " ORVANE_VERSION
                     "). This build stays unsigned until we code-sign. Opening the download "
                     "page."));
    QVERIFY(!dialogs.told[0].error);
    QCOMPARE(dialogs.opened_urls,
             std::vector<QString>{QString::fromStdString(standin.base_url() + "/download")});

    // The quiet check says it in the status line only.
    desk_->window->actions().quiet_update_check();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(desk_->window->last_status(),
             QString("New download available: 0.9.0. Use Check for update."));
    QCOMPARE(dialogs.told.size(), size_t(1));

    // The same version: nothing to download, no browser.
    setenv("ORVANE_APP_VERSION", "0.9.0", 1);
    desk_->window->actions().check_for_update();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.last_told(), QString("Orvane 0.9.0 is up to date."));
    QCOMPARE(dialogs.opened_urls.size(), size_t(1));

    // A channel file that names no version: that is said, never "up to date".
    orvane::agent::util::Json state = standin.read_state();
    state["release"] = Json::object();
    standin.write_state(state);
    desk_->window->actions().check_for_update();
    QVERIFY(desk_->jobs_done());
    QVERIFY2(
        dialogs.last_told().startsWith("The download site did not say which version it publishes"),
        qPrintable(dialogs.last_told()));
    QVERIFY(dialogs.told.back().error);

    // Nobody answering: the explicit check shows an error, the quiet one stays silent.
    setenv("ORVANE_DOWNLOAD_URL", CLOSED_URL, 1);
    desk_->window->set_status("before");
    dialogs.told.clear();
    desk_->window->actions().quiet_update_check();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(desk_->window->last_status(), QString("before"));
    QVERIFY(dialogs.told.empty());
    desk_->window->actions().check_for_update();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.told.size(), size_t(1));
    QVERIFY(dialogs.told[0].error);
    QCOMPARE(dialogs.told[0].message,
             QString("The download site could not be reached. Check the internet connection."));
  }

  void first_send_stops_at_a_helper_that_is_not_listening() {
    // A port that was just found free, with nothing started on it, so connecting to the helper
    // must fail.
    const int port = orvane::agent::free_loopback_port();
    desk_->home.write_settings(
        "\"outbound\": {\"enabled\": false, \"listen_host\": \"127.0.0.1\", \"listen_port\": " +
        std::to_string(port) + "}");
    desk_->window->actions().first_send();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(desk_->home.dialogs.told.size(), size_t(1));
    const Told& report = desk_->home.dialogs.told[0];
    QVERIFY(report.error);
    QVERIFY(report.message.startsWith("Stopped at the first red light.\nFirst consequential send"));
    // The report names the step that failed with STOP and lists later ones as "skip", so the user
    // sees that they were not tried and did not fail.
    QVERIFY2(report.message.contains("\n\nSTOP listen: "), qPrintable(report.message));
    QVERIFY(report.message.contains("\nskip mail_data: "));
  }

  void unsigned_once_needs_a_reason() {
    auto& dialogs = desk_->home.dialogs;
    const fs::path armed = desk_->home.state_dir() / "unsigned-once.json";
    // Two ways of giving no reason: white space alone, and closing the question, which is the
    // nullopt. The loop uses up one answer per round and expects the same refusal for both.
    dialogs.answers = {QString("   "), std::nullopt};
    for (int i = 0; i < 2; ++i) {
      desk_->window->actions().unsigned_once();
      QCOMPARE(dialogs.last_told(), QString("Sending unsigned must record why."));
      QVERIFY(dialogs.told.back().error);
      // This file is what permits one unsigned send, so it must not appear without a reason, not
      // even for a moment after the error box.
      QVERIFY(!fs::exists(armed));
    }
    QCOMPARE(dialogs.asked.back().prompt, QString("Why send this one unsigned?"));

    dialogs.answers = {QString("  Bank deadline today  ")};
    desk_->window->actions().unsigned_once();
    QCOMPARE(dialogs.last_told(),
             QString("Next failed seal will forward unsigned once. Then Orvane refuses again."));
    // The quotation marks in the search prove that the reason was trimmed: "  Bank deadline today
    // " stored as typed would have spaces between the quotes and the words.
    QVERIFY(read_file(armed).find("\"Bank deadline today\"") != std::string::npos);
  }

  void connect_with_builds_the_invitation() {
    auto& dialogs = desk_->home.dialogs;
    // No invitee: nothing more is asked.
    desk_->window->actions().connect_with();
    // No answer is queued, so the first question comes back without one and the action stops
    // there, with no further question and no message.
    QCOMPARE(dialogs.asked.size(), size_t(1));
    QVERIFY(dialogs.told.empty());

    // The user's own address comes from the IMAP settings; inviting oneself is refused.
    desk_->home.write_settings(
        R"("imap": {"host": "127.0.0.1", "port": 9, "user": "ana@acme.example", )"
        R"("password_env": "ORVANE_IMAP_PASSWORD"})");
    dialogs.asked.clear();
    // The invitee differs from the configured mailbox in capitals alone, so the comparison has to
    // ignore case. The second answer is left empty and does not cause a complaint of its own.
    dialogs.answers = {QString("Ana@Acme.example"), QString("")};
    desk_->window->actions().connect_with();
    // Two questions and not three: the user's own address was taken from the settings.
    QCOMPARE(dialogs.asked.size(), size_t(2));
    QCOMPARE(dialogs.last_told(), QString("A connection is two different people"));
    QVERIFY(dialogs.told.back().error);

    // Without a mailbox in the settings it asks for the user's address too.
    desk_->home.write_settings();
    dialogs.asked.clear();
    // Used in the order of the questions: the invitee, what the connection is about, and then the
    // user's own address, which the settings no longer supply.
    dialogs.answers = {QString("bo@vendor.example"), QString("invoices"),
                       QString("ana@acme.example")};
    desk_->window->actions().connect_with();
    QCOMPARE(dialogs.asked.size(), size_t(3));
    QCOMPARE(dialogs.asked[2].prompt, QString("Your work email"));
    const QString card = dialogs.last_told();
    QVERIFY(!dialogs.told.back().error);
    QVERIFY(card.startsWith(
        "If they also run Orvane, listing and the stamp happen when you send. If they do not, "
        "they use the free check page.\n\nEmail:\nmailto:"));
    // The address goes into a query parameter, so its "@" has to appear as %40.
    const QString link = QString(CLOSED_URL) + "/invite?mailbox=bo%40vendor.example";
    QVERIFY2(card.contains("\n\nOr send this link:\n" + link + "\n\n"), qPrintable(card));
    // Its Copy button copies the link.
    QCOMPARE(dialogs.copy_texts, std::vector<QString>{link});
  }

  void must_seal_last_adds_the_sender_once() {
    auto& dialogs = desk_->home.dialogs;
    desk_->window->actions().must_seal_last();
    QCOMPARE(dialogs.last_told(), QString("No last alert sender yet. Check until one arrives."));
    QVERIFY(dialogs.told.back().error);

    // The padding and the line end must not reach the settings; the confirmation below shows the
    // sender without them.
    write_file(desk_->home.state_dir() / "last_alert_sender.txt",
               "  Billing <billing@vendor.example>\n");
    desk_->window->actions().must_seal_last();
    QCOMPARE(dialogs.last_told(), QString("Must-seal added: Billing <billing@vendor.example>"));
    desk_->window->actions().must_seal_last();
    // Read back from disk, so this checks what was saved and not what the window remembers. After
    // two calls there must still be one entry.
    const orvane::agent::AgentConfig saved = orvane::agent::load_config();
    QCOMPARE(saved.expected_senders.size(), size_t(1));
    QVERIFY(QString::fromStdString(saved.expected_senders[0]).contains("billing@vendor.example"));
    // The setup pane may have no such field at the moment. When it has one, it must show the new
    // sender, or a later save from that pane could write the old list back.
    if (ClickField* expected = desk_->window->setup().expected()) {
      QCOMPARE(expected->get(), QString::fromStdString(saved.expected_senders[0]));
    }
  }

  void vault_is_offered_once_after_a_save() {
    auto& dialogs = desk_->home.dialogs;
    // A second object on the same folder, used to look from outside. It is made before any vault
    // exists and later reports one, so exists() must check anew on each call.
    orvane::agent::RecordsVault probe(desk_->home.state_dir());
    // No: nothing is created.
    desk_->window->actions().maybe_setup_vault();
    // No answer is queued for this question, which counts as No.
    QCOMPARE(dialogs.yes_no_asked.size(), size_t(1));
    QVERIFY(dialogs.yes_no_asked[0].startsWith(
        "Orvane records|Keep money and account mail in an encrypted vault on this computer? About "
        "1.0 GB over seven "
        "years at 50 invoices a month."));
    QVERIFY(!probe.exists());
    QVERIFY(dialogs.told.empty());
    // Declined once, it is not offered again on the next save.
    desk_->window->actions().maybe_setup_vault();
    // The count stays at one because the refusal left a marker file in the state folder. Removing
    // that file below is what makes the offer appear again.
    QCOMPARE(dialogs.yes_no_asked.size(), size_t(1));

    // Yes (the mark of the refusal gone): the recovery key is shown once, with a Copy button.
    fs::remove(vault_declined_marker(desk_->home.state_dir()));
    dialogs.yes_no_answers = {true};
    desk_->window->actions().maybe_setup_vault();
    QVERIFY(probe.exists());
    QCOMPARE(dialogs.told.size(), size_t(1));
    // Anchored at both ends, so the whole message is checked. The key is eight groups of four hex
    // digits with single spaces between them, and captured(1) takes it as one piece for comparison
    // with the Copy button's text.
    const QRegularExpression shown(
        "^Write this recovery key down\\. We cannot reset it\\.\n\n([0-9a-f]{4}( "
        "[0-9a-f]{4}){7})\n\nExport a backup "
        "from this computer\\. Recipients never use the vault\\.\n\nThis key is shown only this "
        "once\\.$");
    const QRegularExpressionMatch match = shown.match(dialogs.told[0].message);
    QVERIFY2(match.hasMatch(), qPrintable(dialogs.told[0].message));
    QCOMPARE(dialogs.copy_texts, std::vector<QString>{match.captured(1)});

    // A later save with the vault in place: no second offer, no notice while it is far from full.
    desk_->window->actions().maybe_setup_vault();
    // Two questions in all: the one declined and the one accepted. The third call must add neither
    // a question nor a box.
    QCOMPARE(dialogs.yes_no_asked.size(), size_t(2));
    QCOMPARE(dialogs.told.size(), size_t(1));
  }

  void export_asks_for_the_key_only_when_locked() {
    auto& dialogs = desk_->home.dialogs;
    desk_->window->actions().export_vault();
    QVERIFY(dialogs.last_told().startsWith("No company records vault on this computer yet."));
    QVERIFY(dialogs.save_titles.empty());

    std::string key;
    {
      orvane::agent::RecordsVault vault(desk_->home.state_dir());
      key = vault.create();
      orvane::agent::FilingDecision money;
      money.file = true;
      money.reasons = {"money_or_account"};
      for (int i = 1; i <= 12; ++i) {
        QVERIFY(vault.ingest("Subject: Invoice " + std::to_string(i) + "\r\n\r\nPlease pay.\r\n",
                             money));
      }
    }
    // A cancelled save dialog ends it quietly.
    dialogs.told.clear();
    desk_->window->actions().export_vault();
    QCOMPARE(dialogs.save_titles,
             std::vector<QString>{"Export company records|.zip|Zip archive|*.zip|orvane-records-" +
                                  QDate::currentDate().toString(Qt::ISODate) + ".zip"});
    QVERIFY(dialogs.told.empty());

    // Open on this computer: straight to the zip. The hidden files a window killed during an
    // earlier export to that name left (a whole zip of decrypted mail) are removed first.
    const fs::path first = desk_->home.root() / "first.zip";
    const std::string holding = ".first.zip.partial.p";
    QVERIFY(orvane::agent::export_holding_path(first).filename().string().starts_with(
        holding + std::to_string(orvane::agent::util::current_process_id()) + "-"));
    const fs::path killed_holding =
        first.parent_path() /
        (holding + std::to_string(orvane::agent::gone_process()) + "-0123abcd-1.tmp");
    orvane::agent::util::write_file_atomic(killed_holding, "PK\x03\x04 decrypted mail");
    dialogs.save_answers = {QString::fromStdString(first.string())};
    desk_->window->actions().export_vault();
    // The progress window counts records against their total as the vault writes them.
    {
      auto* running = desk_->window->findChild<QProgressDialog*>("export_progress");
      QVERIFY(running != nullptr);
      auto* bar = running->findChild<QProgressBar*>();
      QVERIFY(bar != nullptr);
      auto seen = std::make_shared<std::vector<std::pair<int, int>>>();
      QObject::connect(bar, &QProgressBar::valueChanged, bar,
                       [bar, seen](int value) { seen->emplace_back(value, bar->maximum()); });
      QVERIFY(desk_->jobs_done());
      QVERIFY(!seen->empty());
      QCOMPARE(seen->back(), std::make_pair(12, 12));
      for (std::size_t i = 1; i < seen->size(); ++i)
        QVERIFY((*seen)[i - 1].first <= (*seen)[i].first);
    }
    QCOMPARE(dialogs.last_told(),
             QString("Exported company records to that zip. Recipients never use the vault.\n\n") +
                 QString::fromUtf8(orvane::agent::EXPORT_NOT_ENCRYPTED.data(),
                                   orvane::agent::EXPORT_NOT_ENCRYPTED.size()));
    QVERIFY(fs::exists(first));
    QVERIFY(!fs::exists(killed_holding));
    QVERIFY(dialogs.asked.empty());
    QCOMPARE(leftovers(desk_->home.root()), 0);

    // Cancelled while it runs: nothing under the chosen name, no staged part left behind.
    const fs::path cancelled = desk_->home.root() / "cancelled.zip";
    dialogs.save_answers = {QString::fromStdString(cancelled.string())};
    desk_->window->actions().export_vault();
    auto* progress = desk_->window->findChild<QProgressDialog*>("export_progress");
    QVERIFY(progress != nullptr);
    QVERIFY(desk_->window->jobs().running(EXPORT_RECORDS));
    QPushButton* cancel = nullptr;
    for (QPushButton* button : progress->findChildren<QPushButton*>()) {
      if (button->text() == "Cancel") cancel = button;
    }
    QVERIFY(cancel != nullptr);
    cancel->click();
    QCOMPARE(dialogs.last_told(), "Export cancelled. Nothing was written to " +
                                      QString::fromStdString(cancelled.string()) + ".");
    QVERIFY(desk_->jobs_done());
    QVERIFY(!fs::exists(cancelled));
    QCOMPARE(leftovers(desk_->home.root()), 0);

    // Locked here (the local wrapping gone): the key is asked for once; a wrong one shows the
    // vault's own text.
    fs::remove(desk_->home.state_dir() / "records-vault" / "local.wrap");
    fs::remove(desk_->home.state_dir() / "records-vault" / "local.secret");
    const fs::path second = desk_->home.root() / "second.zip";
    dialogs.save_answers = {QString::fromStdString(second.string())};
    dialogs.answers = {QString("0000 0000 0000 0000 0000 0000 0000 0000")};
    desk_->window->actions().export_vault();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.asked.size(), size_t(1));
    QCOMPARE(dialogs.asked[0].title, QString("Recovery key"));
    QCOMPARE(dialogs.asked[0].prompt, QString("Enter the recovery key for this vault."));
    QVERIFY(dialogs.asked[0].secret);
    QCOMPARE(dialogs.last_told(), QString("That recovery key does not open this vault"));
    QVERIFY(dialogs.told.back().error);
    QVERIFY(!fs::exists(second));
    QCOMPARE(leftovers(desk_->home.root()), 0);

    // The right key opens it and the export goes through.
    dialogs.save_answers = {QString::fromStdString(second.string())};
    dialogs.answers = {QString::fromStdString(key)};
    desk_->window->actions().export_vault();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.asked.size(), size_t(2));
    QCOMPARE(dialogs.last_told(),
             QString("Exported company records to that zip. Recipients never use the vault.\n\n") +
                 QString::fromUtf8(orvane::agent::EXPORT_NOT_ENCRYPTED.data(),
                                   orvane::agent::EXPORT_NOT_ENCRYPTED.size()));
    QVERIFY(fs::exists(second));
  }

  void open_last_warning_shows_the_file() {
    auto& dialogs = desk_->home.dialogs;
    desk_->window->check_button("Open last warning")->twin->click();
    QCOMPARE(dialogs.last_told(), QString("No warning yet. Ordinary mail stays quiet."));
    QVERIFY(!dialogs.told.back().error);

    // The name has a letter outside ASCII, so the comparison also checks that the file is read as
    // UTF-8 and shown unchanged.
    write_file(desk_->home.state_dir() / "LATEST-ALERT.txt",
               "Orvane: broken seal\nFrom Zoë <z@vendor.example>\n");
    desk_->window->actions().open_alert();
    QCOMPARE(dialogs.last_told(), QString("Orvane: broken seal\nFrom Zoë <z@vendor.example>\n"));
    // The warning appears in the window's own box; no outside program is asked to open the file.
    QVERIFY(dialogs.opened_files.empty());
  }

  void copy_host_and_port() {
    // A known text first, so that finding the address afterwards proves that this action put it
    // there.
    QGuiApplication::clipboard()->setText("something else");
    desk_->window->actions().copy_smtp();
    // No settings were written in this test, so this is the address used by default.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("127.0.0.1:2525"));
    QCOMPARE(
        desk_->home.dialogs.last_told(),
        QString(
            "Copied 127.0.0.1:2525. Paste that as the outgoing server in Outlook, Apple Mail, or "
            "Thunderbird."));
  }

  // The Mail app window's Copy button hands over the password the helper checks: the helper
  // password of this install when the outgoing account has no login of its own.
  void copy_helper_password() {
    desk_->home.write_settings("\"outbound\": {\"enabled\": false}");
    QGuiApplication::clipboard()->setText("something else");
    desk_->window->actions().copy_helper_password();
    // Asked for after the copy and expected to be equal, so the password must stay the same for
    // one state folder and not be made anew on each call.
    const std::string password = orvane::agent::helper_password(desk_->home.state_dir());
    QCOMPARE(password.size(), std::size_t(24));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(password));
    QVERIFY(desk_->home.dialogs.last_told().startsWith("Copied the helper password."));

    // With an SMTP login of its own, that is what the mail program uses: nothing is copied.
    desk_->home.write_settings(
        "\"outbound\": {\"enabled\": false, \"smtp_user\": \"me@company.example\", "
        "\"password_env\": "
        "\"ORVANE_TEST_SMTP_PW\"}");
    setenv("ORVANE_TEST_SMTP_PW", "smtp-pw", 1);
    QGuiApplication::clipboard()->setText("something else");
    desk_->window->actions().copy_helper_password();
    // Removed before the checks, because a failing QCOMPARE leaves the function at once and the
    // variable would then remain for later tests.
    unsetenv("ORVANE_TEST_SMTP_PW");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("something else"));
    QCOMPARE(desk_->home.dialogs.last_told(),
             QString("Your mail program logs in to the helper as me@company.example with the "
                     "password Orvane uses "
                     "for your outgoing mail."));
  }

  void diagnostics_write_a_report_and_hand_it_on() {
    // A stand-in xdg-open records what it is asked to open.
    const fs::path bin = desk_->home.root() / "bin";
    const fs::path opened = desk_->home.root() / "opened.txt";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    auto& dialogs = desk_->home.dialogs;

    desk_->window->actions().save_diagnostics();
    QVERIFY(desk_->jobs_done());
    const QString saved = dialogs.last_told();
    const QString prefix =
        "Saved a redacted diagnostics file. Passwords, tokens, and mail are omitted. Path: ";
    QVERIFY2(saved.startsWith(prefix), qPrintable(saved));
    // The path is taken from the message itself, which proves that the file named to the user
    // exists.
    const fs::path report = saved.mid(prefix.size()).toStdString();
    QVERIFY(fs::exists(report));
    QCOMPARE(report.parent_path(), desk_->home.state_dir());
    // The folder is opened and not the report, so the user can find the file and attach it.
    QCOMPARE(QString::fromStdString(read_file(opened)).trimmed(),
             QString::fromStdString(desk_->home.state_dir().string()));

    desk_->window->actions().copy_diagnostics();
    QVERIFY(desk_->jobs_done());
    QCOMPARE(dialogs.last_told(),
             QString("Copied redacted diagnostics. Review before you paste them."));
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(!copied.isEmpty());
    // Copying writes a report too, and the clipboard must match the newest one exactly. What the
    // user reviews is then the same text that was saved.
    QCOMPARE(copied, QString::fromStdString(read_file(newest_report(desk_->home.state_dir()))));

    // Removed so that the file read below holds only what the next action opened.
    fs::remove(opened);
    desk_->window->actions().send_diagnostics();
    QVERIFY(desk_->jobs_done());
    QVERIFY(dialogs.last_told().startsWith(
        "Your mail app should open. Attach the saved diagnostics file."));
    const std::string handed = read_file(opened);
    QVERIFY(handed.find("mailto:support@orvane.example?subject=") != std::string::npos);
    QVERIFY(read_file(desk_->home.state_dir() / "desktop.log").find("diagnostics-mail-opened") !=
            std::string::npos);

    // Settings that cannot be read: no report, an error box, nothing opened.
    write_file(desk_->home.config_path(), "{ not json");
    // Removed again so that its absence below means that the failed action opened nothing.
    fs::remove(opened);
    const size_t before = dialogs.told.size();
    desk_->window->actions().send_diagnostics();
    QVERIFY(desk_->jobs_done());
    // Exactly one more box: the failure is told once, and no success message follows it.
    QCOMPARE(dialogs.told.size(), before + 1);
    QVERIFY(dialogs.told.back().error);
    QVERIFY(!fs::exists(opened));
    setenv("PATH", old_path.c_str(), 1);
  }

  void unreadable_settings_end_an_action_in_an_error_box() {
    write_file(desk_->home.config_path(), "{ not json");
    auto& dialogs = desk_->home.dialogs;
    // With a reason ready, the unsigned send cannot end at its missing-reason error, which would
    // look the same to the checks below.
    dialogs.answers = {QString("a reason")};
    desk_->window->actions().unsigned_once();
    desk_->window->actions().export_vault();
    desk_->window->actions().must_seal_last();
    // One box for each of the three actions, and they are there without waiting for jobs, so the
    // failure is reported before any background work.
    QCOMPARE(dialogs.told.size(), size_t(3));
    for (const Told& told : dialogs.told) {
      QVERIFY(told.error);
      QVERIFY(!told.message.isEmpty());
    }
  }

  void file_names_get_the_default_extension_data() {
    // Qt Test calls this function first and then runs the test of the same name once per row. Only
    // the last part of the path is looked at, so the dot in ".backups" is no extension. A name
    // with another extension keeps it, and a leading dot alone does not count: ".zip" becomes
    // ".zip.zip".
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("kept");
    QTest::newRow("bare") << "/home/ana/records"
                          << "/home/ana/records.zip";
    QTest::newRow("has one") << "/home/ana/records.zip"
                             << "/home/ana/records.zip";
    QTest::newRow("other one") << "/home/ana/records.bak"
                               << "/home/ana/records.bak";
    QTest::newRow("dot folder") << "/home/ana/.backups/records"
                                << "/home/ana/.backups/records.zip";
    QTest::newRow("leading dot only") << "/home/ana/.zip"
                                      << "/home/ana/.zip.zip";
  }
  void file_names_get_the_default_extension() {
    QFETCH(QString, chosen);
    QFETCH(QString, kept);
    QCOMPARE(with_default_extension(chosen, ".zip"), kept);
  }

  void macos_dialog_scripts_quote_their_text() {
    const auto script_of = [](const std::vector<std::string>& command) {
      std::string script;
      for (const std::string& part : command) script += part + "\n";
      return script;
    };
    const std::vector<std::string> yes_no =
        osascript_yes_no_command("Orvane records", "Keep \"money\" mail?");
    QCOMPARE(yes_no.front(), std::string("osascript"));
    const std::string asked = script_of(yes_no);
    QVERIFY(
        asked.find("display dialog \"Keep \\\"money\\\" mail?\" with title \"Orvane records\"") !=
        std::string::npos);
    QVERIFY(asked.find("buttons {\"No\", \"Yes\"} default button \"Yes\"") != std::string::npos);
    QVERIFY(asked.find("on error") != std::string::npos);

    const std::string saved = script_of(osascript_save_command(
        {"Export \"records\"", ".zip", "Zip archive", "*.zip", "orvane-records.zip"}));
    // Offered in the Documents (or home) folder with a file name, never the working folder.
    QVERIFY2(saved.find("POSIX path of (choose file name with prompt \"Export \\\"records\\\"\" "
                        "default location (POSIX file \"" +
                        save_folder().toStdString() + "\") default name \"orvane-records.zip\")") !=
                 std::string::npos,
             saved.c_str());
  }

 private:
  // Held by pointer so that init() and cleanup() can replace the window between tests, while this
  // object lives for the whole run.
  std::unique_ptr<DeskWindow> desk_;
};

ORVANE_QTEST_MAIN(ActionsTest)
#include "actions_test.moc"
