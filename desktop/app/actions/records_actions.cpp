// The actions that deal in files on this computer: the records vault offer and export, the last
// warning and the diagnostics report. Nothing here uploads anything.
#include <QClipboard>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>

#include "agent/diag/diag_report.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/vault/records_vault.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/actions/window_host.hpp"
#include "desktop/app/kit/background.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

QString path_text(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                           static_cast<qsizetype>(utf8.size()));
}

fs::path to_path(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                static_cast<size_t>(utf8.size())));
}

// The whole file as UTF-8 text; throws with the system's reason when it cannot be read.
QString read_utf8(const fs::path& path) {
  QFile file(path_text(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Could not read " + path_text(path).toStdString() + ": " +
                             file.errorString().toStdString());
  }
  return QString::fromUtf8(file.readAll());
}

// Starts a background job that writes a fresh diagnostics report, then runs `with_report` on the
// GUI thread with its path. A report that cannot be written is told as an error box.
void with_fresh_report(BackgroundJobs& jobs, const QString& key,
                       std::function<GuiStep(const fs::path&)> with_report) {
  jobs.start(key, [with_report]() -> GuiStep {
    fs::path report;
    try {
      report = agent::write_report();
    } catch (const std::exception& error) {
      agent::log_event("diagnostics-failed",
                       {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
      const QString text = "Could not save the diagnostics file. " + q(agent::human_error(error));
      return [text] { tell_user(text, true); };
    }
    return with_report(report);
  });
}

}  // namespace

fs::path vault_declined_marker(const fs::path& state_dir) {
  return state_dir / "records-vault-declined";
}

// ---- records vault
// ---------------------------------------------------------------------------------

void DesktopActions::maybe_setup_vault() {
  run_guarded([] {
    const fs::path state_dir = agent::load_config().state_dir;
    agent::RecordsVault vault(state_dir);
    if (vault.exists()) {
      // One vault per computer: a later save only reports how full it is.
      if (const auto notice = agent::storage_notice(vault.storage_status()))
        tell_user(q(*notice), false);
      return;
    }
    if (fs::exists(vault_declined_marker(state_dir))) return;
    const QString estimate = q(agent::format_bytes(agent::estimate_bytes(1, 50)));
    const bool wanted = ask_yes_no(
        "Orvane records",
        "Keep money and account mail in an encrypted vault on this computer? About " + estimate +
            " over seven years at 50 invoices a month. Cap is 10 GB. You hold the recovery key. "
            "Orvane cannot read "
            "the letters. The public check still does not keep the letter.");
    if (!wanted) {
      // Asked once: a later save does not offer it again (Export company records explains how
      // to get one should the user change their mind).
      agent::util::write_state(vault_declined_marker(state_dir), "declined\n");
      return;
    }
    std::string key;
    try {
      key = vault.create(1, 50, false);
    } catch (const agent::VaultError& error) {
      tell_user(QString::fromUtf8(error.what()), true);
      return;
    }
    tell_copyable("Write this recovery key down. We cannot reset it.\n\n" + q(key) +
                      "\n\nExport a backup from this computer. Recipients never use the "
                      "vault.\n\nThis key is "
                      "shown only this once.",
                  q(key));
  });
}

// The export's state shared by its background job and the progress window's Cancel: the archive
// is written under a hidden name beside the chosen one and only takes the chosen name on the GUI
// thread once it is whole, so a cancel (also on the GUI thread) can never leave a half-written
// archive under the name the user picked. The worker reads `cancelled` to stop the vault's
// export early; only the GUI thread touches `progress`.
struct ExportRun {
  fs::path dest;
  fs::path partial;
  std::atomic<bool> cancelled = false;
  QPointer<QProgressDialog> progress;
};

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void close_progress(ExportRun& run) {
  if (run.progress) run.progress->deleteLater();
  run.progress = nullptr;
}

// The vault's progress, from the worker thread to the progress window on the GUI thread. A
// cancel stops the export at its next record rather than letting it run to the end unseen. Only
// a change of a thousandth or more is sent, so thousands of records do not flood the GUI thread.
agent::ExportProgress report_to(const std::shared_ptr<ExportRun>& run) {
  auto sent = std::make_shared<std::optional<std::size_t>>();
  return [run, sent](std::size_t done, std::size_t total) {
    if (run->cancelled) return false;
    const std::size_t step = total == 0 ? 0 : done * 1000 / total;
    if (*sent && **sent == step && done != total) return true;
    *sent = step;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [run, done, total] {
          if (!run->progress) return;
          const int maximum = static_cast<int>(std::min<std::size_t>(total, INT_MAX));
          if (run->progress->maximum() != maximum) run->progress->setMaximum(maximum);
          run->progress->setValue(static_cast<int>(std::min<std::size_t>(done, INT_MAX)));
        },
        Qt::QueuedConnection);
    return true;
  };
}

