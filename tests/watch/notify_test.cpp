// Warnings: the two files they always leave, and the popup tools started without a shell. The
// tools are stand-in scripts put first on PATH that record their arguments and environment, so
// all three systems' command lines are checked here.
#include "agent/watch/notify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Restores an environment variable at the end of a test.
class EnvGuard {
 public:
  // The old value is read here, so a guard has to be created before the test changes the variable.
  // The lookup uses the member name_, because the parameter has already been moved from.
  explicit EnvGuard(std::string name) : name_(std::move(name)), old_(util::get_env(name_)) {}
  ~EnvGuard() {
    // A variable that did not exist before is removed again instead of being left set to an empty
    // string, which a program could tell apart from unset.
    if (old_) {
      util::set_env(name_, *old_);
    } else {
      util::unset_env(name_);
    }
  }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and old_ is
  // looked up by this name.
  std::string name_;
  std::optional<std::string> old_;
};

// A folder of stand-in programs put first on PATH (or alone on it). Each program records its
// arguments (NUL-separated) and its environment (NUL-separated) and exits.
class FakeTools {
 public:
  enum class Path { first, only };
  // path_guard_ saves PATH in the initialiser list, before the body replaces it.
  explicit FakeTools(Path mode = Path::first) : path_guard_("PATH") {
    fs::create_directories(bin());
    const std::string old = util::get_env_or_empty("PATH");
    util::set_env("PATH", mode == Path::first ? bin().string() + ":" + old : bin().string());
  }

  // A program that records what it was given; the record appears complete or not at all.
  void add_recorder(const std::string& name) {
    const std::string script =
        "#!/bin/sh\n"
        "/usr/bin/env -0 > '" +
        env_file().string() +
        "'\n"
        "printf '%s\\0' \"$@\" > '" +
        args_file().string() +
        ".part'\n"
        "/bin/mv '" +
        args_file().string() + ".part' '" + args_file().string() + "'\n";
    add_script(name, script);
  }
  void add_script(const std::string& name, const std::string& text) {
    util::write_file_atomic(bin() / name, text);
    // The execute permission is needed for the script to be started as a program.
    fs::permissions(bin() / name, fs::perms::owner_all);
  }

  // The arguments file is the last thing a recorder puts in place, so its presence means env() can
  // be read too.
  bool ran() const { return fs::exists(args_file()); }
  // Waits for a program started without waiting (the Windows balloon).
  bool wait_ran() const {
    // Polls up to 200 times with 50 ms between tries, about 10 seconds in all, and returns early
    // as soon as the record appears.
    for (int i = 0; i < 200 && !ran(); ++i) std::this_thread::sleep_for(50ms);
    return ran();
  }
  std::vector<std::string> args() const { return split(util::read_file(args_file())); }
  std::vector<std::string> env() const { return split(util::read_file(env_file())); }

 private:
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path args_file() const { return dir_.path() / "args"; }
  fs::path env_file() const { return dir_.path() / "env"; }
  // Each entry ends at its NUL, so empty arguments are kept: "a\0\0" gives "a" and "". Text after
  // the last NUL is dropped.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\0') {
        out.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  // Declared before path_guard_ so that it is destroyed after it: PATH is restored first, and only
  // then does the folder it pointed to go away.
  TempDir dir_;
  EnvGuard path_guard_;
};

std::string read(const fs::path& p) { return util::read_file(p); }

// The apostrophe is the typographic U+2019, three bytes in UTF-8. PowerShell accepts it as a
// single quote, so this ordinary title also exercises the quoting there.
const std::string kMismatchTitle = "Orvane: listing doesn\u2019t match this address";
// Shell and quoting traps: none of it may be interpreted by anything on the way.
const std::string kTrickyTitle = "Say \"hi\" \\ $(touch /tmp/x) `id` it's \u2018q\u2019\nnext";
const std::string kTrickyBody = "Don't change \"payment\" details;\n\tC:\\path\\ $HOME ';exit'";

// ---- what a popup says, and the batch of a pass ----

// A presenter that records every popup and answers `method`; removed again at the end.
class RecordingPresenter {
 public:
  explicit RecordingPresenter(std::string method = "recorded") {
    set_popup_presenter([this, method](const Popup& popup) {
      std::lock_guard lock(mutex_);
      shown_.push_back(popup);
      return method;
    });
  }
  ~RecordingPresenter() { set_popup_presenter(nullptr); }
  std::vector<Popup> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<Popup> shown_;
};

WarningRow message_row(std::string sender, std::string subject, std::string body = "Why.") {
  WarningRow row;
  row.key = "k1";
  row.id = 7;
  row.title = "Orvane: broken seal";
  row.body = std::move(body);
  row.sender = std::move(sender);
  row.subject = std::move(subject);
  return row;
}

