// The records vault: an optional, encrypted store of received money and account mail on this
// computer. Each record is one Fernet token under a data key; the data key is wrapped twice,
// under a recovery key that only the user holds (shown once at creation, never stored) and
// under a local secret so the watch can file without asking anybody. Nothing of the vault
// leaves the computer except through an export the user asks for.
//
// Vault objects are short-lived (one per message in the watch, one per action on the desktop).
// A filing writes its blob and appends its index row to index.journal beside index.json; now
// and then the journal is folded into index.json. What a process learnt of the index and the
// blobs (which messages are filed, how many bytes the blobs hold) is kept for the next object
// over the same folder, and read again whenever one of those files changed on disk, so a
// filing costs the same with 10 records or 40,000.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "agent/vault/error.hpp"
#include "agent/vault/vault_policy.hpp"

namespace orvane::agent {

// The vault refuses an operation; the message is shown to the user unchanged.
struct VaultError : VaultModuleError {
  using VaultModuleError::VaultModuleError;
};

// Some stored records no longer open under the data key (or could not be read): the export went
// on without them, and the archive at the destination holds the manifest and every other record.
// The message names each one left out. Deliberately not a VaultError: asking for the recovery
// key again would not help.
struct VaultRecordError : VaultModuleError {
  using VaultModuleError::VaultModuleError;
};

// The export's progress callback asked it to stop. Nothing was written at the destination (a
// file already there is left as it was).
struct ExportCancelled : VaultModuleError {
  using VaultModuleError::VaultModuleError;
};

// Told how far an export is: `done` of `total` records are in the archive. Called first with
// done 0 and last with done == total, on the exporting thread. Returning false asks the export
// to stop; it then throws ExportCancelled (a false to the last call comes too late: the archive
// is whole by then and is kept).
using ExportProgress = std::function<bool(std::size_t done, std::size_t total)>;

inline constexpr std::int64_t DEFAULT_CAP_BYTES = 10737418240;  // 10 GiB
inline constexpr std::int64_t AVG_MONEY_MAIL = 256000;
inline constexpr std::int64_t MONTHS = 84;  // seven years
inline constexpr double WARN_RATIO = 0.5;
inline constexpr double EXPORT_RATIO = 0.9;
inline constexpr std::size_t HEADER_LIMIT = 200;  // characters of Subject/From/Message-ID kept

// Said wherever an export is made (the command line and the window): the zip holds the
// messages in the clear.
inline constexpr std::string_view EXPORT_NOT_ENCRYPTED =
    "The zip is not encrypted: anyone who can open it can read these messages. Keep it where "
    "only you can reach it.";

// Storage status, computed on demand.
struct StorageStatus {
  std::int64_t used_bytes = 0;
  std::int64_t cap_bytes = 0;
  double ratio = 0.0;
  bool warn = false;
  bool export_now = false;
  bool full = false;
  std::string used_label;
  std::string cap_label;
  std::string estimate_label;

