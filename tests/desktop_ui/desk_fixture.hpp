// What the window's action tests share: dialogs that answer from a script and record what was
// shown, and a home folder of the test's own (HOME, XDG folders, settings, state) in which every
// hosted service points at a closed loopback port, so nothing waits on DNS or the internet.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/window.hpp"
#include "login_stub.hpp"
#include "system_commands.hpp"

namespace desk_test {

namespace fs = std::filesystem;

// Where nothing listens: the discard port of the loopback address refuses at once.
inline constexpr const char* CLOSED_URL = "http://127.0.0.1:9";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

struct Told {
  QString message;
  bool error;
};

struct Asked {
  QString title;
  QString prompt;
  bool secret;
};

class ScriptedDialogs : public orvane::desktop::Dialogs {
 public:
  std::vector<Told> told;
  std::vector<Asked> asked;
  std::deque<std::optional<QString>> answers;  // ask(): nothing left means cancelled
  std::vector<QString> yes_no_asked;           // "title|message"
  std::deque<bool> yes_no_answers;             // nothing left means No
  std::vector<QString> save_titles;
  std::deque<std::optional<QString>> save_answers;
  std::vector<QString> opened_urls;
  std::vector<QString> opened_files;

  std::vector<QString> copy_texts;  // what each Copy button of a copyable message would copy
  void tell(const QString& message, bool error) override { told.push_back({message, error}); }
  void tell_copyable(const QString& message, const QString& copy_text) override {
    told.push_back({message, false});
    copy_texts.push_back(copy_text);
  }
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString&) override {
    asked.push_back({title, prompt, secret});
    if (answers.empty()) return std::nullopt;
    std::optional<QString> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool ask_yes_no(const QString& title, const QString& message) override {
    yes_no_asked.push_back(title + "|" + message);
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  std::optional<QString> save_file(const orvane::desktop::SaveFileRequest& request) override {
    save_titles.push_back(request.title + "|" + request.default_extension + "|" +
                          request.type_name + "|" + request.pattern + "|" + request.suggested_name);
    if (save_answers.empty()) return std::nullopt;
    std::optional<QString> answer = save_answers.front();
    save_answers.pop_front();
    return answer;
  }
  void open_url(const QString& url) override { opened_urls.push_back(url); }
  void open_file(const QString& path) override { opened_files.push_back(path); }

  QString last_told() const { return told.empty() ? QString() : told.back().message; }
};

// A home of the test's own, installed as HOME and the XDG folders, with the scripted dialogs in
// place; everything is put back when it goes.
class DeskHome {
 public:
  DeskHome() : dir_(std::make_unique<QTemporaryDir>()) {
    const std::string root = dir_->path().toStdString();
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("ORVANE_SECRET_BACKEND", "file", 1);
    for (const char* name : {"ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL", "ORVANE_DOWNLOAD_URL",
                             "ORVANE_SEAL_URL", "ORVANE_VERIFY_URL", "ORVANE_GRAPH_URL"}) {
      setenv(name, CLOSED_URL, 1);
    }
    unsetenv("ORVANE_API_TOKEN");
    unsetenv("ORVANE_APP_VERSION");
    orvane::desktop::set_dialogs(&dialogs);
  }
  ~DeskHome() {
    orvane::desktop::set_dialogs(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  DeskHome(const DeskHome&) = delete;
  DeskHome& operator=(const DeskHome&) = delete;

  fs::path root() const { return fs::path(dir_->path().toStdString()); }
  fs::path config_path() const { return root() / "config" / "orvane" / "agent.json"; }
  fs::path state_dir() const { return root() / "state" / "orvane"; }

  // Settings naming the test's state folder, with these extra members ("\"imap\": {...}").
  void write_settings(const std::string& extra = {}) const {
    write_file(config_path(), "{\"state_dir\": \"" + state_dir().string() + "\", \"base_url\": \"" +
                                  CLOSED_URL + "\", \"desktop_notifications\": false" +
                                  (extra.empty() ? "" : ", " + extra) + "}\n");
  }

  ScriptedDialogs dialogs;
  LoginStub logins;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

// The home above with its settings written and the main window open on it; the side windows,
// which have no parent, go with it.
struct DeskWindow {
  DeskWindow() {
    home.write_settings();
    window = std::make_unique<orvane::desktop::OrvaneDesktop>();
    window->show();
    home.dialogs.told.clear();
  }
  ~DeskWindow() {
    window->close_extra_windows();
    window.reset();
  }
  // Waits for the window's background jobs (checks, exports, diagnostics) to end and deliver.
  bool jobs_done(int timeout_ms = 60000) {
    return QTest::qWaitFor([this] { return window->jobs().idle(); }, timeout_ms);
  }
  DeskWindow(const DeskWindow&) = delete;
  DeskWindow& operator=(const DeskWindow&) = delete;

  DeskHome home;
  std::unique_ptr<orvane::desktop::OrvaneDesktop> window;
};

}  // namespace desk_test
