// The painted controls and the dialogs on the offscreen platform: faces, buttons, click fields,
// the in-window prompt and the macOS dialog scripts (run against a stand-in osascript).
#include "desktop/app/kit/controls.hpp"

#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>

#include "agent/util/env.hpp"
#include "desktop/app/kit/assets.hpp"
#include "desktop/app/kit/click_field.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop_ui/qtest_main.hpp"

using namespace orvane::desktop;
namespace util = orvane::agent::util;

namespace {

// Answers prompts from a script and records what was asked.
struct ScriptedDialogs : Dialogs {
  struct Asked {
    QString title, prompt;
    bool secret;
    QString default_answer;
  };
  // ask() takes one entry from the front, so a test queues one answer for each prompt it sets off.
  // A nullopt entry is a cancelled prompt, while an empty string counts as an answer.
  std::deque<std::optional<QString>> answers;
  std::vector<Asked> asked;
  std::vector<QString> told;

  void tell(const QString& message, bool) override { told.push_back(message); }
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString& default_answer) override {
    asked.push_back({title, prompt, secret, default_answer});
    // Copied out before pop_front(), which destroys the entry that front() refers to.
    std::optional<QString> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Sends the event straight to the widget, so its handler has run by the time this returns and no
// real pointer is involved. A changed fill() can be checked at once; the repaint it causes comes
// later and has to be waited for.
void hover(QWidget* w, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
  }
}

// Reads the middle of the last drawn image, for example pixel (60, 20) of a 120 by 40 image. There
// must be an image already, so callers first wait for a paint.
QColor centre(const PillCanvas* face) {
  return face->image().pixelColor(face->image().width() / 2, face->image().height() / 2);
}

// The stream is a temporary: the file is written and closed at the end of that statement, before
// the script gets its execute permission and is run. Opening it truncates, so a second call with
// the same path replaces the earlier script.
void write_program(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

// Slots are declared here and defined below, so moc reads only this declaration.
class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void press_runs_the_command_once_and_hover_recolours();
  void paints_are_coalesced_and_skipped_when_nothing_changed();
  void rounded_button_twin_carries_text_and_command();
  void secret_field_shows_only_its_length();
  void plain_field_trims_and_keeps_its_caption();
  void in_window_prompt_answers_or_cancels();
  void applescript_literals_are_escaped();
  void osascript_prompt_reads_the_answer_or_keeps_the_default();
  void photos_load_the_first_image_that_decodes();
  void backgrounds_follow_cards_and_the_theme();
  void messages_use_the_toolkit_box_when_osascript_is_missing();
  void copyable_message_copies_and_stays_open();
  void painted_controls_take_the_keyboard();

 private:
  // Made anew in init() for every test and deleted in cleanup(). Widgets created with it as parent
  // are deleted with it, so the tests never free them.
  QWidget* window_ = nullptr;
};

void ControlsTest::init() {
  window_ = new QWidget;
  // The tests add their widgets through window_->layout(), which would be null without this.
  window_->setLayout(new QVBoxLayout);
  window_->resize(400, 300);
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_));
}

// Runs after every test. The dialogs pointer is reset because a test's ScriptedDialogs is a local
// of that test, and the main window is unregistered before it is deleted so that nothing reaches
// it through the stale pointer.
void ControlsTest::cleanup() {
  settle_background_work();
  set_dialogs(nullptr);
  set_main_window(nullptr);
  delete window_;
}

void ControlsTest::press_runs_the_command_once_and_hover_recolours() {
  int runs = 0;
  auto* face = new PillCanvas(window_, "Check now", [&] { ++runs; },
                              {.fill = CARD, .fg = INK, .hover = QString(NAV_HOVER)});
  window_->layout()->addWidget(face);
  // Painting is deferred to the event loop, so the test spins the loop until the first paint has
  // happened. Only then does centre() have an image to read.
  QTRY_COMPARE(face->paint_count(), 1);
  QCOMPARE(centre(face), QColor(CARD));

  QTest::mousePress(face, Qt::LeftButton);
  QCOMPARE(runs, 1);  // on the press, before any release
  QTest::mouseRelease(face, Qt::LeftButton);
  QTest::mousePress(face, Qt::RightButton);
  QCOMPARE(runs, 1);

  hover(face, true);
  // The fill changes within the event itself; the next two lines then wait for the one repaint
  // that shows it.
  QCOMPARE(face->fill(), QString(NAV_HOVER));
  QTRY_COMPARE(face->paint_count(), 2);
  QCOMPARE(centre(face), QColor(NAV_HOVER));
  // A new palette while the pointer is over the face: leaving restores the new rest fill.
  face->set_palette(GOLD, ON_ACCENT, QString(GOLD_HOVER));
  hover(face, false);
  QCOMPARE(face->fill(), QString(GOLD));
  // Waits for the colour and not for a paint count, so it does not matter how many paints the
  // palette change and the leave event took between them.
  QTRY_COMPARE(centre(face), QColor(GOLD));
  hover(face, true);
  QCOMPARE(face->fill(), QString(GOLD_HOVER));

  // Without a hover colour at creation the face does not react to the pointer.
  auto* plain = new PillCanvas(window_, "Plain", {}, {.fill = CARD});
  hover(plain, true);
  QCOMPARE(plain->fill(), QString(CARD));
}

