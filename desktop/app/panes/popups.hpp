// The window's own popups: where the desktop has a notification service the window talks to it
// itself, so a click on a warning opens "Why?" for that warning's row (a summary opens the
// History). Elsewhere the system's tool shows them, without a click.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/watch/notify.hpp"

namespace orvane::desktop {

class OrvaneDesktop;

// The action a click on the popup's body sends (the notification protocol's default action);
// its label is what a service that draws buttons shows.
inline constexpr const char* POPUP_CLICK = "default";
inline constexpr const char* POPUP_WHY = "Why?";
inline constexpr const char* POPUP_OPEN_HISTORY = "Open History";
// How many shown popups are remembered for their clicks; the oldest is forgotten first.
inline constexpr std::size_t POPUPS_REMEMBERED = 200;

// Which notification shows which history row. Filled from the watch thread, read on the GUI
// thread, so it takes a lock.
class PopupClicks {
 public:
  void shown(std::uint32_t notification, long long row_id);
  // The row a click on one of our notifications opens (0: the History); nothing for a
  // notification that is not ours, or an action we did not offer.
  // A closed popup stays remembered: some services send its click after closing it.
  std::optional<long long> clicked(std::uint32_t notification, const QString& action) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, long long> rows_;
  std::map<std::uint64_t, std::uint32_t> order_;  // shown order -> notification
  std::uint64_t next_ = 0;
};

// The arguments of the notification service's Notify call for `popup`: app name, no
// replacement, icon, summary, body (markup characters escaped when the service reads markup),
// the one click action, urgency critical and the app's desktop entry, and no expiry.
struct NotifyCall {
  QString app_name;
  QString icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout = -1;
};
NotifyCall notify_call(const agent::Popup& popup, const QString& icon, bool body_markup);

// Whether the D-Bus error says no service answers at all (none runs, it did not answer in
// time, there is no bus), rather than that the one that answers refused the call.
bool no_service_answers(const QString& dbus_error_name);

// The user's words for a popup the notification service did not take, from the D-Bus error
// name.
QString popup_failure(const QString& dbus_error_name);

// Installs the window's popups for the life of the returned object (nothing where the system's
// tool stays); the watch's popups then go to the notification service and their clicks to
// `window`. A popup that cannot be shown is told to the window (note_popup_check).
std::unique_ptr<QObject> install_window_popups(OrvaneDesktop& window);

}  // namespace orvane::desktop