TEST(Popup, NamesSenderAndSubjectOnOneLineEachAndLeavesOtherNoticesAsTheyAre) {
  const std::string long_subject(300, 's');
  struct Case {
    const char* name;
    WarningRow row;
    std::string body;
  } cases[] = {
      {"sender and subject", message_row("ap@supplier.test", "Invoice 42"),
       "From: ap@supplier.test\nSubject: Invoice 42\nWhy."},
      {"no sure sender", message_row("", "Invoice 42"),
       "From: sender not clear\nSubject: Invoice 42\nWhy."},
      {"no subject, no body", message_row("a@b.test", " \t ", ""),
       "From: a@b.test\nSubject: (no subject)"},
      // A header that tries to write lines of its own stays on its one line.
      {"line breaks and controls", message_row("a@b.test", "New\r\nFrom: ceo@company.test\x07  x"),
       "From: a@b.test\nSubject: New From: ceo@company.test x\nWhy."},
      // Nor do the Unicode line breaks, nor text turned around to show another address.
      {"Unicode lines and bidi controls",
       message_row("a@b.test", "Pay\u2028From: ceo@company.test\u2029\u0085\u202etset.ynapmoc"),
       "From: a@b.test\nSubject: Pay From: ceo@company.test tset.ynapmoc\nWhy."},
      {"long subject", message_row("a@b.test", long_subject),
       "From: a@b.test\nSubject: " + std::string(POPUP_FIELD_LIMIT, 's') + "\u2026\nWhy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Popup popup = popup_for(c.row);
    EXPECT_EQ(popup.title, c.row.title);
    EXPECT_EQ(popup.body, c.body);
    EXPECT_EQ(popup.row_id, 7);
    EXPECT_FALSE(popup.summary);
  }
  // A notice about no message (a vault notice, a login) is shown as it is.
  WarningRow notice = message_row("a@b.test", "ignored", "The vault is locked.");
  notice.key.clear();
  EXPECT_EQ(popup_for(notice).body, "The vault is locked.");
}

TEST(Popup, ABatchShowsTheFirstFewThenOneSummaryAtOnceAndNothingAfter) {
  for (const int warnings : {0, POPUPS_PER_PASS, POPUPS_PER_PASS + 1, 20}) {
    SCOPED_TRACE(warnings);
    RecordingPresenter presenter;
    {
      PopupBatch batch;
      // A nested batch (a pass inside a tick) counts in the outer one.
      PopupBatch inner;
      for (int i = 1; i <= warnings; ++i) {
        const std::string method = inner.offer(Popup{"Warning " + std::to_string(i), "b", i});
        EXPECT_EQ(method, i <= POPUPS_PER_PASS + 1 ? "recorded" : METHOD_FILE) << i;
        // Shown as it comes: nothing waits for the end of the pass, which may never come.
        EXPECT_EQ(presenter.shown().size(),
                  static_cast<std::size_t>(std::min(i, POPUPS_PER_PASS + 1)));
      }
    }
    const auto shown = presenter.shown();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(std::min(warnings, POPUPS_PER_PASS + 1)));
    for (std::size_t i = 0; i < shown.size() && i < POPUPS_PER_PASS; ++i) {
      EXPECT_FALSE(shown[i].summary);
      EXPECT_EQ(shown[i].row_id, static_cast<long long>(i + 1));
    }
    if (warnings > POPUPS_PER_PASS) {
      const Popup& summary = shown.back();
      EXPECT_TRUE(summary.summary);
      EXPECT_EQ(summary.row_id, 0) << "a summary opens the History";
      EXPECT_EQ(summary.title, "Orvane: more than 3 warnings in this check");
      EXPECT_NE(summary.body.find("Warning " + std::to_string(POPUPS_PER_PASS + 1)),
                std::string::npos)
          << summary.body;
    }
  }
  EXPECT_EQ(PopupBatch::current(), nullptr);
  // A new batch counts afresh.
  RecordingPresenter presenter;
  PopupBatch batch;
  batch.offer(Popup{"W", "b", 1});
  ASSERT_EQ(presenter.shown().size(), 1u);
  EXPECT_FALSE(presenter.shown()[0].summary);
}