void ControlsTest::paints_are_coalesced_and_skipped_when_nothing_changed() {
  auto* face = new PillCanvas(window_, "Save", {}, {.fill = GOLD, .fg = ON_ACCENT, .width = 120});
  window_->layout()->addWidget(face);
  QTRY_COMPARE(face->paint_count(), 1);

  for (int i = 0; i < 5; ++i) {  // a burst of resizes: one paint
    // These events are made by hand: they announce widths from 120 to 124, but the widget keeps
    // its real geometry. The paint they schedule therefore finds the size it drew last time and is
    // skipped.
    QResizeEvent resize(QSize(120 + i, 40), face->size());
    QApplication::sendEvent(face, &resize);
  }
  // Shows that the events did schedule a paint. Without this, an unchanged count below could also
  // mean that they were ignored.
  QVERIFY(face->paint_pending());
  // A paint that must not happen cannot be polled for, so this waits a fixed time, long enough for
  // the pending one to have run.
  QTest::qWait(60);
  QCOMPARE(face->paint_count(), 1);  // the size, colours and text are as last drawn

  face->set_text("Save");  // a text or palette change draws again, even with equal values
  QTRY_COMPARE(face->paint_count(), 2);
  face->set_palette(GOLD, ON_ACCENT);
  QTRY_COMPARE(face->paint_count(), 3);
  // Called directly, with nothing changed since the last drawing, it returns without painting and
  // the count stays at 3.
  face->paint_face();
  QCOMPARE(face->paint_count(), 3);

  auto* tiny = new PillCanvas(window_, "x", {}, {.height = 6, .width = 30});
  // A child added to a window that is already visible stays hidden until it is shown. The layout
  // does this for faces added to it, but this one is outside the layout.
  tiny->show();
  tiny->paint_face();
  // A face this small is not drawn at all: the call neither counts as a paint nor leaves an image.
  QCOMPARE(tiny->paint_count(), 0);
  QVERIFY(tiny->image().isNull());
}

void ControlsTest::rounded_button_twin_carries_text_and_command() {
  int runs = 0;
  // The holder goes into the layout and contains the painted face; the twin is a button that stays
  // hidden but carries the same text and command. face_of() leads from the twin to its face.
  auto [holder, twin] =
      rounded_button(window_, "Open last warning", [&] { ++runs; }, {.bg = GOLD, .fg = ON_ACCENT});
  window_->layout()->addWidget(holder);
  PillCanvas* face = face_of(twin);
  QVERIFY(face != nullptr);
  QTRY_VERIFY(face->isVisible());
  QVERIFY(!twin->isVisible());
  QCOMPARE(twin->text(), QString("Open last warning"));
  QCOMPARE(face->accessibleName(), twin->text());
  // click() works on a hidden button too, so the twin and the face each run the command once,
  // which makes 2.
  twin->click();
  QTest::mousePress(face, Qt::LeftButton);
  QCOMPARE(runs, 2);
  QCOMPARE(face->back(), parent_bg(window_));
}