// Writes the whole archive under its hidden name; `key` (when given) first opens a vault this
// computer cannot open by itself. Runs on the worker thread.
void write_partial(const fs::path& state_dir, const std::shared_ptr<ExportRun>& run,
                   const std::optional<std::string>& key) {
  agent::RecordsVault vault(state_dir);
  if (key) vault.unlock(*key);
  vault.export_zip(run->partial, report_to(run));
}

}  // namespace

void DesktopActions::export_vault() {
  if (window_.jobs().running(EXPORT_RECORDS)) return;
  run_guarded([this] {
    const fs::path state_dir = agent::load_config().state_dir;
    if (!agent::RecordsVault(state_dir).exists()) {
      tell_user(
          "No company records vault on this computer yet. Save this company inbox, then choose the "
          "optional vault. "
          "Recipients never use it.",
          true);
      return;
    }
    const std::optional<QString> chosen =
        ask_save_path({EXPORT_RECORDS, ".zip", "Zip archive", "*.zip",
                       "orvane-records-" + QDate::currentDate().toString(Qt::ISODate) + ".zip"});
    if (!chosen || chosen->isEmpty()) return;
    auto run = std::make_shared<ExportRun>();
    run->dest = to_path(*chosen);
    // A window killed during an earlier export to this name left its hidden files beside it.
    agent::remove_left_export_files(run->dest);
    run->partial = agent::export_holding_path(run->dest);
    start_export(state_dir, run, std::nullopt);
  });
}

