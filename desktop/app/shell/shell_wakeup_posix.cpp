// The channel as a non-blocking pipe whose read end Qt's event loop watches.
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <string>

#include "desktop/app/shell/shell_wakeup.hpp"
#include "desktop/platform/menubar_log.hpp"

namespace orvane::desktop {
namespace {

bool make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

WakeupChannel::WakeupChannel(std::function<void(std::string_view)> on_bytes)
    : on_bytes_(std::move(on_bytes)) {
  int ends[2];
  if (::pipe(ends) != 0) {
    platform::menubar_log("wake-up channel failed: no pipe");
    return;
  }
  if (!make_non_blocking(ends[0]) || !make_non_blocking(ends[1])) {
    ::close(ends[0]);
    ::close(ends[1]);
    platform::menubar_log("wake-up channel failed: pipe stays blocking");
    return;
  }
  read_end_ = ends[0];
  write_end_ = ends[1];
  notifier_ = new QSocketNotifier(read_end_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

WakeupChannel::~WakeupChannel() { close(); }

bool WakeupChannel::is_open() const { return write_end_ >= 0; }

void WakeupChannel::write(char byte) {
  if (write_end_ < 0) return;
  // A full pipe already holds a wake-up the loop has not read yet; this byte may go.
  [[maybe_unused]] const ssize_t written = ::write(write_end_, &byte, 1);
}

void WakeupChannel::drain() {
  if (read_end_ < 0) return;
  char bytes[64];
  const ssize_t got = ::read(read_end_, bytes, sizeof bytes);
  if (got <= 0) return;
  // The handler may quit and close the channel; it gets its own copy of the bytes.
  const std::string copy(bytes, static_cast<std::size_t>(got));
  if (on_bytes_) on_bytes_(copy);
}

void WakeupChannel::close() {
  if (notifier_ != nullptr) {
    // Closing may happen inside the notifier's own signal (a "q" read): it goes once that ends.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
  read_end_ = -1;
  write_end_ = -1;
}

}  // namespace orvane::desktop
