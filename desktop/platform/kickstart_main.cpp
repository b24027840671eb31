// orvane-extra-kickstart: asks launchd to start the menu-bar extra unless it already runs.
#include "desktop/platform/extra.hpp"

int main(int argc, char** argv) { return orvane::desktop::platform::extra_main(argc, argv); }
