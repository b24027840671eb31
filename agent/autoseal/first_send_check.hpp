// The first-send check as the window and `orvane-agent --first-send` both run it: the probes go
// where the settings tell the helper to listen, and the mail probe logs in the way the mail-app
// recipe tells the user to, so a helper that refuses strangers still passes for its own user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/autoseal/first_send.hpp"

namespace orvane::agent {

struct FirstSendCheck {
  agent::WizardResult result;
  // How the mail program logs in to the helper (user name and which password); empty when the
  // settings name no auto-seal helper.
  std::string login_note;
};

FirstSendCheck run_first_send_check(
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

}  // namespace orvane::agent
