/*
 * Keeps the program reachable through a tray icon and its menu while the main window is hidden.
 * start() builds both, or polls until the desktop offers a tray; show_state() stores the watch's
 * state and repaints the icon, tooltip and first menu entry from it. Menu entries, icon clicks and
 * a second start's request all come back through restore_window(). Closing the window hides it
 * only if one of those ways back exists at that moment.
 */
#include "desktop/app/shell/shell_tray.hpp"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "desktop/app/kit/theme.hpp"
#include "desktop/app/shell/shell_icons.hpp"
#include "desktop/app/shell/shell_second_start.hpp"

namespace orvane::desktop {

TrayShell::TrayShell(ShellHost host)
    : TrayShell(std::move(host), QSystemTrayIcon::isSystemTrayAvailable()) {
  // Only this constructor asked the system, so only here may start() keep polling; a caller that
  // passed the availability itself has its answer kept.
  tray_from_system_ = true;
}

TrayShell::TrayShell(ShellHost host, bool tray_available)
    : host_(std::move(host)), tray_available_(tray_available) {}

TrayShell::~TrayShell() { stop(); }

void TrayShell::start() {
  // An existing icon makes a repeated call do nothing.
  if (tray_) return;
  if (!tray_available_) {
    // The panel that holds the tray often starts after the programs of the session: look for
    // it every few seconds, and put the icon up once it is there.
    if (tray_from_system_ && tray_watch_ == nullptr) {
      tray_watch_ = new QTimer(this);
      tray_watch_->setInterval(3000);
      connect(tray_watch_, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        // Stopped and marked available first, so that the nested start() goes past the check above
        // and builds the menu and icon.
        tray_watch_->stop();
        tray_available_ = true;
        start();
      });
      tray_watch_->start();
    }
    return;
  }
  menu_ = std::make_unique<QMenu>();
  // show_state() may have come before the tray existed; its stored line is used then.
  status_action_ = menu_->addAction(state_line_.isEmpty() ? QString("Orvane") : state_line_);
  status_action_->setEnabled(false);
  menu_->addSeparator();
  const auto entry = [this](const char* label, const std::function<void()>& run) {
    QAction* action = menu_->addAction(label);
    // Queued, like Quit: the entry's work may open windows while the menu still closes.
    connect(
        action, &QAction::triggered, this,
        [this, run] {
          // The window comes back first, so the entry's work starts with it on screen.
          restore_window();
          if (run) run();
        },
        Qt::QueuedConnection);
  };
  entry("Check now", host_.check_now);
  entry("History", host_.show_history);
  entry("Settings", host_.show_settings);
  menu_->addSeparator();
  open_action_ = menu_->addAction("Open Orvane");
  menu_->addSeparator();
  quit_action_ = menu_->addAction("Quit Orvane");
  connect(open_action_, &QAction::triggered, this, [this] { restore_window(); });
  // Queued: quitting destroys the window, and with it this shell and the menu that is still
  // delivering the click.
  connect(
      quit_action_, &QAction::triggered, this,
      [this] {
        // The menu prefers the quit that speaks to the user first; the plain one is the fallback.
        if (host_.ask_quit)
          host_.ask_quit();
        else if (host_.quit)
          host_.quit();
      },
      Qt::QueuedConnection);

  tray_ = std::make_unique<QSystemTrayIcon>();
  apply_state();
  // The icon does not take ownership of the menu, so menu_ has to outlive its use by tray_.
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as the right click that opens the menu, must not raise the
            // window.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              restore_window();
          });
  tray_->show();
}

bool TrayShell::listen_for_second_start(const std::filesystem::path& state_dir) {
  if (!second_start_)
    second_start_ = std::make_unique<SecondStartServer>([this] { restore_window(); });
  // A repeated call reuses the server object, which closes its old socket before listening again.
  return second_start_->listen(state_dir);
}

bool TrayShell::has_way_back() const {
  return (tray_ && tray_->isVisible()) || (second_start_ && second_start_->listening());
}

void TrayShell::close_window() {
  // Without a mail source there is nothing to watch, so closing ends the program even if a tray
  // icon is up.
  if (!(host_.has_source && host_.has_source())) {
    if (host_.quit) host_.quit();
  } else if (has_way_back()) {
    host_.window->hide();
  } else {
    host_.window->showMinimized();
  }
}

void TrayShell::restore_window() { bring_back(host_.window); }

// Runs again from the destructor after an explicit call; the null checks let the second pass find
// nothing to do. The icon goes before the menu it points to, and the action pointers are cleared
// because the menu owned those actions.
void TrayShell::stop() {
  if (tray_) tray_->hide();
  tray_.reset();
  menu_.reset();
  open_action_ = nullptr;
  quit_action_ = nullptr;
  if (second_start_) second_start_->close();
}

void TrayShell::show_state(WatchState state, const QString& line) {
  // Stored even with no tray yet, so start() can apply it when the icon is made.
  state_ = state;
  state_line_ = line;
  apply_state();
}

void TrayShell::apply_state() {
  if (!tray_) return;
  // The app's icon with a dot in the corner: green while checking, amber when something needs
  // the user, grey while mail is not checked.
  QIcon base = QApplication::windowIcon();
  QPixmap pixmap = base.isNull() ? QPixmap::fromImage(drawn_app_mark(64)) : base.pixmap(64, 64);
  // An icon can be present and still yield no pixmap, for instance when its file cannot be read.
  if (pixmap.isNull()) pixmap = QPixmap::fromImage(drawn_app_mark(64));
  {
    // The inner block ends the painter before the pixmap is copied into the icon.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor dot(state_ == WatchState::good      ? LIVE
                     : state_ == WatchState::warning ? AMBER
                                                     : MUTED);
    painter.setPen(QPen(QColor(BG), 3));
    painter.setBrush(dot);
    // Scaled from the real width, as pixmap() may return less than asked. At 64 the dot is 128 / 5
    // = 25 wide and starts at 64 - 25 - 2 = 37; the margin of 2 leaves room for the outer half of
    // the 3-pixel ring.
    const int size = pixmap.width() * 2 / 5;
    painter.drawEllipse(pixmap.width() - size - 2, pixmap.height() - size - 2, size, size);
  }
  tray_->setIcon(QIcon(pixmap));
  if (status_action_ != nullptr)
    status_action_->setText(state_line_.isEmpty() ? QString("Orvane") : state_line_);
  tray_->setToolTip(state_line_.isEmpty() ? QString("Orvane") : "Orvane: " + state_line_);
}

}  // namespace orvane::desktop
