// The actions that deal in files on this computer: the records vault offer and export, the last
// warning and the diagnostics report. Nothing here uploads anything.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include "agent/config.hpp"
#include "agent/diag.hpp"
#include "agent/diag_report.hpp"
#include "agent/records_vault.hpp"
#include "desktop/app/actions.hpp"
#include "desktop/app/dialogs.hpp"
#include "desktop/core/messages.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Goes through UTF-8 explicitly because the narrow string of a path uses the system code page on
// Windows, where a folder name in another script could be lost. u8string() yields char8_t, which
// QString::fromUtf8 takes here as plain char, hence the cast.
QString path_text(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()), static_cast<qsizetype>(utf8.size()));
}

// The reverse of path_text. The char8_t string is what tells fs::path that the bytes are UTF-8;
// given plain char, Windows would read them in its own code page and name a different file.
fs::path to_path(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), static_cast<size_t>(utf8.size())));
}

// The whole file as UTF-8 text; throws with the system's reason when it cannot be read.
QString read_utf8(const fs::path& path) {
  QFile file(path_text(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Could not read " + path_text(path).toStdString() + ": " +
                             file.errorString().toStdString());
  }
  // Bytes that are not valid UTF-8 become replacement characters instead of raising an error.
  return QString::fromUtf8(file.readAll());
}

// A fresh diagnostics report; nothing (after an error box) when it could not be written.
std::optional<fs::path> fresh_report() {
  // A failure is shown to the user here, so callers that get an empty result just return; a
  // message of their own would report the same failure twice.
  try {
    return agent::write_report();
  } catch (const std::exception& error) {
    tell_user(q(human_error(error)), true);
    return std::nullopt;
  }
}

}  // namespace

// ---- records vault ---------------------------------------------------------------------------------

void DesktopActions::maybe_setup_vault() {
  run_guarded([] {
    agent::RecordsVault vault(agent::load_config().state_dir);
    if (vault.exists()) {
      // One vault per computer: a later save only reports how full it is.
      if (const auto notice = agent::storage_notice(vault.storage_status())) tell_user(q(*notice), false);
      return;
    }
    // The 1 and 50 are the same values that create() receives below, and the prompt spells the 50
    // out as invoices a month. Change all three together, or the user agrees to an estimate for a
    // different vault.
    const QString estimate = q(agent::format_bytes(agent::estimate_bytes(1, 50)));
    const bool wanted = ask_yes_no(
        "Orvane records",
        "Keep money and account mail in an encrypted vault on this computer? About " + estimate +
            " over seven years at 50 invoices a month. Cap is 10 GB. You hold the recovery key. Orvane cannot read "
            "the letters. The public check still does not keep the letter.");
    if (!wanted) return;
    // Declared outside the try so that it outlives it: the closing message is the one place in
    // this action where the user sees the key.
    std::string key;
    try {
      key = vault.create(1, 50, false);
    } catch (const agent::VaultError& error) {
      tell_user(QString::fromUtf8(error.what()), true);
      return;
    }
    tell_user("Write this recovery key down. We cannot reset it.\n\n" + q(key) +
                  "\n\nExport a backup from this computer. Recipients never use the vault.",
              false);
  });
}

void DesktopActions::export_vault() {
  run_guarded([] {
    agent::RecordsVault vault(agent::load_config().state_dir);
    if (!vault.exists()) {
      tell_user(
          "No company records vault on this computer yet. Save this company inbox, then choose the optional vault. "
          "Recipients never use it.",
          true);
      return;
    }
    // No value and an empty path both count as a cancelled dialog and end the export without a
    // message.
    const std::optional<QString> chosen = ask_save_path({"Export company records", ".zip", "Zip archive", "*.zip"});
    if (!chosen || chosen->isEmpty()) return;
    const fs::path dest = to_path(*chosen);
    try {
      // Tried without a key first, so a user whose vault opens by itself is not asked for one.
      vault.export_zip(dest);
    } catch (const agent::VaultError&) {
      // Locked here (the local wrapping is gone, say after a move to a new computer): the user's
      // recovery key opens it, once.
      const QString key = ask_text("Recovery key", "Enter the recovery key for this vault.", true);
      if (key.isEmpty()) return;
      try {
        // Has to come before the second export and on the same vault object. A refused key and a
        // second failed export both land in the catch below, which shows the reason and stops;
        // another try means starting the export again.
        vault.unlock(key.toStdString());
        vault.export_zip(dest);
      } catch (const agent::VaultError& error) {
        tell_user(QString::fromUtf8(error.what()), true);
        return;
      }
    }
    tell_user("Exported company records to that zip. Recipients never use the vault.", false);
  });
}

// ---- last warning ------------------------------------------------------------------------------------

void DesktopActions::open_alert() {
  run_guarded([] {
    const fs::path latest = agent::load_config().state_dir / agent::LATEST_ALERT_NAME;
    if (!fs::exists(latest)) {
      tell_user("No warning yet. Ordinary mail stays quiet.", false);
      return;
    }
    // Windows hands the file to its default program; other systems show its text in a message box,
    // and a read error there leaves this lambda as an exception.
    if (agent::current_system() == agent::DesktopSystem::windows) {
      open_with_default_app(path_text(latest));
    } else {
      tell_user(read_utf8(latest), false);
    }
  });
}

// ---- diagnostics --------------------------------------------------------------------------------------

void DesktopActions::save_diagnostics() {
  run_guarded([] {
    const std::optional<fs::path> report = fresh_report();
    if (!report) return;
    agent::reveal_path(*report);
    tell_user("Saved a redacted diagnostics file. Passwords, tokens, and mail are omitted. Path: " + path_text(*report),
              false);
  });
}

void DesktopActions::copy_diagnostics() {
  run_guarded([] {
    const std::optional<fs::path> report = fresh_report();
    if (!report) return;
    // Filled before the clipboard is touched: if the report cannot be read, the action returns
    // early and the user's earlier clipboard content stays.
    QString text;
    try {
      text = read_utf8(*report);
    } catch (const std::exception& error) {
      tell_user(q(human_error(error)), true);
      return;
    }
    QGuiApplication::clipboard()->setText(text);
    tell_user("Copied redacted diagnostics. Review before you paste them.", false);
  });
}

void DesktopActions::send_diagnostics() {
  run_guarded([] {
    const std::optional<fs::path> report = fresh_report();
    if (!report) return;
    agent::reveal_path(*report);
    // Runs after the report is revealed, since the user has to attach that file by hand. The event
    // is logged last, so an exception from opening the mail leaves no entry claiming it was
    // opened.
    agent::open_support_mail(*report);
    agent::log_event("diagnostics-mail-opened", {{"path", *report}});
    tell_user(
        "Your mail app should open. Attach the saved diagnostics file. Do not attach mail, passwords, or tokens. "
        "Nothing was uploaded automatically.",
        false);
  });
}

}  // namespace orvane::desktop