void ControlsTest::secret_field_shows_only_its_length() {
  ScriptedDialogs scripted;
  set_dialogs(&scripted);
  std::vector<QString> changes;
  auto* field = new ClickField(window_, "App Password", true, {},
                               [&](const QString& v) { changes.push_back(v); });
  // No placeholder was passed, so the empty field falls back to "click to set", drawn in the muted
  // colour.
  QCOMPARE(field->face()->text(), QString("click to set"));
  QCOMPARE(field->face()->fg(), QString(MUTED));
  QCOMPARE(field->widget()->text(), QString("App Password: click to set"));

  const QString secret = "abcd efgh ijkl mnop qrst";  // 20 characters once the spaces go
  field->set(secret);
  QCOMPARE(field->get(), QString("abcdefghijklmnopqrst"));
  // The 20 characters appear as 12 bullets, so the face does not give the length away by its
  // width. The exact count is in the widget's text, which is also the face's accessible name.
  const QString dots(12, QChar(0x2022));
  QCOMPARE(field->face()->text(), dots);
  QCOMPARE(field->widget()->text(), "App Password: " + dots + " (20 characters)");
  QCOMPARE(field->face()->accessibleName(), field->widget()->text());

  // Editing never offers the stored secret; a cancelled prompt leaves the value alone.
  scripted.answers = {std::nullopt, QString(" new  secret ")};
  field->edit();
  QCOMPARE(field->get(), QString("abcdefghijklmnopqrst"));
  // Giving the field the focus opens the prompt just as edit() does, and so uses up the second
  // answer. Spaces inside a secret are removed as well as those around it: " new  secret " becomes
  // "newsecret".
  field->focus_set();
  QCOMPARE(field->get(), QString("newsecret"));
  QCOMPARE(scripted.asked.size(), size_t(2));
  QCOMPARE(scripted.asked[0].default_answer, QString());
  QVERIFY(scripted.asked[0].secret);
  // No prompt text was given, so it is built from the label in lower case.
  QCOMPARE(scripted.asked[0].prompt, QString("Enter app password for Orvane"));
  // Two entries, one from set() and one from the accepted prompt: the cancelled edit did not run
  // the callback.
  QCOMPARE(changes, (std::vector<QString>{"abcdefghijklmnopqrst", "newsecret"}));
}

void ControlsTest::plain_field_trims_and_keeps_its_caption() {
  ScriptedDialogs scripted;
  set_dialogs(&scripted);
  int changes = 0;
  // The last argument fixes the caption, which the relabel() calls further down depend on. The
  // field also adds itself to its parent's layout, so there is no addWidget() here.
  auto* field = new ClickField(
      window_, "Work email", false, QString("you@company.com"), [&](const QString&) { ++changes; },
      QString("Company inbox"));
  QCOMPARE(field->parentWidget(), window_);
  QVERIFY(window_->layout()->indexOf(field) >= 0);
  QCOMPARE(field->caption()->text(), QString("Company inbox"));
  field->set("  ann@example.com ");
  QCOMPARE(field->get(), QString("ann@example.com"));
  QCOMPARE(field->face()->text(), QString("ann@example.com"));
  field->set("ann@example.com");
  QCOMPARE(changes, 2);  // runs on every set, also unchanged

  scripted.answers = {std::nullopt, QString(""), QString("  bob@example.com  ")};
  field->edit();  // cancelled: nothing changes
  QCOMPARE(field->get(), QString("ann@example.com"));
  // Unlike a secret field, a plain one offers its current value for editing.
  QCOMPARE(scripted.asked[0].default_answer, QString("ann@example.com"));
  field->edit();  // saved empty: the field is cleared and shows its placeholder again
  QCOMPARE(field->get(), QString());
  QCOMPARE(field->face()->text(), QString("you@company.com"));
  field->edit();
  QCOMPARE(field->get(), QString("bob@example.com"));

  field->relabel("Gmail address", "Enter your Gmail address");
  QCOMPARE(field->caption()->text(), QString("Company inbox"));  // locked at creation
  QCOMPARE(field->widget()->text(), QString("Gmail address: bob@example.com"));
  // A caption passed to relabel() itself does replace one that was locked at creation.
  field->relabel("Gmail address", "p", QString("Gmail"));
  QCOMPARE(field->caption()->text(), QString("Gmail"));

  // Created without a caption, the field uses its label as one, so relabel() changes both
  // together.
  auto* unlocked = new ClickField(window_, "Host");
  unlocked->relabel("IMAP host", "Enter the IMAP host");
  QCOMPARE(unlocked->caption()->text(), QString("IMAP host"));
  QCOMPARE(unlocked->prompt(), QString("Enter the IMAP host"));
}

