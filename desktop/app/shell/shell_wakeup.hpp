// The wake-up channel: AppKit delivers menu actions, the Dock's reopen and the became-active
// notification outside Qt's event dispatch, where calling into Qt (even to post an event) is not
// allowed. Those callbacks only write one byte here; Qt's event loop sees the channel readable
// and hands the bytes to the shell. "o" opens the window, "a" reports an activation, "q" quits.
#pragma once

#include <QObject>
#include <functional>
#include <string_view>

class QSocketNotifier;

namespace orvane::desktop {

enum class WakeupAction { none, quit, open, activate };

// What one read of the channel asks for: "q" wins over "o", which wins over "a"; an activation
// counts only while activations are not being ignored.
WakeupAction wakeup_action(std::string_view bytes, bool ignore_activate);

class WakeupChannel : public QObject {
 public:
  // Installs the channel; `on_bytes` gets what each read returned (up to 64 bytes).
  explicit WakeupChannel(std::function<void(std::string_view)> on_bytes);
  ~WakeupChannel() override;

  bool is_open() const;
  // Safe from any AppKit callback; nothing when the channel is closed or full.
  void write(char byte);
  // Unregisters and closes both ends, ignoring failures.
  void close();

 private:
  void drain();

  std::function<void(std::string_view)> on_bytes_;
  int read_end_ = -1;
  int write_end_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane::desktop
