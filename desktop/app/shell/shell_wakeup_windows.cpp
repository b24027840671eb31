// Windows has no AppKit and so nothing that calls in from outside Qt's dispatch; the channel
// keeps its contract with a queued call instead of a pipe (Qt cannot watch a pipe there).
#include <QMetaObject>
#include <map>
#include <string>

#include "desktop/app/shell/shell_wakeup.hpp"

namespace orvane::desktop {
namespace {

// The bytes written but not yet read, per channel (only ever touched on the GUI thread).
std::map<const WakeupChannel*, std::string>& pending_map() {
  static std::map<const WakeupChannel*, std::string> pending;
  return pending;
}

std::string& pending_of(const WakeupChannel* channel) { return pending_map()[channel]; }

}  // namespace

WakeupChannel::WakeupChannel(std::function<void(std::string_view)> on_bytes)
    : on_bytes_(std::move(on_bytes)) {
  read_end_ = 0;
  write_end_ = 0;
}

WakeupChannel::~WakeupChannel() { close(); }

bool WakeupChannel::is_open() const { return write_end_ >= 0; }

void WakeupChannel::write(char byte) {
  if (write_end_ < 0) return;
  std::string& pending = pending_of(this);
  pending.push_back(byte);
  if (pending.size() == 1)
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

void WakeupChannel::drain() {
  if (read_end_ < 0) return;
  std::string& pending = pending_of(this);
  const std::string bytes = pending.substr(0, 64);
  pending.erase(0, bytes.size());
  if (!pending.empty())
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
  if (!bytes.empty() && on_bytes_) on_bytes_(bytes);
}

void WakeupChannel::close() {
  pending_map().erase(this);
  read_end_ = -1;
  write_end_ = -1;
}

}  // namespace orvane::desktop