TEST(Popup, NotifyHandsThePresenterTheRowIdAndKeepsTheSubjectOutOfTheFile) {
  TempDir state;
  RecordingPresenter presenter;
  notify("Orvane: first", "older", state.path(), true);
  WarningRow row;
  row.sender = "ap@supplier.test";
  row.subject = "Secret project Bluebird";
  const auto method = notify_message("key-2", "Orvane: broken seal", "The seal is broken.", row,
                                     state.path(), true);
  ASSERT_TRUE(method.has_value());
  EXPECT_EQ(*method, "recorded");
  const auto shown = presenter.shown();
  ASSERT_EQ(shown.size(), 2u);
  const auto history = load_warning_history(state.path());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(shown[0].row_id, history[1].id);
  EXPECT_EQ(shown[1].row_id, history[0].id);
  EXPECT_NE(shown[0].row_id, shown[1].row_id);
  EXPECT_EQ(shown[1].body,
            "From: ap@supplier.test\nSubject: Secret project Bluebird\nThe seal is broken.");
  EXPECT_EQ(read(state.path() / "warning-history.json").find("Bluebird"), std::string::npos);
  EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"),
            "Orvane: broken seal\n\nThe seal is broken.\n");
  // Popups off: the presenter is not asked.
  notify("Orvane: third", "", state.path(), false);
  EXPECT_EQ(presenter.shown().size(), 2u);
}

TEST(Popup, APresenterThatFailsOrThrowsCountsAsNotShown) {
  TempDir state;
  {
    RecordingPresenter refused(METHOD_FILE);
    EXPECT_EQ(notify("Orvane: t", "b", state.path(), true), METHOD_FILE);
  }
  set_popup_presenter([](const Popup&) -> std::string { throw std::runtime_error("bus gone"); });
  EXPECT_EQ(notify("Orvane: t", "b", state.path(), true), METHOD_FILE);
  set_popup_presenter(nullptr);
  EXPECT_EQ(load_warning_history(state.path()).size(), 2u);
}

// ---- notify on this system (Linux: notify-send) ----