void DesktopActions::start_export(const fs::path& state_dir, const std::shared_ptr<ExportRun>& run,
                                  const std::optional<std::string>& key) {
  auto* progress =
      new QProgressDialog("Exporting company records\u2026", "Cancel", 0, 0, main_window());
  progress->setObjectName("export_progress");
  progress->setWindowTitle(EXPORT_RECORDS);
  progress->setMinimumDuration(0);
  // Wide enough for its title and its counts: neither is cut off.
  progress->setMinimumWidth(420);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  run->progress = progress;
  QObject::connect(progress, &QProgressDialog::canceled, progress, [run] {
    run->cancelled = true;
    close_progress(*run);
    tell_user("Export cancelled. Nothing was written to " + path_text(run->dest) + ".", false);
  });
  progress->show();

  const fs::path partial = run->partial;
  window_.jobs().start(EXPORT_RECORDS, [this, state_dir, partial, key, run]() -> GuiStep {
    enum class Outcome { whole, stopped_at_record, locked, failed };
    Outcome outcome = Outcome::whole;
    QString message;
    try {
      write_partial(state_dir, run, key);
    } catch (const agent::ExportCancelled&) {
      // Stopped by the Cancel below, which has told the user already.
      outcome = Outcome::failed;
    } catch (const agent::VaultRecordError& error) {
      // The archive holds the records before the one that failed; it is kept, with the reason.
      outcome = Outcome::stopped_at_record;
      message = QString::fromUtf8(error.what());
    } catch (const agent::VaultError& error) {
      outcome = key ? Outcome::failed : Outcome::locked;
      message = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
      outcome = Outcome::failed;
      message = q(agent::human_error(error));
    }
    if (outcome == Outcome::locked || outcome == Outcome::failed) remove_quietly(partial);
    return [this, state_dir, run, outcome, message] {
      close_progress(*run);
      if (run->cancelled) {
        remove_quietly(run->partial);
        return;
      }
      if (outcome == Outcome::locked) {
        // Locked here (the local wrapping is gone, say after a move to a new computer): the
        // user's recovery key opens it, once.
        const QString entered =
            ask_text("Recovery key", "Enter the recovery key for this vault.", true);
        if (entered.isEmpty()) return;
        // This job's key is free again by now (a step runs after its job is marked done).
        start_export(state_dir, run, entered.toStdString());
        return;
      }
      if (outcome == Outcome::failed) {
        tell_user(message, true);
        return;
      }
      std::error_code error;
      fs::rename(run->partial, run->dest, error);
      if (error) {
        remove_quietly(run->partial);
        tell_user("Could not write " + path_text(run->dest) + ": " +
                      QString::fromStdString(error.message()),
                  true);
        return;
      }
      const QString clear =
          QString::fromUtf8(agent::EXPORT_NOT_ENCRYPTED.data(), agent::EXPORT_NOT_ENCRYPTED.size());
      if (outcome == Outcome::stopped_at_record) {
        tell_user(message + "\n\n" + clear, true);
        return;
      }
      tell_user("Exported company records to that zip. Recipients never use the vault.\n\n" + clear,
                false);
    };
  });
}

// ---- last warning
// ------------------------------------------------------------------------------------

void DesktopActions::open_alert() {
  run_guarded([] {
    const fs::path latest = agent::load_config().state_dir / agent::LATEST_ALERT_NAME;
    if (!fs::exists(latest)) {
      tell_user("No warning yet. Ordinary mail stays quiet.", false);
      return;
    }
    if (agent::current_system() == agent::DesktopSystem::windows) {
      open_with_default_app(path_text(latest));
    } else {
      tell_user(read_utf8(latest), false);
    }
  });
}

// ---- diagnostics
// --------------------------------------------------------------------------------------

void DesktopActions::save_diagnostics() {
  with_fresh_report(window_.jobs(), SAVE_DIAGNOSTICS, [](const fs::path& report) -> GuiStep {
    agent::reveal_path(report);
    const QString path = path_text(report);
    return [path] {
      tell_user(
          "Saved a redacted diagnostics file. Passwords, tokens, and mail are omitted. Path: " +
              path,
          false);
    };
  });
}

void DesktopActions::copy_diagnostics() {
  with_fresh_report(window_.jobs(), COPY_DIAGNOSTICS, [](const fs::path& report) -> GuiStep {
    QString text;
    try {
      text = read_utf8(report);
    } catch (const std::exception& error) {
      const QString message = q(agent::human_error(error));
      return [message] { tell_user(message, true); };
    }
    return [text] {
      QGuiApplication::clipboard()->setText(text);
      tell_user("Copied redacted diagnostics. Review before you paste them.", false);
    };
  });
}

void DesktopActions::send_diagnostics() {
  with_fresh_report(window_.jobs(), SEND_DIAGNOSTICS, [](const fs::path& report) -> GuiStep {
    agent::reveal_path(report);
    agent::open_support_mail(report);
    agent::log_event("diagnostics-mail-opened", {{"path", report}});
    return [] {
      tell_user(
          "Your mail app should open. Attach the saved diagnostics file. Do not attach mail, "
          "passwords, or tokens. "
          "Nothing was uploaded automatically.",
          false);
    };
  });
}

}  // namespace orvane::desktop
