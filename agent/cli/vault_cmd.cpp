/*
 * Creates a records vault, or exports one to a zip, for the command line, turning failures into
 * printed text and a return value of 1. Each command has two overloads: one looks up the state
 * directory in the settings and hands it to the other, which opens a RecordsVault there and does
 * the work. An export first tries without a key, and only a VaultError from that try leads to the
 * prompt, an unlock and a second try. Progress goes to its own optional stream, apart from prompts
 * and results.
 */
#include "agent/cli/vault_cmd.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "agent/cli/options.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/terminal.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/records_vault.hpp"

namespace orvane::agent {

namespace {

// The stored settings' state directory; prints the reason and gives nothing when they cannot be
// loaded.
std::optional<std::filesystem::path> state_dir_or_report(
    std::ostream& out, const std::optional<std::filesystem::path>& config_path) {
  if (const auto missing = cli::missing_settings_file(config_path)) {
    out << *missing << "\n";
    return std::nullopt;
  }
  try {
    return load_config(config_path).state_dir;
  } catch (const std::exception& error) {
    out << "Could not load the settings: " << error.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace

int run_create_vault_command(std::ostream& out,
                             const std::optional<std::filesystem::path>& config_path) {
  const auto state_dir = state_dir_or_report(out, config_path);
  // Dereferencing picks the path overload; passing the optional itself would match this function
  // again and recurse.
  return state_dir ? run_create_vault_command(out, *state_dir) : 1;
}

int run_create_vault_command(std::ostream& out, const std::filesystem::path& state_dir) {
  try {
    RecordsVault vault(state_dir);
    const std::string key = vault.create(1, 50, false);
    out << "Write this recovery key down. We cannot reset it.\n\n"
        << key << "\n\n"
        << "Export a backup from this computer. Recipients never use the vault.\n";
    return 0;
  } catch (const VaultError& error) {
    out << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    out << "Could not create the records vault: " << error.what() << "\n";
    return 1;
  }
}

ExportProgress export_progress_printer(std::ostream& err, std::size_t every) {
  using Clock = std::chrono::steady_clock;
  // A non-mutable lambda cannot change its by-value captures, so the state sits behind shared
  // pointers, which also lets copies of the callback share it. `err` is held by reference and must
  // outlive them.
  auto last_line = std::make_shared<Clock::time_point>(Clock::now());
  auto last_done = std::make_shared<std::size_t>(0);
  return [&err, every, last_line, last_done](std::size_t done, std::size_t total) {
    if (total < every || done == 0 || done == *last_done) return true;
    const auto now = Clock::now();
    // With 5200 records and `every` at 1000, lines come at 1000 to 5000 and at 5200. `every` must
    // not be zero, as it divides here. The five seconds are tested only when a call arrives, so a
    // stalled export prints nothing.
    if (done % every == 0 || done == total || now - *last_line >= std::chrono::seconds(5)) {
      err << "Exported " << done << " of " << total << " records.\n";
      err.flush();
      *last_line = now;
      *last_done = done;
    }
    return true;
  };
}

int run_export_vault_command(const std::string& dest, std::istream& in, std::ostream& out,
                             const std::optional<std::filesystem::path>& config_path,
                             std::ostream* progress) {
  const auto state_dir = state_dir_or_report(out, config_path);
  return state_dir ? run_export_vault_command(dest, in, out, *state_dir, progress) : 1;
}

int run_export_vault_command(const std::string& dest, std::istream& in, std::ostream& out,
                             const std::filesystem::path& state_dir, std::ostream* progress) {
  const ExportProgress report = progress ? export_progress_printer(*progress) : ExportProgress{};
  // Declared outside the try so the handlers below can still ask for the repair notice; it stays
  // empty if opening the vault throws.
  std::optional<RecordsVault> opened;
  // Vault files found damaged and set aside, and records found again, are told before the
  // outcome, once.
  const auto tell_repairs = [&] {
    if (!opened) return;
    if (const auto notice = opened->take_repair_notice()) out << *notice << "\n";
  };
  try {
    RecordsVault& vault = opened.emplace(state_dir);
    if (!vault.exists()) {
      out << "No company records vault on this computer yet. Save this company inbox, then choose "
             "the "
             "optional vault. Recipients never use it.\n";
      return 1;
    }
    const std::filesystem::path target = path_from_text(dest);
    try {
      vault.export_zip(target, report);
    } catch (const VaultError&) {
      // This computer cannot open the vault by itself (its local key is gone): ask once.
      out << "Enter the recovery key for this vault.\nRecovery key: ";
      // The prompt ends without a newline, so it is flushed to be visible before the read blocks.
      out.flush();
      const std::optional<std::string> key = util::read_line_without_echo(in, out);
      if (!key || util::is_blank(*key)) {
        out << "No recovery key given. Nothing was exported.\n";
        return 1;
      }
      // A VaultError thrown from here on leaves this handler for the outer one, so a wrong key is
      // reported and not asked for again.
      vault.unlock(*key);
      vault.export_zip(target, report);
    }
    tell_repairs();
    out << "Exported company records to that zip. Recipients never use the vault.\n"
        << EXPORT_NOT_ENCRYPTED << "\n";
    return 0;
  } catch (const VaultError& error) {
    tell_repairs();
    out << error.what() << "\n";
    return 1;
  } catch (const VaultRecordError& error) {
    // The zip holds every record but those named: in the clear, like a whole one.
    tell_repairs();
    out << error.what() << "\n" << EXPORT_NOT_ENCRYPTED << "\n";
    // An incomplete zip counts as failure, so a calling script does not take it for a full export.
    return 1;
  } catch (const std::exception& error) {
    tell_repairs();
    out << "Could not export the records: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::agent