void ControlsTest::in_window_prompt_answers_or_cancels() {
  // Without a main window nothing is asked.
  QCOMPARE(desk_ask("Title", "Prompt", false, "  default "), std::optional<QString>("default"));

  set_main_window(window_);
  // act drives the open dialog through its widgets, and answer is what desk_ask() must then
  // return. The "save" case leaves the entry alone and gets the default "kept" back, while
  // "escape" types something first to show that a cancel discards it.
  struct Case {
    const char* name;
    std::function<void(QDialog*, QLineEdit*)> act;
    std::optional<QString> answer;
  };
  const std::vector<Case> cases = {
      {"return",
       [](QDialog*, QLineEdit* e) {
         e->setText("  typed ");
         QTest::keyClick(e, Qt::Key_Return);
       },
       QString("typed")},
      {"save",
       [](QDialog* d, QLineEdit*) {
         for (auto* face : d->findChildren<PillCanvas*>())
           if (face->text() == "Save") QTest::mousePress(face, Qt::LeftButton);
       },
       QString("kept")},
      {"escape",
       [](QDialog*, QLineEdit* e) {
         e->setText("typed");
         QTest::keyClick(e, Qt::Key_Escape);
       },
       std::nullopt},
      {"cancel",
       [](QDialog* d, QLineEdit*) {
         for (auto* face : d->findChildren<PillCanvas*>())
           if (face->text() == "Cancel") QTest::mousePress(face, Qt::LeftButton);
       },
       std::nullopt},
      {"close", [](QDialog* d, QLineEdit*) { d->close(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    bool secret_echo = false;
    // desk_ask() blocks in its own event loop, so the timer has to be set before the call and
    // fires inside that loop, once the dialog is up. The captured locals are still alive then,
    // because desk_ask() has not returned.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog != nullptr && dialog->objectName() == "_desk_ask");
      auto* entry = dialog->findChild<QLineEdit*>("answer");
      secret_echo = entry->echoMode() == QLineEdit::Password;
      c.act(dialog, entry);
    });
    QCOMPARE(desk_ask("Mailbox", "Enter it", true, "kept"), c.answer);
    QVERIFY2(secret_echo, c.name);
  }
}

void ControlsTest::applescript_literals_are_escaped() {
  // Quotes and backslashes get a backslash, and newline, tab and return become \n, \t and \r.
  // Other control characters and those outside ASCII are written as a decimal character id and
  // joined with &, in parentheses: U+2192 is 8594. U+1F512 takes two UTF-16 units in a QString but
  // must give a single id, 128274. In the last case, text that looks like script stays inside one
  // literal.
  const struct {
    QString text;
    QString literal;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"two\nlines\tand\r", R"("two\nlines\tand\r")"},
      {QString::fromUtf8("Open \u2192 now"), R"(("Open " & (character id 8594) & " now"))"},
      {QString::fromUtf8("\U0001F512"), "(character id 128274)"},
      {QString("a") + QChar(7), R"(("a" & (character id 7)))"},
      {R"(" & do shell script "rm -rf ~" & ")", R"("\" & do shell script \"rm -rf ~\" & \"")"},
  };
  for (const auto& c : cases) QCOMPARE(applescript_literal(c.text), c.literal);

  QCOMPARE(
      osascript_tell_command("Saved \"x\"", false),
      (std::vector<std::string>{
          "osascript", "-e",
          R"(display dialog "Saved \"x\"" buttons {"OK"} default button "OK" with icon note)"}));
  // Element 2 is the script itself, after "osascript" and "-e". The error flag changes the icon
  // from note to stop.
  QCOMPARE(
      osascript_tell_command("Failed", true)[2],
      std::string(R"(display dialog "Failed" buttons {"OK"} default button "OK" with icon stop)"));
  // Every script line is an argument of its own after an "-e". In AppleScript, Cancel raises an
  // error, so the try block turns it into an empty reply instead of a failed run.
  QCOMPARE(
      osascript_ask_command("Token?", "a\"b", true),
      (std::vector<std::string>{
          "osascript", "-e", "try", "-e",
          R"(set orvaneReply to display dialog "Token?" default answer "a\"b" buttons {"Cancel", "OK"} default button "OK" with hidden answer)",
          "-e", "return text returned of orvaneReply", "-e", "on error", "-e", R"(return "")", "-e",
          "end try"}));
  // Element 4 is the display dialog line: "osascript", "-e", "try" and "-e" come before it.
  QVERIFY(osascript_ask_command("p", "", false)[4].find("hidden") == std::string::npos);
  // The message and the text to copy are separate arguments, escaped separately, and the clipboard
  // is set to the second when Copy is the button returned.
  QCOMPARE(
      osascript_copyable_command("Key:\nab \"c\"", "ab \"c\""),
      (std::vector<std::string>{
          "osascript", "-e", "try", "-e",
          R"(set orvaneReply to display dialog "Key:\nab \"c\"" buttons {"Copy", "OK"} default button "OK" with icon note)",
          "-e",
          R"(if button returned of orvaneReply is "Copy" then set the clipboard to "ab \"c\"")",
          "-e", "end try"}));
}

