// The Feedback and History side windows on the offscreen platform: how they replace each other,
// the history's text and in-place refill, and feedback sent to a real orvane-standin.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QtTest>

#include "agent/rules/alerts.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/json_text.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/notify.hpp"
#include "desk_fixture.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop_ui/qtest_main.hpp"
#include "support/standin_process.hpp"

using namespace orvane::desktop;
using namespace desk_test;
using orvane::agent::util::Json;

namespace {

// Searches by object name through all descendants and gives null when there is no such box, so a
// renamed box shows up here first.
QPlainTextEdit* history_box(QWidget* window) {
  return window->findChild<QPlainTextEdit*>("history");
}

// Delivers pending deferred deletes before counting, because a closed window stays among the
// top-level widgets until its delete event is handled. Hidden windows count too, so a leftover
// that was merely hidden is still found.
int open_windows_titled(const QString& title) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowTitle() == title) ++count;
  }
  return count;
}

// The click runs its handlers before returning, so callers can read the status label right after.
// QFAIL records the failure but leaves only this helper: the calling test goes on to its next
// line.
void press_send(QWidget* feedback) {
  for (QPushButton* button : feedback->findChildren<QPushButton*>()) {
    if (button->text() == "Send") {
      button->click();
      return;
    }
  }
  QFAIL("no Send button");
}

}  // namespace