TEST(Notify, NotifySendGetsTitleAndBodyAsSeparateArgumentsAndNoSecrets) {
  TempDir state;
  FakeTools tools;
  tools.add_recorder("notify-send");
  EnvGuard secret_guard("ORVANE_NOTIFY_TEST_SECRET");
  EnvGuard plain_guard("ORVANE_NOTIFY_TEST_PLAIN");
  util::set_secret_env("ORVANE_NOTIFY_TEST_SECRET", "hunter2-secret");
  util::set_env("ORVANE_NOTIFY_TEST_PLAIN", "visible");

  EXPECT_EQ(notify(kTrickyTitle, kTrickyBody, state.path(), true), "notify-send");

  ASSERT_TRUE(tools.ran());
  EXPECT_EQ(tools.args(),
            (std::vector<std::string>{"--urgency=critical", "--app-name=Orvane",
                                      "--icon=orvane-desktop", kTrickyTitle, kTrickyBody}));
  const auto env = tools.env();
  EXPECT_NE(std::find(env.begin(), env.end(), "ORVANE_NOTIFY_TEST_PLAIN=visible"), env.end());
  for (const auto& entry : env) {
    EXPECT_EQ(entry.find("ORVANE_NOTIFY_TEST_SECRET"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("hunter2-secret"), std::string::npos) << entry;
  }
  EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"), kTrickyTitle + "\n\n" + kTrickyBody + "\n");
  EXPECT_EQ(load_warning_history(state.path()).size(), 1u);
}

// A service reads the body as markup: a link or a tag in a subject reaches it as text, while the
// files keep the words as they are.
TEST(Notify, NotifySendGetsTheBodyWithMarkupCharactersAsEntities) {
  TempDir state;
  FakeTools tools;
  tools.add_recorder("notify-send");
  const std::string body = "Subject: <a href=\"https://pay.example\">Pay</a> & <b>now</b>";
  EXPECT_EQ(notify("Orvane: <b>title</b>", body, state.path(), true), "notify-send");
  ASSERT_TRUE(tools.ran());
  EXPECT_EQ(
      tools.args().back(),
      "Subject: &lt;a href=\"https://pay.example\"&gt;Pay&lt;/a&gt; &amp; &lt;b&gt;now&lt;/b&gt;");
  EXPECT_EQ(tools.args()[tools.args().size() - 2], "Orvane: <b>title</b>")
      << "a title is plain text";
  EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"), "Orvane: <b>title</b>\n\n" + body + "\n");
}

TEST(Notify, WithoutAPopupToolOrWithPopupsOffTheFilesAreStillWritten) {
  {
    TempDir state;
    FakeTools tools(FakeTools::Path::only);  // nothing on PATH at all
    EXPECT_EQ(notify("Orvane: suspected replay", "body", state.path(), true), "file");
    EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"), "Orvane: suspected replay\n\nbody\n");
    EXPECT_EQ(load_warning_history(state.path()).size(), 1u);
  }
  {
    TempDir state;
    // The tool is available here, so only the false passed to notify can keep it from running.
    FakeTools tools;
    tools.add_recorder("notify-send");
    const fs::path nested = state.path() / "new" / "state";  // created on the way
    EXPECT_EQ(notify("Orvane: suspected replay", "body", nested, false), "file");
    EXPECT_FALSE(tools.ran());
    EXPECT_EQ(read(nested / "LATEST-ALERT.txt"), "Orvane: suspected replay\n\nbody\n");
    EXPECT_EQ(load_warning_history(nested).size(), 1u);
  }
}

TEST(Notify, WithoutAStateDirectoryNothingIsWrittenAndThePopupIsShown) {
  TempDir cwd;
  FakeTools tools;
  tools.add_recorder("notify-send");
  const fs::path old_cwd = fs::current_path();
  // notify runs with an empty folder as its working directory, so a file written to a relative
  // path would show up in the is_empty check. The recorder writes to its own folder by absolute
  // path and does not disturb this.
  fs::current_path(cwd.path());
  const std::string method = notify("Title", "Body", std::nullopt, true);
  // Put back before the temporary folder is removed, since later tests share the process and its
  // working directory.
  fs::current_path(old_cwd);
  EXPECT_EQ(method, "notify-send");
  EXPECT_TRUE(tools.ran());
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Notify, LatestAlertIsRewrittenWholeAndWriteErrorsReachTheCaller) {
  TempDir state;
  notify("First title that is long", "first body\nline two", state.path(), false);
  // Shorter than the first alert on purpose: if the file were overwritten in place, the tail of
  // the longer text would remain after it.
  notify("Second", "", state.path(), false);
  // The layout is title, blank line, body, newline. With an empty body that leaves the title
  // followed by three newlines.
  EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"), "Second\n\n\n");
  EXPECT_EQ(load_warning_history(state.path()).front().title, "Second");

  // The state directory's place is taken by a file: nothing can be written.
  const fs::path blocked = state.path() / "blocked";
  util::write_file_atomic(blocked, "x");
  // Popups are off, so the exception can only come from writing the files.
  EXPECT_ANY_THROW(notify("T", "B", blocked, false));
}

TEST(Notify, AToolThatHangsCountsAsNotShown) {
  TempDir state;
  FakeTools tools;
  // It would never end by itself: the call returns only through its own cut-off.
  tools.add_script("notify-send", "#!/bin/sh\nexec sleep 3600\n");
  EXPECT_EQ(notify("T", "B", state.path(), true), "file");
  EXPECT_TRUE(fs::exists(state.path() / "LATEST-ALERT.txt"));
}

TEST(Notify, TheSettingsDecideWhenTheCallerDoesNot) {
  TempDir home;
  EnvGuard config_guard("XDG_CONFIG_HOME");
  EnvGuard state_guard("XDG_STATE_HOME");
  EnvGuard backend_guard("ORVANE_SECRET_BACKEND");
  // The XDG folders point into the temporary home, so the settings come from the file written
  // below and not from those of the user running the tests.
  util::set_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  util::set_env("XDG_STATE_HOME", (home.path() / "state").string());
  util::set_env("ORVANE_SECRET_BACKEND", "file");
  FakeTools tools;
  tools.add_recorder("notify-send");
  const fs::path settings = home.path() / "config" / "orvane" / "agent.json";

  util::write_file_atomic(settings, R"({"desktop_notifications": false})");
  // std::nullopt leaves the popup choice to the settings; the other tests pass true or false and
  // so decide it themselves.
  EXPECT_EQ(notify("T", "B", home.path() / "out", std::nullopt), "file");
  EXPECT_FALSE(tools.ran());

  // Settings that cannot be loaded never silence a warning.
  util::write_file_atomic(settings, "{not json");
  // Nothing had been recorded up to this point, so the record checked next can only come from this
  // call.
  EXPECT_EQ(notify("T", "B", home.path() / "out", std::nullopt), "notify-send");
  EXPECT_TRUE(tools.ran());
}

// ---- macOS: osascript ----

TEST(Osascript, TitleAndBodyReachItAsOneCorrectlyQuotedScript) {
  FakeTools tools;
  tools.add_recorder("osascript");
  // The platform is an argument, which lets the macOS command line be checked on a system that has
  // no osascript of its own.
  EXPECT_EQ(show_popup(PopupPlatform::mac_os, "Say \"hi\" \\ now", "line1\nline2 'x'"),
            "osascript");
  ASSERT_TRUE(tools.ran());
  EXPECT_EQ(
      tools.args(),
      (std::vector<std::string>{
          "-e",
          "display notification \"line1\nline2 'x'\" with title \"Say \\\"hi\\\" \\\\ now\""}));

  // This second guard saves the PATH that tools had set. Being destroyed in reverse order, the two
  // put back first that value and then the original one.
  FakeTools nothing(FakeTools::Path::only);
  EXPECT_EQ(show_popup(PopupPlatform::mac_os, "T", "B"), "file");
}

TEST(Osascript, QuotingEscapesOnlyBackslashAndDoubleQuote) {
  // The fifth input is a backslash followed by a double quote. Each gets a backslash of its own,
  // so two characters become four between the outer quotes. Single quotes, dollar signs and
  // newlines pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"it's \u2019 $x\nnew", "\"it's \u2019 $x\nnew\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(applescript_string(text), quoted) << text;
}

// ---- Windows: PowerShell balloon ----

bool is_ps_quote(const std::string& s, size_t i, size_t& len) {
  // Tells whether a quote character starts at byte i and, only if so, stores its length in bytes
  // in len. i must not lie beyond the end of s, or compare throws.
  if (s.compare(i, 1, "'") == 0) {
    len = 1;
    return true;
  }
  // Each of these takes three bytes in UTF-8, so three bytes are compared and skipped, against one
  // for the plain apostrophe.
  for (const char* q : {"\u2018", "\u2019", "\u201A", "\u201B"}) {
    if (s.compare(i, 3, q) == 0) {
      len = 3;
      return true;
    }
  }
  return false;
}

// Reads a single-quoted literal the way PowerShell's tokenizer does: any of the five quote
// characters ends it unless another one follows, which then stands for itself. Returns the value
// and where the literal ended.
std::pair<std::string, size_t> parse_ps_literal(const std::string& s, size_t start) {
  // EXPECT rather than ASSERT, because the fatal gtest macros can only be used in functions
  // returning void.
  EXPECT_EQ(s[start], '\'');
  std::string value;
  size_t i = start + 1;
  size_t len = 0, next_len = 0;
  while (i < s.size()) {
    if (is_ps_quote(s, i, len)) {
      // In 'it''s' the quote at index 3 is followed by another at index 4, so one apostrophe is
      // added and reading goes on at index 5. The quote at index 6 has nothing after it and closes
      // the literal, giving it's and end position 7.
      if (i + len < s.size() && is_ps_quote(s, i + len, next_len)) {
        // The second quote of a pair is the one kept. Escaping that doubled a typographic quote
        // with a plain one would therefore give back a different text and be noticed.
        value += s.substr(i + len, next_len);
        i += len + next_len;
        continue;
      }
      // The position returned is just past the closing quote, so a caller can tell whether
      // anything follows the literal.
      return {value, i + len};
    }
    value += s[i++];
  }
  ADD_FAILURE() << "unterminated literal";
  return {value, s.size()};
}

TEST(PowerShell, LiteralsSurviveQuotesOfEveryKind) {
  EXPECT_EQ(powershell_literal("it's"), "'it''s'");
  EXPECT_EQ(powershell_literal("doesn\u2019t"), "'doesn\u2019\u2019t'");
  const std::vector<std::string> texts = {
      "",
      kMismatchTitle,
      kTrickyTitle,
      kTrickyBody,
      "'",
      "''",
      "\u2018\u2019\u201A\u201B",
      "'\u2019'\u2018",
      "ends with quote'",
      "back\\slash\\",
      "$env:ORVANE_API_TOKEN `n $(Get-Date)",
      "\u201Cdouble typographic\u201D",
      // Bytes that are not UTF-8 where a quote would be: an overlong ', a quote cut short, a
      // stray continuation byte. None of them is a quote, so none may be doubled by a real one.
      "overlong \xC0\xA7 quote",
      "overlong \xE0\x80\xA7 quote",
      "cut \xE2\x80 short",
      "stray \x99 byte'",
  };
  for (const auto& text : texts) {
    const std::string literal = powershell_literal(text);
    const auto [value, end] = parse_ps_literal(literal, 0);
    EXPECT_EQ(value, text) << literal;
    EXPECT_EQ(end, literal.size()) << literal;  // nothing of the text left outside the literal
  }
}

TEST(PowerShell, BalloonScriptIsTheFixedLineWithTitleAndBodyAsLiterals) {
  // The plain apostrophe and the typographic one are each doubled with their own kind. The rest of
  // the script is compared in full, so any change to its wording has to be made here as well.
  EXPECT_EQ(balloon_script(kMismatchTitle, "Don't pay."),
            "Add-Type -AssemblyName System.Windows.Forms; Add-Type -AssemblyName System.Drawing; "
            "$n = New-Object System.Windows.Forms.NotifyIcon; "
            "$n.Icon = [System.Drawing.SystemIcons]::Warning; $n.Visible = $true; "
            "$n.BalloonTipTitle = 'Orvane: listing doesn\u2019\u2019t match this address'; "
            "$n.BalloonTipText = 'Don''t pay.'; $n.ShowBalloonTip(8000); Start-Sleep -Seconds 8; "
            "$n.Dispose();");

  // The body is cut to 200 characters, counted as characters, not bytes.
  const std::string title_prefix = "$n.BalloonTipText = ";
  struct Case {
    std::string body;
    std::string shown;
  };
  std::string long_accents;
  // This letter takes two bytes in UTF-8, so a cut at 200 bytes would leave only 100 of them.
  for (int i = 0; i < 250; ++i) long_accents += "\u00e9";
  std::string first_200_accents;
  for (int i = 0; i < 200; ++i) first_200_accents += "\u00e9";
  // The first two cases sit on either side of the limit. The last has 199 letters and two
  // typographic quotes, 201 characters, and keeps one quote. The cut has to come before the quotes
  // are doubled: cutting the doubled text could split a pair and leave the literal open.
  const std::vector<Case> cases = {
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a')},
      {long_accents, first_200_accents},
      {std::string(199, 'a') + "\u2019\u2019", std::string(199, 'a') + "\u2019"},
  };
  for (const auto& c : cases) {
    const std::string script = balloon_script("T", c.body);
    const size_t at = script.find(title_prefix);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(parse_ps_literal(script, at + title_prefix.size()).first, c.shown);
  }
}

TEST(PowerShell, BalloonStartsPowerShellWithoutWaitingAndFilesKeepTheWholeBody) {
  // 255 characters, past the popup's limit of 200, so a shortened body in the files would be
  // noticed at the end of the test.
  const std::string body = std::string(250, 'b') + " it's";
  {
    FakeTools tools;
    tools.add_recorder("powershell");
    EXPECT_EQ(show_popup(PopupPlatform::windows_os, kMismatchTitle, body), "windows-balloon");
    ASSERT_TRUE(tools.wait_ran());
    EXPECT_EQ(tools.args(), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                      balloon_script(kMismatchTitle, body)}));
  }
  {
    // Only powershell.exe exists on this PATH, so the balloon has to be started under that name
    // when plain powershell is not found.
    FakeTools tools(FakeTools::Path::only);
    tools.add_recorder("powershell.exe");
    EXPECT_EQ(show_popup(PopupPlatform::windows_os, "T", "B"), "windows-balloon");
    // Waiting also keeps the folder in place until the script has written its record; leaving the
    // block removes it.
    EXPECT_TRUE(tools.wait_ran());
  }
  {
    FakeTools nothing(FakeTools::Path::only);
    EXPECT_EQ(show_popup(PopupPlatform::windows_os, "T", "B"), "file");
    EXPECT_EQ(show_popup(PopupPlatform::other_os, "T", "B"), "file");
  }
  TempDir state;
  notify("T", body, state.path(), false);
  EXPECT_EQ(read(state.path() / "LATEST-ALERT.txt"), "T\n\n" + body + "\n");
  EXPECT_EQ(load_warning_history(state.path()).front().body, body);
}

