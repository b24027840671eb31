#include "desktop/app/shell/quit_signal.hpp"

namespace orvane::desktop {

// Windows ends a window program through its window (WM_CLOSE, WM_ENDSESSION), which Qt delivers
// as events already.
void quit_on_terminate_signals(std::function<void()>) {}

}  // namespace orvane::desktop