// Qt Test calls the private slots through the meta-object, with init() and cleanup() around each
// test and each data row. The tests therefore share no window, only process-wide state such as
// environment variables.
class SideWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { desk_ = std::make_unique<DeskWindow>(); }
  void cleanup() {
    // The window goes before the wait, so leftover background work is settled with no desk window
    // alive.
    desk_.reset();
    settle_background_work();
  }

  // The _data suffix ties this table to the slot of the same name without it. Qt Test fills the
  // table first, then runs that slot once for each row.
  void history_label_reads_the_time_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("label");
    // The T becomes a space and the trailing Z is dropped, then two spaces lead to the title.
    QTest::newRow("utc Z") << R"({"at": "2026-08-15T09:30:00Z", "title": "Orvane: broken seal"})"
                           << "2026-08-15 09:30:00  Orvane: broken seal";
    // A numeric offset stays in the label, even +00:00, which means the same as Z.
    QTest::newRow("offset") << R"({"at": "2026-08-15T09:30:00+00:00", "title": "Replay"})"
                            << "2026-08-15 09:30:00+00:00  Replay";
    // Text that is no timestamp is passed through as it stands rather than rejected.
    QTest::newRow("no T") << R"({"at": "yesterday", "title": "Hand-made"})"
                          << "yesterday  Hand-made";
    // Without a time the two separating spaces go as well, so the label starts with the title. An
    // empty time and an absent one must give the same result.
    QTest::newRow("empty time") << R"({"at": "", "title": "Title alone"})"
                                << "Title alone";
    QTest::newRow("no time") << R"({"title": "Title alone"})"
                             << "Title alone";
  }
  void history_label_reads_the_time() {
    QFETCH(QString, row);
    QFETCH(QString, label);
    QCOMPARE(history_label(Json::parse(row.toStdString())), label);
  }

  void empty_history_shows_the_quiet_line_in_a_short_box() {
    desk_->window->actions().show_history();
    QWidget* history = desk_->window->history_slot();
    QVERIFY(history != nullptr);
    QCOMPARE(history->windowTitle(), QString("Orvane History"));
    QVERIFY(history->isVisible());
    QPlainTextEdit* box = history_box(history);
    QVERIFY(box != nullptr);
    QCOMPARE(box->toPlainText(), QString("No warning yet. Ordinary mail stays quiet."));
    // Six lines of room without warnings (sixteen with them).
    const int lines = (box->sizeHint().height() - 18) / box->fontMetrics().lineSpacing();
    // 18 is the part of the height that does not grow with the font. With a line spacing of 15,
    // six lines make 6 * 15 + 18 = 108, and (108 - 18) / 15 gives 6 again.
    QCOMPARE(lines, 6);
    QVERIFY(history->width() >= 520);
    QVERIFY(history->height() >= 200);
  }

  void history_lists_newest_first_and_refills_in_place() {
    // Fixed clocks a day apart make the timestamps in the expected text exact, whenever the test
    // runs.
    const orvane::agent::util::FixedClock first(
        *orvane::agent::util::parse_rfc3339("2026-08-15T09:30:00Z"));
    const orvane::agent::util::FixedClock second(
        *orvane::agent::util::parse_rfc3339("2026-08-16T10:00:00Z"));
    // Appended oldest first, so the order expected below can only come from the window turning the
    // rows round.
    orvane::agent::append_warning_history(desk_->home.state_dir(), "Orvane: broken seal",
                                          "From billing@vendor.example", first);
    orvane::agent::append_warning_history(desk_->home.state_dir(), "Orvane: suspected replay",
                                          "Invoice 4471", second);
    desk_->window->actions().show_history();
    // A QPointer becomes null when its widget is destroyed. The checks below rely on that to tell
    // a refilled window from a replaced one.
    QPointer<QWidget> history = desk_->window->history_slot();
    QVERIFY(history != nullptr);
    QVERIFY(desk_->window->actions().history_exists());
    // Each entry is a label line and its message, with a blank line between entries. The stored
    // times carry +00:00, so the offset shows here.
    QCOMPARE(
        history_box(history)->toPlainText(),
        QString("2026-08-16 10:00:00+00:00  Orvane: suspected replay\nInvoice 4471\n\n"
                "2026-08-15 09:30:00+00:00  Orvane: broken seal\nFrom billing@vendor.example"));
    // Two warnings already get the full sixteen lines: the height depends on whether there are
    // rows, not on how many.
    QCOMPARE((history_box(history)->sizeHint().height() - 18) /
                 history_box(history)->fontMetrics().lineSpacing(),
             16);

    // Typing in the box changes nothing; the text stays selectable.
    QPlainTextEdit* box = history_box(history);
    const QString before = box->toPlainText();
    box->setFocus();
    QTest::keyClicks(box, "typed");
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->toPlainText(), before);
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);

    // "History" again with a new warning: the same window, refilled, and no second one.
    orvane::agent::append_warning_history(desk_->home.state_dir(), "Orvane: revoked sender", "",
                                          second);
    // Goes through the button this time, not the action, so the button's wiring is tested as well.
    desk_->window->check_button("History")->twin->click();
    // Had the old window been scheduled for deletion, it would go here and the next check would
    // fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!history.isNull());
    QCOMPARE(desk_->window->history_slot().data(), history.data());
    // This row has the same time as the replay row, so it comes first by being appended later. Its
    // message is empty, and the blank line follows the title directly.
    QVERIFY(history_box(history)->toPlainText().startsWith(
        "2026-08-16 10:00:00+00:00  Orvane: revoked sender\n\n"));
    // A refill that added a second text box to the same window would be caught here.
    QCOMPARE(history->findChildren<QPlainTextEdit*>().size(), qsizetype(1));
    QCOMPARE(open_windows_titled("Orvane History"), 1);

    // Its own close control destroys it and empties the slot.
    history->close();
    // Closing only schedules the destruction; the pointer turns null once the delete event is
    // delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(history.isNull());
    QVERIFY(!desk_->window->actions().history_exists());
  }

  // "Why?" shows the evidence kept with a row; "Not fraud" is offered on a payment-language row
  // only, quiets that sender, and turns into its undo.
  void why_and_not_fraud_on_history_rows() {
    namespace agent = orvane::agent;
    agent::WarningRow payment;
    payment.title = "Orvane: payment or account change, no seal";
    payment.rule = agent::RULE_PAYMENT_LANGUAGE;
    payment.sender = "ar1@vendor.example";
    payment.reasons = {
        "In the subject: \u201cwire transfer\u201d in \u201cUrgent wire transfer\u201d"};
    agent::WarningRow broken;
    broken.title = "Orvane: protected parts do not match";
    broken.rule = agent::RULE_BROKEN_SEAL;
    broken.sender = "ar1@vendor.example";
    broken.reasons = {"Changed since it was sealed: the body."};
    agent::append_warning_row(desk_->home.state_dir(), payment);
    agent::append_warning_row(desk_->home.state_dir(), broken);  // row 2, shown first

    desk_->window->actions().show_history();
    // The null pointer argument only carries the type T. Each call searches the window now in the
    // slot, so it can be used again after a refill.
    const auto find = [this]<typename T>(T*, const char* name) {
      return desk_->window->history_slot()->findChild<T*>(name);
    };
    QComboBox* rows = find((QComboBox*)nullptr, "history_rows");
    QVERIFY(rows != nullptr);
    QCOMPARE(rows->count(), 2);
    // Row numbers follow the order of appending while the list runs newest first: index 0 is row 2
    // and index 1 is row 1.
    QVERIFY(rows->itemText(0).startsWith("Row 2  "));
    QPushButton* not_fraud = find((QPushButton*)nullptr, "not_fraud");
    // No row has been picked yet, so this answers for the first entry, the broken seal.
    find((QPushButton*)nullptr, "why")->click();
    QCOMPARE(find((QLabel*)nullptr, "why_text")->text(),
             QString("Row 2: Orvane: protected parts do not match\nFrom: ar1@vendor.example\n"
                     "\u2022 Changed since it was sealed: the body."));
    // Both rows have the same sender, so it is the row's rule that disables the button here, not
    // the address.
    QVERIFY2(!not_fraud->isEnabled(), "a broken seal is never quieted");

    rows->setCurrentIndex(1);
    // Changing the row clears the old evidence, so it is never shown beside a row it does not
    // belong to.
    QVERIFY(find((QLabel*)nullptr, "why_text")->text().isEmpty());
    find((QPushButton*)nullptr, "why")->click();
    QVERIFY(find((QLabel*)nullptr, "why_text")->text().contains("\u201cwire transfer\u201d"));
    QVERIFY(not_fraud->isEnabled());
    QCOMPARE(not_fraud->text(), QString("Not fraud"));
    // One click only asks, naming the sender; No changes nothing.
    auto& dialogs = desk_->home.dialogs;
    dialogs.yes_no_asked.clear();
    not_fraud->click();
    QCOMPARE(dialogs.yes_no_asked.size(), size_t(1));
    QVERIFY(dialogs.yes_no_asked[0].startsWith("Not fraud?|"));
    QVERIFY(dialogs.yes_no_asked[0].contains("ar1@vendor.example"));
    // An idle job queue shows that the refused question started no work, so the empty list below
    // is not just a write that has yet to land.
    QVERIFY(desk_->window->jobs().idle());
    QVERIFY(agent::quiet_senders(desk_->home.state_dir()).empty());
    dialogs.yes_no_answers = {true};
    not_fraud->click();
    // The mark is made in the background, so the test polls. The status text gets its own wait, as
    // it may arrive after the stored list has changed.
    QTRY_VERIFY(!agent::quiet_senders(desk_->home.state_dir()).empty());
    QTRY_VERIFY(
        find((QLabel*)nullptr, "history_status")->text().startsWith("Marked as not fraud."));
    QCOMPARE(agent::quiet_senders(desk_->home.state_dir()),
             std::vector<std::string>{"ar1@vendor.example"});
    QVERIFY(
        history_box(desk_->window->history_slot())->toPlainText().contains("[marked not fraud]"));

    // Refilled: pick the marked row again; its button now undoes the mark.
    rows = find((QComboBox*)nullptr, "history_rows");
    // Marking adds no row and moves none, so the payment row is still at index 1.
    rows->setCurrentIndex(1);
    not_fraud = find((QPushButton*)nullptr, "not_fraud");
    QCOMPARE(not_fraud->text(), QString("Undo not fraud"));
    // Taking the mark back asks nothing.
    dialogs.yes_no_asked.clear();
    not_fraud->click();
    QVERIFY(dialogs.yes_no_asked.empty());
    QTRY_VERIFY(agent::quiet_senders(desk_->home.state_dir()).empty());
    QTRY_VERIFY(find((QLabel*)nullptr, "history_status")->text() ==
                "No longer marked as not fraud.");
    QCOMPARE(open_windows_titled("Orvane History"), 1);
  }

  void an_open_history_shows_a_passs_new_warnings() {
    desk_->window->actions().show_history();
    QPointer<QWidget> history = desk_->window->history_slot();
    // Makes sure the text is absent beforehand, so that finding it later proves a refill.
    QVERIFY(!history_box(history)->toPlainText().contains("Orvane: bank details changed"));
    orvane::agent::append_warning_history(desk_->home.state_dir(), "Orvane: bank details changed",
                                          "billing@vendor.example");
    // The pass's status line comes in: the window refills the open History in place.
    desk_->window->set_status("Checked 1. Alerts 1.");
    // No events are processed after set_status before these checks, so the refill has to happen
    // within that call.
    QCOMPARE(desk_->window->history_slot().data(), history.data());
    QVERIFY(history_box(history)->toPlainText().contains("Orvane: bank details changed"));
    QCOMPARE(open_windows_titled("Orvane History"), 1);
  }

  void side_windows_close_each_other() {
    desk_->window->actions().show_history();
    QPointer<QWidget> history = desk_->window->history_slot();
    // Feedback closes History...
    desk_->window->help_menu()->actions()[1]->trigger();
    QPointer<QWidget> feedback = desk_->window->feedback_slot();
    QVERIFY(feedback != nullptr);
    // The menu entry was taken by position, the second one; this title check notices if the menu's
    // order changes.
    QCOMPARE(feedback->windowTitle(), QString("Orvane Feedback"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(history.isNull());
    QVERIFY(desk_->window->history_slot().isNull());
    // ...History closes Feedback and the Mail app window...
    desk_->window->actions().show_history();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(feedback.isNull());
    // Opening the Mail app window closes the History window too, which the empty slot below
    // confirms.
    desk_->window->show_help();
    QPointer<QWidget> mail_app = desk_->window->help_window();
    QVERIFY(mail_app != nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(desk_->window->history_slot().isNull());
    desk_->window->actions().show_history();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(mail_app.isNull());
    QVERIFY(desk_->window->history_slot() != nullptr);
    // ...and quitting takes whatever is open with it.
    desk_->window->actions().show_feedback();
    feedback = desk_->window->feedback_slot();
    desk_->window->close_extra_windows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(feedback.isNull());
    // Neither count can be negative, so a sum of 0 means that both are 0.
    QCOMPARE(open_windows_titled("Orvane History") + open_windows_titled("Orvane Feedback"), 0);
  }

  void feedback_window_offers_three_kinds_and_sizes_to_content() {
    desk_->window->actions().show_feedback();
    QWidget* feedback = desk_->window->feedback_slot();
    QVERIFY(feedback != nullptr);
    QStringList labels;
    QString checked;
    // The buttons come in the order they were added to their parent, so the comparison below fixes
    // their order as well as their names.
    for (QRadioButton* kind : feedback->findChildren<QRadioButton*>()) {
      labels << kind->text();
      if (kind->isChecked()) checked = kind->text();
    }
    QCOMPARE(labels, QStringList({"Feedback", "Bug", "Feature"}));
    QCOMPARE(checked, QString("Feedback"));
    QVERIFY(feedback->width() >= 520);
    QVERIFY(feedback->height() >= 360);
  }

  void feedback_reaches_the_standin_and_reports_failures() {
    orvane::agent::StandinProcess standin;
    // The address is read after the window opens: the later switch to CLOSED_URL works without
    // reopening it. The final 1 overwrites a value that is already set.
    setenv("ORVANE_FEEDBACK_URL", standin.base_url().c_str(), 1);
    desk_->window->actions().show_feedback();
    QWidget* feedback = desk_->window->feedback_slot();
    auto* note = feedback->findChild<QPlainTextEdit*>("note");
    auto* status = feedback->findChild<QLabel*>("status");
    QVERIFY(note != nullptr && status != nullptr);
    const fs::path posts = standin.data_dir() / "feedback.jsonl";

    // Only spaces: nothing is sent.
    note->setPlainText("   \n  ");
    press_send(feedback);
    QCOMPARE(status->text(), QString("Write a few words first."));
    QVERIFY(!fs::exists(posts));

    // A bug report, trimmed, as the chosen kind; the box empties after the stand-in takes it.
    for (QRadioButton* kind : feedback->findChildren<QRadioButton*>()) {
      if (kind->text() == "Bug") kind->setChecked(true);
    }
    note->setPlainText("  The history window flickers.  ");
    press_send(feedback);
    // Sent off the GUI thread: the window says so until the answer lands.
    QCOMPARE(status->text(), QString("Sending\u2026"));
    // No events ran between the click and the check above, so "Sending…" was set by the click
    // itself. This wait lets the answer reach the window.
    QVERIFY(desk_->jobs_done());
    QCOMPARE(status->text(), QString("Received. Thank you."));
    QCOMPARE(note->toPlainText(), QString());
    // The whole file parses as one JSON value because it holds a single post, so the blank note
    // left nothing behind.
    const Json post = Json::parse(read_file(posts));
    // The kind is sent in lower case: the button "Bug" becomes "bug".
    QCOMPARE(QString::fromStdString(post["type"].get<std::string>()), QString("bug"));
    QCOMPARE(QString::fromStdString(post["content"].get<std::string>()),
             QString("The history window flickers."));

    // Nobody listening: the status says so and the note stays for another try.
    setenv("ORVANE_FEEDBACK_URL", CLOSED_URL, 1);
    note->setPlainText("Second note");
    press_send(feedback);
    QVERIFY(desk_->jobs_done());
    QCOMPARE(status->text(), QString("Could not send."));
    // The box is emptied only after a successful send, so a failure costs the user no text.
    QCOMPARE(note->toPlainText(), QString("Second note"));
    // Success, refusal and failure were all reported in the window's own status line, with no
    // dialog.
    QVERIFY(desk_->home.dialogs.told.empty());
  }

 private:
  // Holds a window only between init() and cleanup(), so no test sees one left by another.
  std::unique_ptr<DeskWindow> desk_;
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code has to be included below
// or the program would not link.
ORVANE_QTEST_MAIN(SideWindowsTest)
#include "side_windows_test.moc"