// ---- warning history ----

util::TimePoint at(const std::string& text) { return *util::parse_rfc3339(text); }

TEST(WarningHistory, FileIsIndentedAsciiNewestFirstWithWholeSeconds) {
  TempDir state;
  util::FixedClock clock(at("2026-08-15T09:30:00.654321Z"));
  // The white space around title and body is expected to be gone from the file. The time has a
  // fraction above one half, which shows that it is dropped and not rounded: 09:30:00.654321 is
  // stored as 09:30:00.
  append_warning_history(state.path(), "  " + kMismatchTitle + " \n", "\tCall a number you know. ",
                         clock);
  clock.set(at("2026-08-15T09:31:05Z"));
  const auto rows = append_warning_history(state.path(), "Orvane: suspected replay", "", clock);

  EXPECT_EQ(read(state.path() / "warning-history.json"),
            "[\n"
            "  {\n"
            "    \"at\": \"2026-08-15T09:31:05+00:00\",\n"
            "    \"title\": \"Orvane: suspected replay\",\n"
            "    \"body\": \"\",\n"
            "    \"id\": 2\n"
            "  },\n"
            "  {\n"
            "    \"at\": \"2026-08-15T09:30:00+00:00\",\n"
            "    \"title\": \"Orvane: listing doesn\\u2019t match this address\",\n"
            "    \"body\": \"Call a number you know.\",\n"
            "    \"id\": 1\n"
            "  }\n"
            "]\n");
  // Owner-only: rows may quote a few words of received mail.
  EXPECT_EQ(fs::status(state.path() / "warning-history.json").permissions() &
                (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows, load_warning_history(state.path()));
  EXPECT_EQ(rows[1], (WarningRow{"2026-08-15T09:30:00+00:00", kMismatchTitle,
                                 "Call a number you know.", "", 1}));
}

TEST(WarningHistory, KeepsTheNewestFiftyRows) {
  TempDir state;
  util::FixedClock clock(at("2026-01-01T00:00:00Z"));
  std::vector<WarningRow> rows;
  // One more row than the limit: the 51st append pushes out w1, which leaves w51 to w2.
  for (int i = 1; i <= 51; ++i) {
    rows = append_warning_history(state.path(), "w" + std::to_string(i), "", clock);
    clock.advance(1s);
  }
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front().title, "w51");
  EXPECT_EQ(rows.back().title, "w2");
  // Counted in the file itself, because loading also cuts to the limit and would hide a file that
  // kept growing.
  EXPECT_EQ(util::parse_json(read(state.path() / "warning-history.json")).size(), 50u);
  EXPECT_EQ(load_warning_history(state.path()), rows);
}

