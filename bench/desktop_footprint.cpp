// orvane-bench-desktop: what the desktop window costs the user's machine, next to a bare Qt 6
// window measured in the same run: the time from start to the first painted frame, and, once the
// window is hidden and the first watch pass is over, the CPU time over 30 idle seconds and the
// resident memory; then the window is shown again and resized 300 times (as a user dragging its
// corner would), and the resident memory after the sweep is set next to the memory before it.
//
// Run without arguments it starts itself as a fresh process per window, so start-up and memory
// are each program's own. The desktop gets a throw-away home whose settings name an
// empty folder mailbox, with every service address on a closed loopback port: a pass needs no
// network, and nothing of the user's own settings, secrets or login items is touched. The window
// platform is whatever the environment picks (scripts/bench runs it on a virtual X display).
//
// One run each, printed as figures; nothing here asserts a time.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/runtime/instance.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/tls.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/core/autostart.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the hidden window is left alone while its CPU time is counted. The watch waits a
// minute between passes, so the whole stretch falls between the first pass and the second.
constexpr auto kIdle = 30s;
// After the first pass (the bare window: after its first frame), time for whatever the start
// left queued to run, the desktop's 1200 ms update check included, before counting begins.
constexpr auto kSettle = 3s;
// The first pass over an empty folder takes well under a second; this only stops a hang.
constexpr auto kPassLimit = 30s;
// The resize sweep: this many sizes, each given time for the painted faces to redraw (they
// paint 12 ms after the last resize of a burst).
constexpr int kResizes = 300;
constexpr auto kResizeStep = 25ms;

// Set by the parent to the moment it spawned the child, on the monotonic clock both share, so
// the start-up figure includes loading the program and its libraries. Its presence also marks
// a child started by the parent: the window modes only ever run in the throw-away home.
constexpr const char* kLaunchedVariable = "ORVANE_BENCH_LAUNCHED_NS";
constexpr const char* kChildFlag = "--child";
constexpr const char* kMinimal = "minimal";
constexpr const char* kDesktop = "desktop";
// A bare window that ends at its first frame, unmeasured: whichever window came first would
// otherwise also pay for the cold start of the display server, the font cache and the page
// cache.
constexpr const char* kWarmUp = "warm-up";

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// User plus system time of every thread of this process so far.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// VmRSS of /proc/self/status in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  throw std::runtime_error("/proc/self/status has no VmRSS line");
}

// What one child reports on its standard output, as one line: "figures <first frame ms>
// <idle CPU ms> <idle seconds> <resident KiB> <resident KiB after the resizes> <platform>".
struct Figures {
  double first_frame_ms = 0;
  double idle_cpu_ms = 0;
  double idle_seconds = 0;
  long resident_kib = 0;
  long resized_kib = 0;
  std::string platform;
};

// ---- the child: one window ---------------------------------------------------------------------

// Whatever the window wants to tell or ask goes to standard error, never into a modal box that
// would sit on the idle loop with nobody to close it.
class QuietDialogs : public orvane::desktop::Dialogs {
 public:
  void tell(const QString& message, bool) override {
    std::cerr << "orvane-bench-desktop: the window says: " << message.toStdString() << std::endl;
  }
  std::optional<QString> ask(const QString&, const QString&, bool, const QString&) override {
    return std::nullopt;
  }
};

