// One line of user text for any error, as the status line and message boxes show it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr const char* GMAIL_APP_PASSWORD_HINT =
    "Gmail rejected the mailbox password. Click Google app password, paste a 16-character Google "
    "app password, then Save this company inbox.";

std::string human_error(std::string_view message);
std::string human_error(const std::exception& error);

}  // namespace orvane::desktop