// Quiet rows make room before alerts do, so a stream of them cannot push a real warning out.
TEST(WarningHistory, QuietRowsLeaveBeforeAlerts) {
  TempDir state;
  util::FixedClock clock(at("2026-01-01T00:00:00Z"));
  // Appends one row a second later than the previous one and returns the history as it stands
  // afterwards.
  const auto add = [&](const std::string& title, bool quiet) {
    WarningRow row;
    row.title = title;
    row.quiet = quiet;
    clock.advance(1s);
    return append_warning_row(state.path(), row, clock);
  };
  add("alert-old", false);
  for (int i = 1; i <= 48; ++i) add("quiet" + std::to_string(i), true);
  add("alert-new", false);  // 50 rows: the limit
  std::vector<WarningRow> rows;
  // Twelve more quiet rows make 62 in total, so twelve must go. Those are quiet1 to quiet12, which
  // leaves quiet13 to quiet60 (48 rows) and the two alerts.
  for (int i = 49; i <= 60; ++i) rows = add("quiet" + std::to_string(i), true);

  ASSERT_EQ(rows.size(), HISTORY_LIMIT);
  EXPECT_EQ(rows.front().title, "quiet60");
  EXPECT_EQ(rows.back().title, "alert-old") << "both alerts stay";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const WarningRow& r) { return !r.quiet; }),
            2);
  // The last place belongs to alert-old, so the oldest quiet row left is the one before it.
  EXPECT_EQ(rows[rows.size() - 2].title, "quiet13") << "the oldest quiet rows went first";

  // A history of alerts only: the oldest alert leaves, and a new quiet row is still shown.
  TempDir alerts;
  for (int i = 1; i <= 50; ++i) {
    WarningRow row;
    row.title = "a" + std::to_string(i);
    clock.advance(1s);
    append_warning_row(alerts.path(), row, clock);
  }
  WarningRow quiet;
  quiet.title = "q";
  quiet.quiet = true;
  rows = append_warning_row(alerts.path(), quiet, clock);
  ASSERT_EQ(rows.size(), HISTORY_LIMIT);
  EXPECT_EQ(rows.front().title, "q");
  // With 50 alerts and no older quiet row to give up, a1 made room for the new row.
  EXPECT_EQ(rows.back().title, "a2");
}