// Catches the first paint of any widget of one top-level window. Painting and the flush to the
// screen happen in one go when the window is first exposed, so the frame is on screen once that
// event has been handled: a call queued at the first paint runs right after it.
class FirstFrame : public QObject {
 public:
  FirstFrame(QWidget* window, std::function<void()> painted)
      : window_(window), painted_(std::move(painted)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      qApp->removeEventFilter(this);
      QMetaObject::invokeMethod(this, painted_, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
  std::function<void()> painted_;
};

// Runs after the first frame with the window hidden: polls `ready` (nothing: keep waiting; an
// empty text: go on; any other text: the reason the window cannot be measured), lets the start
// settle, counts CPU time over the idle stretch, prints the figures and ends the event loop.
class IdleMeter : public QObject {
 public:
  IdleMeter(QWidget* window, double first_frame_ms,
            std::function<std::optional<std::string>()> ready)
      : window_(window), ready_(std::move(ready)) {
    figures_.first_frame_ms = first_frame_ms;
    figures_.platform = QApplication::platformName().toStdString();
    waited_since_ = monotonic_ns();
    poll();
  }

  bool succeeded() const { return succeeded_; }

 private:
  void poll() {
    if (std::optional<std::string> problem = ready_()) {
      if (!problem->empty()) return fail(*problem);
      QTimer::singleShot(kSettle, this, [this] { count_idle(); });
      return;
    }
    if (monotonic_ns() - waited_since_ > std::chrono::nanoseconds(kPassLimit).count()) {
      return fail("the first watch pass did not end within 30 s");
    }
    QTimer::singleShot(100ms, this, [this] { poll(); });
  }

  void count_idle() {
    const double cpu_before = cpu_ms();
    const std::int64_t wall_before = monotonic_ns();
    // Precise: a coarse timer may be late by 5 % of the interval, which would stretch the count.
    QTimer::singleShot(kIdle, Qt::PreciseTimer, this, [this, cpu_before, wall_before] {
      figures_.idle_cpu_ms = cpu_ms() - cpu_before;
      figures_.idle_seconds = static_cast<double>(monotonic_ns() - wall_before) / 1e9;
      figures_.resident_kib = resident_kib();
      window_->show();
      resize_step(0);
    });
  }

  // One size of the sweep: wider and taller by a pixel each step, starting at the window's
  // minimum, so every step is a size not drawn before.
  void resize_step(int done) {
    if (window_.isNull()) return fail("the window went away during the resize sweep");
    if (done == kResizes) return report();
    const QSize base = window_->minimumSize().expandedTo(QSize(640, 480));
    window_->resize(base.width() + done, base.height() + done / 2);
    QTimer::singleShot(kResizeStep, this, [this, done] { resize_step(done + 1); });
  }

  void report() {
    figures_.resized_kib = resident_kib();
    std::printf("figures %.3f %.3f %.3f %ld %ld %s\n", figures_.first_frame_ms,
                figures_.idle_cpu_ms, figures_.idle_seconds, figures_.resident_kib,
                figures_.resized_kib, figures_.platform.c_str());
    std::fflush(stdout);
    succeeded_ = true;
    // exit, not quit: quit first asks every window to close, and the desktop's close control
    // only hides it, which cancels the quit.
    QApplication::exit(0);
  }

  void fail(const std::string& reason) {
    std::cerr << "orvane-bench-desktop: " << reason << std::endl;
    QApplication::exit(1);
  }

  QPointer<QWidget> window_;
  std::function<std::optional<std::string>()> ready_;
  Figures figures_;
  std::int64_t waited_since_ = 0;
  bool succeeded_ = false;
};

int run_child(const std::string& mode, std::int64_t launched_ns, int argc, char** argv) {
  using namespace orvane;
  const bool is_desktop = mode == kDesktop;
  const bool warm_up = mode == kWarmUp;
  if (is_desktop) {
    // The program's own start before its window: trust store, then the one-copy lock.
    agent::install_default_trust();
    if (!agent::hold_instance_lock(agent::default_state_dir())) {
      std::cerr
          << "orvane-bench-desktop: another desktop holds the lock of the bench's state folder"
          << std::endl;
      return 1;
    }
  }

  QApplication app(argc, argv);
  // Start at login's system commands go nowhere: the bench must not touch the machine's
  // service manager whatever the throw-away settings say.
  desktop::set_command_runner([](const std::vector<std::string>&) {});
  QuietDialogs quiet;
  desktop::set_dialogs(&quiet);

  // The desktop is made and ended as the program makes and ends it: quit() destroys it later,
  // and its going ends the loop. A window that went early (settings without a mailbox) is
  // caught through the guarded pointer.
  std::unique_ptr<QWidget> bare;
  QPointer<desktop::OrvaneDesktop> orvane;
  QWidget* window = nullptr;
  if (is_desktop) {
    orvane = new desktop::OrvaneDesktop();
    QObject::connect(orvane, &QObject::destroyed, &app, &QApplication::quit);
    window = orvane;
  } else {
    bare = std::make_unique<QWidget>();
    bare->setWindowTitle("Minimal");
    bare->resize(1100, 720);  // the size the desktop asks for first
    window = bare.get();
  }

  std::unique_ptr<IdleMeter> meter;
  FirstFrame first_frame(window, [&] {
    const double first_frame_ms = static_cast<double>(monotonic_ns() - launched_ns) / 1e6;
    if (warm_up) {
      QApplication::exit(0);
      return;
    }
    std::function<std::optional<std::string>()> ready = [] {
      return std::optional<std::string>("");
    };
    if (is_desktop) {
      if (orvane.isNull()) return;  // gone already; the loop is ending
      // The close control, as the user would; with a mailbox the watch goes on behind it. Where
      // the shell has no way back (no tray, no second-start channel) it only minimises, so the
      // window is hidden outright: the figures are for the hidden window.
      orvane->close();
      if (orvane->isVisible()) orvane->hide();
      ready = [&orvane]() -> std::optional<std::string> {
        if (orvane.isNull()) return "the window went away";
        const QString status = orvane->last_status();
        if (status == desktop::START_STATUS) return std::nullopt;  // no pass has ended yet
        if (!status.startsWith("Checked "))
          return "the first watch pass failed: " + status.toStdString();
        return "";
      };
    } else {
      bare->hide();
    }
    meter = std::make_unique<IdleMeter>(window, first_frame_ms, std::move(ready));
  });
  window->show();
  const int status = app.exec();
  if (!orvane.isNull()) {
    orvane->quit();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  desktop::set_dialogs(nullptr);
  if (status == 0 && !warm_up && !(meter && meter->succeeded())) {
    std::cerr << "orvane-bench-desktop: the " << mode << " window went away before it was measured"
              << std::endl;
    return 1;
  }
  return status;
}

// ---- the parent: both windows, one after the other ----------------------------------------------

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A throw-away home for the desktop: settings naming an empty folder mailbox, state beside them.
// Every variable the desktop reads for its folders, secrets and services points into it or at
// a loopback port where nothing listens (9, discard), so a stray call fails at once.
struct DesktopHome {
  fs::path root;

  DesktopHome() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-desktop-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder: " +
                               std::string(std::strerror(errno)));
    root = pattern;
    const fs::path inbox = root / "inbox";
    const fs::path state = root / "state" / "orvane";
    fs::create_directories(inbox);
    fs::create_directories(state);
    const auto quoted = [](const fs::path& path) {
      return orvane::agent::util::Json(path.string()).dump();
    };
    write_file(root / "config" / "orvane" / "agent.json",
               "{\"folder\": {\"inbox\": " + quoted(inbox) + ", \"reports\": " + quoted(inbox) +
                   "}, \"state_dir\": " + quoted(state) +
                   ", \"base_url\": \"http://127.0.0.1:9\", \"desktop_notifications\": false}\n");
  }
  ~DesktopHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  DesktopHome(const DesktopHome&) = delete;
  DesktopHome& operator=(const DesktopHome&) = delete;

  void enter() const {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("ORVANE_SECRET_BACKEND", "file", 1);
    for (const char* name : {"ORVANE_SEAL_URL", "ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL",
                             "ORVANE_VERIFY_URL", "ORVANE_DOWNLOAD_URL", "ORVANE_GRAPH_URL"}) {
      setenv(name, "http://127.0.0.1:9", 1);
    }
    for (const char* name :
         {"ORVANE_API_TOKEN", "ORVANE_GRAPH_TOKEN", "ORVANE_IMAP_PASSWORD", "ORVANE_SMTP_PASSWORD",
          "ORVANE_GMAIL_ADDRESS", "ORVANE_GMAIL_APP_PASSWORD"}) {
      unsetenv(name);
    }
  }
};

// Starts this program again in `mode`, in the current environment, and returns what it printed.
// Its standard error is passed on as it is, so the reason for a failure shows.
std::string run_window(const std::string& mode) {
  using namespace orvane::agent::util;
  ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 2min;  // a window that never paints or never idles must not hang the bench
  options.environment.emplace();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kLaunchedVariable, std::strlen(kLaunchedVariable)) != 0)
      options.environment->push_back(*entry);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  options.environment->push_back(std::string(kLaunchedVariable) + "=" +
                                 std::to_string(monotonic_ns()));
  const ProcessResult result = run_process({self, kChildFlag, mode}, options);
  std::cerr << result.errors << std::flush;
  if (result.timed_out)
    throw std::runtime_error("the " + mode + " window's run did not end within two minutes");
  if (result.exit_code != 0) throw std::runtime_error("the " + mode + " window's run failed");
  return result.output;
}

