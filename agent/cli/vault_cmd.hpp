// Command-line front ends of the records vault: creating it (the recovery key is printed once)
// and exporting it to a zip.
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace orvane::agent {

// Creates the vault in the state directory of the stored settings, with one mailbox and 50
// mails a month, and prints the recovery key once with the words the window uses. Returns 0,
// or 1 with the reason (a vault already exists, the settings cannot be read, a write failed).
// `config_path` names the settings file whose state folder holds the vault (default: the usual
// one).
int run_create_vault_command(
    std::ostream& out, const std::optional<std::filesystem::path>& config_path = std::nullopt);
int run_create_vault_command(std::ostream& out, const std::filesystem::path& state_dir);

// Exports every record to the zip at dest. When this computer cannot open the vault by itself
// it asks for the recovery key on `in` (without echo when that is a terminal). Returns 0, or 1
// with the reason.
int run_export_vault_command(
    const std::string& dest, std::istream& in, std::ostream& out,
    const std::optional<std::filesystem::path>& config_path = std::nullopt);
int run_export_vault_command(const std::string& dest, std::istream& in, std::ostream& out,
                             const std::filesystem::path& state_dir);

}  // namespace orvane::agent
