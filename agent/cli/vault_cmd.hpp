// Command-line front ends of the records vault: creating it (the recovery key is printed once)
// and exporting it to a zip.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "agent/vault/records_vault.hpp"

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
// with the reason. When `progress` is given, a large export tells how far it is there (see
// export_progress_printer); `out` gets the same lines either way.
int run_export_vault_command(const std::string& dest, std::istream& in, std::ostream& out,
                             const std::optional<std::filesystem::path>& config_path = std::nullopt,
                             std::ostream* progress = nullptr);
int run_export_vault_command(const std::string& dest, std::istream& in, std::ostream& out,
                             const std::filesystem::path& state_dir,
                             std::ostream* progress = nullptr);

// Progress lines for a long export ("Exported 1000 of 5200 records."): one each `every` records,
// one at least every few seconds while records keep coming, and one at the end. An export of
// fewer than `every` records is quick and prints nothing.
ExportProgress export_progress_printer(std::ostream& err, std::size_t every = 1000);

}  // namespace orvane::agent