void ControlsTest::osascript_prompt_reads_the_answer_or_keeps_the_default() {
  QTemporaryDir dir;
  const std::filesystem::path bin = dir.path().toStdString();
  const std::optional<std::string> saved_path = util::get_env("PATH");
  const std::string log = (bin / "args.log").string();
  OsascriptDialogs mac;

  // The arguments arrive one by one, with no shell between.
  write_program(bin / "osascript", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                                       "'; done\nprintf '  typed answer \\n'\n");
  // PATH now holds nothing but the temporary folder, so the osascript found is the one written
  // above. It still runs because /bin/sh is named by its full path and for, printf and echo are
  // built into the shell.
  util::set_env("PATH", bin.string());
  // A shell would expand $(x), so its unchanged appearance in the log proves that none was
  // involved. The printed reply "  typed answer \n" comes back trimmed.
  QCOMPARE(mac.ask("ignored", "Prompt $(x)", false, " dflt "),
           std::optional<QString>("typed answer"));
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::string expected;
  // Starts at 1 because "$@" leaves out the program name. The default reaches the script with its
  // spaces, and the title passed to ask() is not among the arguments.
  for (size_t i = 1; i < osascript_ask_command("Prompt $(x)", " dflt ", false).size(); ++i)
    expected += osascript_ask_command("Prompt $(x)", " dflt ", false)[i] + "\n";
  QCOMPARE(all, expected);

  // Cancel: the script's error branch prints an empty line.
  write_program(bin / "osascript", "echo\n");
  // The result is an empty string and not nullopt, so on this path a cancel looks the same as an
  // empty answer.
  QCOMPARE(mac.ask("t", "p", true, "dflt"), std::optional<QString>(""));
  // A failing run or a missing osascript gives the default, untrimmed.
  write_program(bin / "osascript", "exit 1\n");
  QCOMPARE(mac.ask("t", "p", false, " dflt "), std::optional<QString>(" dflt "));
  std::filesystem::remove(bin / "osascript");
  QCOMPARE(mac.ask("t", "p", false, " dflt "), std::optional<QString>(" dflt "));

  // An unset PATH is not the same as an empty one, so it is put back as it was found.
  if (saved_path)
    util::set_env("PATH", *saved_path);
  else
    util::unset_env("PATH");
}

void ControlsTest::photos_load_the_first_image_that_decodes() {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  std::ofstream(folder / "broken.png") << "not a png";
  QImage red(4, 3, QImage::Format_RGB32);
  red.fill(Qt::red);
  QVERIFY(red.save(dir.filePath("good.png")));
  // The names are tried in order: the first has no file, the second exists but does not decode,
  // and the third gives the 4 by 3 image, whose size identifies it below.
  const std::optional<QImage> found =
      photo_from_assets({"missing.png", "broken.png", "good.png"}, folder);
  QVERIFY(found.has_value());
  QCOMPARE(found->size(), QSize(4, 3));
  QVERIFY(!photo_from_assets({"missing.png", "broken.png"}, folder).has_value());
  QVERIFY(!asset_dir().empty());
}

