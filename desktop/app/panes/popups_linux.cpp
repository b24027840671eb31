// The watch's popups through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), with a click that opens "Why?" for the warning's row.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <variant>

#include "agent/settings/event_log.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/assets.hpp"
#include "desktop/app/panes/popups.hpp"
#include "desktop/app/panes/window.hpp"

namespace orvane::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct PopupState {
  PopupClicks clicks;
  QString icon;
  // Whether the service reads markup in the body: asked once, on the first popup.
  std::atomic<int> markup{-1};
};

// Whether the service says it reads body markup (asked once; a service that cannot say is
// taken to read it, so escaped text is at worst shown with its entities), or the D-Bus error of
// a service that did not answer at all: the popup is then not tried as well, so a mute service
// holds a pass up for one time limit, not two.
std::variant<bool, QString> reads_markup(QDBusConnection& bus, PopupState& state) {
  const int known = state.markup.load();
  if (known >= 0) return known == 1;
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  const QDBusReply<QStringList> reply =
      bus.call(ask, QDBus::Block, static_cast<int>(agent::POPUP_TIME_LIMIT.count() * 1000));
  if (!reply.isValid()) {
    const QString error = reply.error().name();
    return no_service_answers(error) ? std::variant<bool, QString>(error)
                                     : std::variant<bool, QString>(true);
  }
  const bool markup = reply.value().contains("body-markup");
  state.markup.store(markup ? 1 : 0);
  return markup;
}

// Runs `step` on the GUI thread with the window, when it still exists then.
void on_window(const QPointer<OrvaneDesktop>& window, std::function<void(OrvaneDesktop&)> step) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [window, step = std::move(step)] {
        if (window) step(*window);
      },
      Qt::QueuedConnection);
}

// Receives the service's clicks on the GUI thread and opens the row they name.
class PopupListener : public QObject {
  Q_OBJECT

 public:
  PopupListener(OrvaneDesktop& window, std::shared_ptr<PopupState> state)
      : window_(&window), state_(std::move(state)) {
    // Any sender: the service's unique name changes when it restarts.
    QDBusConnection::sessionBus().connect(QString(), kPath, kInterface, "ActionInvoked", this,
                                          SLOT(action(uint, QString)));
  }
  ~PopupListener() override {
    agent::set_popup_presenter(nullptr);
    QDBusConnection::sessionBus().disconnect(QString(), kPath, kInterface, "ActionInvoked", this,
                                             SLOT(action(uint, QString)));
  }

 public slots:
  void action(uint notification, const QString& key) {
    const std::optional<long long> row = state_->clicks.clicked(notification, key);
    if (!row || !window_) return;
    agent::log_event("popup-clicked", {{"row", *row}});
    window_->actions().open_why(*row);
  }

 private:
  QPointer<OrvaneDesktop> window_;
  std::shared_ptr<PopupState> state_;
};

std::string present(const agent::Popup& popup, PopupState& state,
                    const QPointer<OrvaneDesktop>& window) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString failure;
  if (!bus.isConnected()) {
    failure = popup_failure(QString());
  } else {
    const std::variant<bool, QString> markup = reads_markup(bus, state);
    if (const QString* error = std::get_if<QString>(&markup)) {
      failure = popup_failure(*error);
    } else {
      const NotifyCall call = notify_call(popup, state.icon, std::get<bool>(markup));
      QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
      message << call.app_name << uint(0) << call.icon << call.summary << call.body << call.actions
              << call.hints << call.expire_timeout;
      const QDBusReply<uint> reply =
          bus.call(message, QDBus::Block, static_cast<int>(agent::POPUP_TIME_LIMIT.count() * 1000));
      if (reply.isValid()) {
        state.clicks.shown(reply.value(), popup.row_id);
        return agent::METHOD_DESKTOP_BUS;
      }
      failure = popup_failure(reply.error().name());
    }
  }
  // Told in the window and the tray until the user reads the warning in the History.
  on_window(window, [failure](OrvaneDesktop& shown) { shown.note_popup_check(false, failure); });
  return agent::METHOD_FILE;
}

}  // namespace

std::unique_ptr<QObject> install_window_popups(OrvaneDesktop& window) {
  auto state = std::make_shared<PopupState>();
  const std::filesystem::path icon = asset_dir() / "orvane.png";
  std::error_code error;
  state->icon = std::filesystem::is_regular_file(icon, error)
                    ? QString::fromStdString(icon.string())
                    : QString(agent::POPUP_ICON);
  auto listener = std::make_unique<PopupListener>(window, state);
  agent::set_popup_presenter(
      [state, target = QPointer<OrvaneDesktop>(&window)](const agent::Popup& popup) {
        return present(popup, *state, target);
      });
  return listener;
}

}  // namespace orvane::desktop

#include "popups_linux.moc"
