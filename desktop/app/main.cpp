// orvane-desktop: one window per user, watching the company inbox in the background.
//
// A hidden option serves the screenshot script: --grab <what> <file.png> opens a pane ("work",
// "check", "more") or a side window ("mail-app", "history", "feedback"), saves a picture of it
// and quits.
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "agent/runtime/instance.hpp"
#include "agent/runtime/leave.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/allocator.hpp"
#include "agent/util/tls.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/popups.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/app/shell/app_setup.hpp"
#include "desktop/app/shell/quit_signal.hpp"
#include "desktop/app/shell/shell_second_start.hpp"
#include "desktop/core/autostart.hpp"
#include "desktop/platform/mac_platform.hpp"

namespace {

// Opens what --grab names and returns the window to take the picture of.
QWidget* open_for_grab(orvane::desktop::OrvaneDesktop* window, const QString& what) {
  if (what == "mail-app") {
    window->show_help();
    return window->help_slot();
  }
  if (what == "history") {
    window->actions().show_history();
    return window->history_slot();
  }
  if (what == "why") {
    // As after a click on the popup of the History's row 1.
    window->actions().open_why(1);
    return window->history_slot();
  }
  if (what == "feedback") {
    window->actions().show_feedback();
    return window->feedback_slot();
  }
  window->open_pane(what);
  return window;
}

int run(int argc, char** argv) {
  using namespace orvane;
  if (desktop::asks_for_version(argc, argv)) {
    std::cout << "orvane-desktop " << ORVANE_VERSION << std::endl;
    return 0;
  }
  if (desktop::asks_for_help(argc, argv)) {
    std::cout << desktop::HELP_TEXT << std::flush;
    return 0;
  }
  agent::install_default_trust();
  // Without a display the toolkit aborts the process with a core dump; say why and leave with 1
  // before anything is started or locked.
  if (const std::optional<std::string> reason = desktop::missing_display()) {
    std::cerr << "orvane-desktop: " << *reason << std::endl;
    return 1;
  }
  const std::filesystem::path state_dir = agent::default_state_dir();
  if (!agent::hold_instance_lock(state_dir)) {
    if (const std::optional<long> watch = agent::headless_watch_holding(state_dir)) {
      // No window to hand off to: the watch without a window has the mailbox. Leaving with 0
      // and no word would look like a start that did nothing.
      QApplication app(argc, argv);
      desktop::configure_application(app);
      // The end of the session (or a kill by its signal) dismisses the message like a click:
      // ready before the first word, so a stop that follows the words never meets a program
      // without its answer to it.
      desktop::quit_on_terminate_signals([] { QCoreApplication::exit(1); });
      agent::log_event("desktop-headless-watch-running", {{"pid", std::to_string(*watch)}});
      const std::string reason = desktop::headless_watch_text(*watch);
      std::cerr << "orvane-desktop: " << reason << std::endl;
      desktop::tell_user(QString::fromStdString(reason));
      return 1;
    }
    agent::log_event("desktop-duplicate-exit");
    // macOS activates the running copy by its bundle; elsewhere the running copy listens beside
    // the lock and shows its window when asked. Either way this copy leaves with 0.
    agent::handoff_to_running();
    QCoreApplication app(argc, argv);
    desktop::ask_running_copy_to_open(state_dir);
    return 0;
  }
  agent::log_event("desktop-start",
                   {{"ui", desktop::UI_VERSION}, {"frozen", desktop::is_packaged()}});

  QApplication app(argc, argv);
  desktop::configure_application(app);
  std::cerr << "Orvane desktop " << desktop::UI_VERSION << " from "
            << desktop::running_executable().string() << std::endl;

  QString grab_pane;
  QString grab_path;
  for (int i = 1; i + 2 < argc; ++i) {
    if (std::strcmp(argv[i], "--grab") == 0) {
      grab_pane = argv[i + 1];
      grab_path = argv[i + 2];
    }
  }

  desktop::OrvaneDesktop* window = nullptr;
  try {
    window = new desktop::OrvaneDesktop();
  } catch (const std::exception& error) {
    agent::log_event("desktop-ui-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
    throw;
  }
  // The window goes only through quit() ("Quit Orvane", or closing with nothing to watch); the
  // end of the session ends the event loop by itself.
  QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
  desktop::quit_on_terminate_signals([window = QPointer(window)] {
    if (window) window->quit();
  });
  // Popups the window shows itself answer a click with that warning's "Why?".
  const std::unique_ptr<QObject> popups = desktop::install_window_popups(*window);
  QObject::connect(window, &QObject::destroyed, &app, [] { agent::set_popup_presenter(nullptr); });
  window->listen_for_second_start(state_dir);
  window->show();

  if (!grab_path.isEmpty()) {
    QTimer::singleShot(800, window, [window, grab_pane, grab_path] {
      QPointer<QWidget> shown = open_for_grab(window, grab_pane);
      QTimer::singleShot(400, window, [window, shown, grab_path] {
        const bool saved = shown && shown->grab().save(grab_path, "PNG");
        if (!saved) std::cerr << "Could not save " << grab_path.toStdString() << std::endl;
        window->quit();
      });
    });
  }
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  orvane::agent::util::keep_freed_memory_for_reuse();
  orvane::agent::install_default_trust();
  // The process is "Orvane" in the menu bar and the Dock before any window exists (macOS).
  orvane::desktop::platform::adopt_app_identity();
  // A watch pass may still be at work on its own thread: see leave_process.
  return orvane::agent::leave_process(run(argc, argv));
}