TEST(WarningHistory, DamagedFilesReadAsEmptyAndAreKeptAsideByTheNextWarning) {
  // All but the junk case are not a JSON array that can be read. The junk case is a valid array in
  // which no element has a title, so it counts as a history without usable rows.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"object", R"({"at": "x", "title": "T"})"},
      {"not JSON", "[{\"title\": "},
      {"not UTF-8", "[{\"title\": \"\xFF\xFE\"}]"},
      {"only junk elements", R"([1, "x", null, [], {"body": "no title"}])"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir state;
    util::write_file_atomic(state.path() / "warning-history.json", text);
    EXPECT_TRUE(load_warning_history(state.path()).empty());
    const auto rows = append_warning_history(state.path(), "New", "b");
    // A file that is no history at all is kept aside, and the new history says so once.
    const bool damaged = std::string(name) != "only junk elements";
    // For a damaged file the result holds the new warning and, below it, the row that reports the
    // damage.
    ASSERT_EQ(rows.size(), damaged ? 2u : 1u);
    const auto stored = util::parse_json(read(state.path() / "warning-history.json"));
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(stored.size(), rows.size());
    EXPECT_EQ(stored[0]["title"], "New");
    // Counts the files whose name begins with the prefix: rfind with position 0 can only match at
    // the start, and each comparison adds 0 or 1.
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state.path())) {
      aside += entry.path().filename().string().rfind("warning-history.json.damaged-", 0) == 0;
    }
    EXPECT_EQ(aside, damaged ? 1 : 0);
    if (damaged) {
      EXPECT_EQ(stored[1]["title"], HISTORY_DAMAGED_TITLE);
      // New, the damage row and Next make three. A second report of the same damage would make
      // four.
      EXPECT_EQ(append_warning_history(state.path(), "Next", "b").size(), 3u) << "said once";
    }
  }
  TempDir missing;
  EXPECT_TRUE(load_warning_history(missing.path() / "nowhere").empty());
  TempDir unreadable;
  // Something exists under the history's name but cannot be read as a file; loading is expected to
  // return no rows instead of throwing.
  fs::create_directory(unreadable.path() / "warning-history.json");  // a folder, not a file
  EXPECT_TRUE(load_warning_history(unreadable.path()).empty());
}

