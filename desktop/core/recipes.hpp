// The mail-app recipe: how to point Outlook, Apple Mail or Thunderbird at the local submit
// helper. Shown in the desktop's Mail app window.
#pragma once

#include <string>

namespace orvane::desktop {

// The command the recipe names for the first-send check from a terminal.
inline constexpr const char* FIRST_SEND_COMMAND = "orvane-agent --first-send";

// Paragraphs separated by one empty line, ending with a line feed.
std::string recipe_text();

}  // namespace orvane::desktop
