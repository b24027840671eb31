/*
 * Turns a watch popup into the arguments of a notification call, words D-Bus failures for the
 * user, and remembers which history row belongs to which notification. A presenter builds the
 * call, reports the id the service returns to shown(), and later passes a click's id and action to
 * clicked(). Both take the same lock.
 */
#include "desktop/app/panes/popups.hpp"

namespace orvane::desktop {

void PopupClicks::shown(std::uint32_t notification, long long row_id) {
  const std::lock_guard lock(mutex_);
  rows_[notification] = row_id;
  order_[next_++] = notification;
  // next_ only grows, so begin() is the oldest entry: the 201st popup, stored under key 200, drops
  // key 0 and its notification's row.
  while (order_.size() > POPUPS_REMEMBERED) {
    rows_.erase(order_.begin()->second);
    order_.erase(order_.begin());
  }
}

std::optional<long long> PopupClicks::clicked(std::uint32_t notification,
                                              const QString& action) const {
  if (action != POPUP_CLICK) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const auto found = rows_.find(notification);
  if (found == rows_.end()) return std::nullopt;
  return found->second;
}

NotifyCall notify_call(const agent::Popup& popup, const QString& icon, bool body_markup) {
  NotifyCall call;
  call.app_name = agent::POPUP_APP_NAME;
  call.icon = icon;
  call.summary = QString::fromStdString(popup.title);
  const QString body = QString::fromStdString(popup.body);
  // A service that reads markup would take "<a href=...>" in a subject for a link of its own.
  call.body = body_markup ? body.toHtmlEscaped() : body;
  // The protocol wants a flat list of key and label pairs; this is one pair.
  call.actions = {POPUP_CLICK, popup.row_id > 0 ? POPUP_WHY : POPUP_OPEN_HISTORY};
  // The protocol defines urgency as a byte, so a plain int would travel with the wrong type.
  call.hints.insert("urgency", QVariant::fromValue<uchar>(2));
  call.hints.insert("desktop-entry", QString(ORVANE_DESKTOP_APP_ID));
  call.expire_timeout = -1;
  return call;
}

bool no_service_answers(const QString& dbus_error_name) {
  // "Failed" gets the fallback sentence, so NoReply gives true and AccessDenied false.
  return popup_failure(dbus_error_name) != popup_failure("org.freedesktop.DBus.Error.Failed");
}

QString popup_failure(const QString& dbus_error_name) {
  if (dbus_error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      dbus_error_name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return "no notification service runs in this desktop session";
  if (dbus_error_name == "org.freedesktop.DBus.Error.NoReply" ||
      dbus_error_name == "org.freedesktop.DBus.Error.Timeout" ||
      dbus_error_name == "org.freedesktop.DBus.Error.TimedOut")
    return "the notification service did not answer";
  if (dbus_error_name == "org.freedesktop.DBus.Error.Disconnected" || dbus_error_name.isEmpty())
    return "there is no desktop session bus";
  return "the notification service refused the popup";
}

}  // namespace orvane::desktop