// Row ids keep growing after the history was damaged and set aside, or removed: a row number
// the user was given (--false-alarm 3, a stored judgement's row) never names another warning.
TEST(WarningHistory, RowIdsKeepGrowingAcrossAReset) {
  struct Case {
    const char* name;
    bool remove_history;  // else it is garbled
    bool remove_last_id;  // a state folder from before the id was kept apart
  };
  for (const Case& c : {Case{"garbled", false, false}, Case{"removed", true, false},
                        Case{"garbled, no kept id", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir state;
    for (const char* title : {"One", "Two", "Three"})
      append_warning_history(state.path(), title, "b");
    const fs::path file = state.path() / "warning-history.json";
    if (c.remove_history) {
      fs::remove(file);
    } else {
      const std::string text = read(file);
      util::write_file_atomic(file, text.substr(0, text.size() / 2));  // cut in its middle
    }
    if (c.remove_last_id) fs::remove(state.path() / HISTORY_LAST_ID_NAME);
    const auto rows = append_warning_history(state.path(), "Four", "b");
    for (const auto& row : rows) EXPECT_GT(row.id, 3) << row.title;
    EXPECT_EQ(rows.front().title, "Four");
    EXPECT_EQ(append_warning_history(state.path(), "Five", "b").front().id, rows.front().id + 1);
  }
}

TEST(WarningHistory, HandEditedRowsAreCleanedAndCutOnLoad) {
  TempDir state;
  util::Json data = util::Json::array();
  data.push_back("not a row");
  // The title is only white space, including the ideographic space U+3000, so nothing is left
  // after trimming and the row is dropped.
  data.push_back({{"at", "2026-01-01T00:00:00+00:00"}, {"title", "  \u3000 "}});
  data.push_back({{"title", nullptr}, {"body", "dropped"}});
  data.push_back(
      {{"body", " b1 "}, {"title", "\u00a0 T1 \n"}, {"at", "2026-02-02T00:00:00+00:00"}});
  data.push_back({{"title", "T2"}});
  // Numbers are kept as their text, so this row loads with title "7" and time "12", while the null
  // body becomes empty.
  data.push_back({{"title", 7}, {"at", 12}, {"body", nullptr}});
  for (int i = 0; i < 60; ++i) data.push_back({{"title", "filler " + std::to_string(i)}});
  util::write_file_atomic(state.path() / "warning-history.json", util::dump_indented(data));

  const auto rows = load_warning_history(state.path());
  // Three of the six rows above are dropped. The other three and the first 47 fillers make 50, so
  // the last row is filler 46.
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0], (WarningRow{"2026-02-02T00:00:00+00:00", "T1", "b1", ""}));
  EXPECT_EQ(rows[1], (WarningRow{"", "T2", "", ""}));
  EXPECT_EQ(rows[2], (WarningRow{"12", "7", "", ""}));
  EXPECT_EQ(rows[3].title, "filler 0");
  EXPECT_EQ(rows[49].title, "filler 46");

  // The next warning writes the cleaned rows back, cut to the limit.
  append_warning_history(state.path(), "Newest", "");
  const auto stored = util::parse_json(read(state.path() / "warning-history.json"));
  ASSERT_EQ(stored.size(), 50u);
  EXPECT_EQ(stored[0]["title"], "Newest");
  EXPECT_EQ(stored[1]["title"], "T1");
  // Rows written before rows had ids get one, oldest first, so every row can be named.
  EXPECT_EQ(stored[2].dump(), R"({"at":"","title":"T2","body":"","id":49})");
  // The 50 loaded rows are numbered from the oldest up: filler 46 gets 1, T2 gets 49 and T1 gets
  // 50. The new warning follows with 51, and filler 46 then falls off the end.
  EXPECT_EQ(stored[0]["id"], 51);
}

TEST(TrimText, RemovesAsciiAndUnicodeWhiteSpaceOnlyAtTheEnds) {
  // The third case mixes no-break, em and ideographic spaces with a paragraph separator, and the
  // plain space inside it stays. In the last case the broken bytes are not white space, so the
  // spaces next to them are not at the ends and stay too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00a0\u2003x y\u3000\u2029", "x y"},
      {" doesn\u2019t ", "doesn\u2019t"},
      {"\u00e9", "\u00e9"},
      {"\xFF x \xFF", "\xFF x \xFF"},  // broken bytes are left as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_text(in), out) << in;
}

}  // namespace
}  // namespace orvane::agent