  util::Json to_json() const;
};

// How the vault puts a file on disk: the whole content replaces the file, or the call throws
// and the file is as it was. Tests swap in a writer that fails part-way to walk the error paths.
class VaultWriter {
 public:
  virtual ~VaultWriter() = default;
  virtual void write(const std::filesystem::path& path, std::string_view data, bool owner_only) = 0;
  // Adds data at the end of the file and has it on disk before returning (the default:
  // util::append_durable). A failure may leave part of it behind; readers ignore a torn end.
  virtual void append(const std::filesystem::path& path, std::string_view data);
  // Puts a record's blob in place whole without waiting for the disk (the default:
  // vault_files::place_blob); flush_blob() then has its content on disk and flush_folder() the
  // names of all blobs placed so far. Nothing names a blob before both returned. A group filing
  // calls place() and flush_blob() from several threads at once, for different blobs.
  virtual void place(const std::filesystem::path& path, std::string_view data);
  virtual void flush_blob(const std::filesystem::path& path);
  virtual void flush_folder(const std::filesystem::path& dir);
};

// The default: util::write_state, staged beside the file under a name of its own.
VaultWriter& atomic_vault_writer();

struct VaultOptions {
  const util::Clock* clock =
      nullptr;                    // time stamps of records and tokens; the system clock when null
  VaultWriter* writer = nullptr;  // atomic_vault_writer() when null
};

struct KnownVault;  // what a process learnt of one vault folder (records_vault_store.cpp)

class RecordsVault {
 public:
  // A locked vault over state_dir/records-vault; the directory is created when missing.
  explicit RecordsVault(const std::filesystem::path& state_dir,
                        std::int64_t cap_bytes = DEFAULT_CAP_BYTES, VaultOptions options = {});
  ~RecordsVault();
  RecordsVault(const RecordsVault&) = delete;
  RecordsVault& operator=(const RecordsVault&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path settings_path() const;
  // How a damaged vault file is set aside: told in the state folder's event log.
  util::SetAsideOptions set_aside_options() const;
  // The journal's text when it is a regular file (a link, or anything else in its place, is
  // not read: the next append refuses it); nothing when missing. Throws util::FileError when
  // it cannot be read.
  std::optional<std::string> journal_text() const;
  std::filesystem::path wrap_path() const;
  std::filesystem::path index_path() const;
  // Index rows filed since index.json was last rewritten, one JSON object a line.
  std::filesystem::path journal_path() const;

  // Whether a vault exists here (its key wrap file is present).
  bool exists() const;

  // settings.json with the defaults for missing keys (nothing is written for them). A file that
  // is not a JSON object is moved aside and replaced by the standard settings (enabled when the
  // vault exists); take_repair_notice() then says so, once.
  util::Json load_settings() const;
  void save_settings(const util::Json& data) const;
  bool is_enabled() const;

  // Creates and enables the vault and returns the recovery key: 8 groups of 4 lower-case hex
  // digits separated by single spaces. The key is not written anywhere.
  // `worm_opt_in` (stored in settings.json): the customer asked for write-once storage at
  // creation. Recorded only; no behaviour of the vault depends on it.
  std::string create(int inboxes = 1, int per_month = 50, bool worm_opt_in = false);

  // Opens the vault with the recovery key (outer white space ignored) and stores the local
  // wrapping again, so later vault objects on this computer open by themselves.
  void unlock(std::string_view recovery_key);

  std::int64_t used_bytes() const;
  StorageStatus storage_status() const;
  // The status as filing sees it: the blob total this process keeps, summed again only when
  // the blobs folder changed behind its back. Cheap enough to ask after every filing.
  StorageStatus filing_status();

  // Files the message when the vault is enabled and the decision says so. Returns the new
  // index row, or nothing when nothing was filed (off, not selected, or already filed).
  std::optional<util::Json> ingest(std::string_view raw, const FilingDecision& decision);

  // One message of a group filed together.
  struct Filing {
    std::string_view raw;
    FilingDecision decision;
  };
  // Files a group of messages (a watch pass's) with one round of disk flushes for all of them:
  // when it returns, every row it gives back is on disk, as after ingest(). The answer holds one
  // entry per filing, in order, as ingest() would give it; a message given twice in the group
  // is filed once. A blob that no index row names (the index or its journal was damaged) is
  // opened and its row rebuilt from the message and the token's time stamp; take_repair_notice()
  // says so once, and names the blobs that no longer open.
  // At the cap it files the messages before it and then throws VaultError (they
  // are on disk; offering them again files nothing twice). Any other failure throws and leaves
  // none of the group filed.
  std::vector<std::optional<util::Json>> ingest_batch(const std::vector<Filing>& filings);

  // Writes every record, decrypted, into a zip at dest: manifest.json, then originals/{id}.eml
  // in index order. Returns dest. A record whose blob is missing is left out of originals (and
  // of the total the progress callback is told). Records the index lost are found again in
  // their blobs first (see ingest_batch). A record whose blob does not open is left out and
  // the export goes on; the manifest lists it under "not_exported", and once the zip is whole
  // VaultRecordError names every record left out.
  // The zip is owner-only (0600) from its first byte: it is written under a staging name of
  // this process beside dest and renamed to dest only when whole, and a staging file that an
  // earlier, killed export left beside dest is removed first.
  std::filesystem::path export_zip(const std::filesystem::path& dest,
                                   const ExportProgress& progress = {});

  // The index rows, oldest first: index.json, then the journal's rows it does not hold yet.
  util::Json load_index() const;

  // The notices of vault files found damaged and moved aside (settings, index, journal, key
  // wrap) and of records found again, each once, one a line; else nothing.
  std::optional<std::string> take_repair_notice() {
    return std::exchange(repair_notice_, std::nullopt);
  }

  // Checks key.wrap.json, the recovery key's wrapping of the data key. One that is not what
  // create() writes is moved aside and replaced by a marker that says the recovery wrapping is
  // lost (so the vault still exists and unlock() can say why the key fails), with a notice.
  // The wrapping cannot be made again: it needs the recovery key, which is never stored.
  void check_recovery_wrap();

 private:
  const std::string& open_data_key();  // throws VaultError when locked
  util::Json repair_settings() const;
  bool try_open_locally();
  void store_local_wrapping(const std::string& data_key);
  void write_index(const util::Json& rows) const;
  StorageStatus status_for(std::int64_t used) const;
  KnownVault& refresh_known();
  void fold_journal(KnownVault& known);
  void recover_lost_records(KnownVault& known, const std::string& key);
  // Finds the records the index lost; returns the stored records that do not open, by id, with
  // the reason.
  std::map<std::string, std::string> recover_for_export(const std::string& key);
  void tell(std::string notice) const;
  std::filesystem::path blobs_dir() const;
  std::filesystem::path local_secret_path() const;
  std::filesystem::path local_wrap_path() const;
  void forget_key();
  void remove_stale_staging() const;

  std::filesystem::path root_;
  std::int64_t cap_bytes_;
  const util::Clock* clock_;
  VaultWriter* writer_;
  std::optional<std::string> data_key_;  // the Fernet key text, while open
  // Told once by take_repair_notice(); settings are read (and repaired) by const members too.
  mutable std::optional<std::string> repair_notice_;
};

// Storage estimate: mailboxes x mails a month x average size x months (negative counts as 0,
// size and months below 1 count as 1).
std::int64_t estimate_bytes(std::int64_t inboxes, std::int64_t per_month,
                            std::int64_t avg = AVG_MONEY_MAIL, std::int64_t months = MONTHS);

// "1023 B", "1.0 KB", "10.0 GB", "5120.0 GB".
std::string format_bytes(std::int64_t n);

// The notice for a status at or past half the cap; nothing below it.
std::optional<std::string> storage_notice(const StorageStatus& status);

// A vault JSON file: a list (want_array) or an object, else util::JsonTextError.
util::Json parse_vault_file(const std::filesystem::path& path, bool want_array);

// Whether text is a record id (16 lower-case hex digits), and so safe to use in a file name.
bool is_record_id(std::string_view text);

// The hidden name beside `dest` under which the window keeps a finished export until it gives it
// dest's name: .NAME.partial.p<pid>-<token>-<n>.tmp, a name of this process, so that what a
// killed window left is found and removed like an export's own staging files.
std::filesystem::path export_holding_path(const std::filesystem::path& dest);

// Removes what exports to `dest` that no longer run left beside it, all holding decrypted mail:
// the export's staging files (.NAME.export.p<pid>-…), the window's holding files and their own
// export staging files, libzip's staging files of any of these, and libzip's staging file of
// dest itself when it holds an unfinished zip. Only regular files (never a link's target), only
// of processes that are gone, never this one's; a holding file of the earlier form without a
// process (.NAME.partial-<digits>) once it is an hour old. Never throws; returns how many.
std::size_t remove_left_export_files(const std::filesystem::path& dest);

}  // namespace orvane::agent