// The figures line of one window's run.
Figures measure(const std::string& mode) {
  const std::string printed = run_window(mode);
  Figures figures;
  std::istringstream line(printed);
  std::string tag;
  if (!(line >> tag >> figures.first_frame_ms >> figures.idle_cpu_ms >> figures.idle_seconds >>
        figures.resident_kib >> figures.resized_kib >> figures.platform) ||
      tag != "figures") {
    throw std::runtime_error("the " + mode + " window's run printed no figures: \"" + printed +
                             "\"");
  }
  return figures;
}

std::string times(double measured, double baseline) {
  if (baseline <= 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "  = %.1fx", measured / baseline);
  return text;
}

int run_parent() {
  // Every window in the same throw-away home, so the bare one starts with the same (empty) user
  // folders as the desktop; the settings there mean nothing to it.
  const DesktopHome home;
  home.enter();
  run_window(kWarmUp);
  const Figures minimal = measure(kMinimal);
  const Figures desktop = measure(kDesktop);

  std::printf(
      "\nDesktop window footprint (one run each, Qt platform \"%s\"; minimal Qt window = a bare "
      "QWidget):\n",
      desktop.platform.c_str());
  std::printf("  desktop idle CPU over %.0f s: %.1f ms (minimal Qt window: %.1f ms)\n",
              desktop.idle_seconds, desktop.idle_cpu_ms, minimal.idle_cpu_ms);
  std::printf(
      "  desktop resident memory: %.1f MiB (minimal Qt window: %.1f MiB)%s\n",
      desktop.resident_kib / 1024.0, minimal.resident_kib / 1024.0,
      times(static_cast<double>(desktop.resident_kib), static_cast<double>(minimal.resident_kib))
          .c_str());
  std::printf(
      "  desktop resident memory after %d resizes: %.1f MiB, %.2fx its memory before them (minimal "
      "Qt "
      "window: %.2fx)\n",
      kResizes, desktop.resized_kib / 1024.0,
      static_cast<double>(desktop.resized_kib) /
          static_cast<double>(std::max(1L, desktop.resident_kib)),
      static_cast<double>(minimal.resized_kib) /
          static_cast<double>(std::max(1L, minimal.resident_kib)));
  std::printf("  desktop start to first painted frame: %.0f ms (minimal Qt window: %.0f ms)%s\n",
              desktop.first_frame_ms, minimal.first_frame_ms,
              times(desktop.first_frame_ms, minimal.first_frame_ms).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 1) return run_parent();
    const char* launched = std::getenv(kLaunchedVariable);
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0 && launched != nullptr &&
        (std::strcmp(argv[2], kMinimal) == 0 || std::strcmp(argv[2], kDesktop) == 0 ||
         std::strcmp(argv[2], kWarmUp) == 0)) {
      // Qt must not see the child's own arguments.
      int qt_argc = 1;
      return run_child(argv[2], std::strtoll(launched, nullptr, 10), qt_argc, argv);
    }
    std::cerr << "usage: orvane-bench-desktop   (no arguments; it starts each window itself)"
              << std::endl;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "orvane-bench-desktop: " << error.what() << std::endl;
    return 1;
  }
}