void ControlsTest::backgrounds_follow_cards_and_the_theme() {
  auto* card = new RoundedShell(window_, CARD, LINE);
  auto* inside = new QWidget(card->inner());
  // A plain widget inside the card has no fill of its own to report, so the card's fill is found.
  // Without a widget to start from, the answer is the desktop background.
  QCOMPARE(parent_bg(inside), QColor(CARD));
  QCOMPARE(parent_bg(nullptr), QColor(BG));
  QCOMPARE(card->layout()->contentsMargins(), QMargins(6, 6, 6, 6));
  auto* padded = new RoundedShell(window_, CARD, {}, RADIUS_CONTROL, 20, 2);
  // The horizontal padding of 20 is used as given, but the vertical padding of 2 comes out as 6,
  // the same as the default margin above.
  QCOMPARE(padded->layout()->contentsMargins(), QMargins(20, 6, 20, 6));

  // A face inside the card takes the card's fill as the colour around its rounded corners.
  auto [holder, twin] =
      rounded_button(card->inner(), "Copy host and port", {}, {.bg = CYAN, .fg = ON_ACCENT});
  QCOMPARE(face_of(twin)->back(), QColor(CARD));
  QLabel* text = static_text(card->inner(), "Quiet is normal.", {.fg = MUTED, .bg = CARD});
  QCOMPARE(text->palette().color(QPalette::Window), QColor(CARD));
  QCOMPARE(text->palette().color(QPalette::WindowText), QColor(MUTED));

  // The style and palette belong to the application and not to window_, so deleting the window in
  // cleanup() does not undo this.
  apply_desktop_theme(window_);
  QCOMPARE(QApplication::style()->name(), QString("fusion"));
  QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(BG));
  QCOMPARE(QApplication::palette().color(QPalette::WindowText), QColor(INK));
  QCOMPARE(parent_bg(window_), QColor(BG));
}

void ControlsTest::messages_use_the_toolkit_box_when_osascript_is_missing() {
  const std::optional<std::string> saved_path = util::get_env("PATH");
  // With no osascript to be found in PATH, tell() falls back to a QMessageBox over the main
  // window.
  util::set_env("PATH", "/nonexistent-orvane-test");
  set_main_window(window_);
  QString shown_title, shown_text;
  QMessageBox::Icon shown_icon = QMessageBox::NoIcon;
  // Set before tell(), which blocks until the box closes. The box's contents are copied out here,
  // and accept() then ends the wait.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    shown_title = box->windowTitle();
    shown_text = box->text();
    shown_icon = box->icon();
    box->accept();
  });
  OsascriptDialogs().tell("Could not save \"x\".", true);
  // PATH is restored before the comparisons, because a failing QCOMPARE returns from the test at
  // once.
  if (saved_path)
    util::set_env("PATH", *saved_path);
  else
    util::unset_env("PATH");
  QCOMPARE(shown_title, QString("Orvane"));
  QCOMPARE(shown_text, QString("Could not save \"x\"."));
  QCOMPARE(shown_icon, QMessageBox::Critical);
}

void ControlsTest::copyable_message_copies_and_stays_open() {
  set_main_window(window_);
  // Gives the clipboard a known other value, so the last check can pass only if the button really
  // copied.
  QGuiApplication::clipboard()->setText("something else");
  QString shown;
  bool open_after_copy = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    shown = box->findChild<QLabel*>()->text();
    auto* copy = box->findChild<QPushButton*>("copy");
    QVERIFY(copy != nullptr);
    copy->click();
    // Read before accept(): pressing Copy must not close the box, or the reader would lose the
    // message while saving the key.
    open_after_copy = box->isVisible();
    box->accept();
  });
  // The copied text is just the part after the blank line, so the clipboard must not receive the
  // whole message.
  DeskDialogs().tell_copyable("Write this recovery key down.\n\nabcd 1234", "abcd 1234");
  QCOMPARE(shown, QString("Write this recovery key down.\n\nabcd 1234"));
  QVERIFY(open_after_copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("abcd 1234"));
}

void ControlsTest::painted_controls_take_the_keyboard() {
  int runs = 0;
  auto* face = new PillCanvas(window_, "Check now", [&] { ++runs; }, {.fill = CARD, .fg = INK});
  window_->layout()->addWidget(face);
  QTRY_COMPARE(face->paint_count(), 1);
  QCOMPARE(face->focusPolicy(), Qt::StrongFocus);
  QCOMPARE(face->accessibleName(), QString("Check now"));
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
    QTest::keyClick(face, key);
  QCOMPARE(runs, 3);
  QTest::keyClick(face, Qt::Key_A);  // other keys do nothing
  QCOMPARE(runs, 3);
  // The focus shows: the face with the focus is drawn differently from the one without.
  const QImage before = face->grab().toImage();
  face->setFocus(Qt::TabFocusReason);
  QApplication::setActiveWindow(window_);
  // hasFocus() needs an active window, which a platform may not provide. The skip comes after the
  // key checks, so those have run in either case.
  if (!face->hasFocus()) QSKIP("this platform gives no window the keyboard focus");
  QVERIFY(face->grab().toImage() != before);
}

// The .moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
ORVANE_QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
