// The macOS shell's own log, ~/Library/Logs/orvane-desktop.log: one line per diagnostic message,
// each also written to standard error as "Orvane menu bar: <message>". It stays on the computer;
// the diagnostics report includes its tail.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::desktop::platform {

std::filesystem::path menubar_log_path();

// Appends the message (folder created when missing); failures to write are ignored.
void menubar_log(std::string_view message);

}  // namespace orvane::desktop::platform
