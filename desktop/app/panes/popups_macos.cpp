// The system's own tool shows the watch's popups here; a click on one opens nothing.
#include "desktop/app/panes/popups.hpp"

namespace orvane::desktop {

std::unique_ptr<QObject> install_window_popups(OrvaneDesktop&) { return nullptr; }

}  // namespace orvane::desktop
