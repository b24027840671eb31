// Filing one message into the vault.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/state_file.hpp"
#include "agent/vault/blob_threads.hpp"
#include "agent/vault/fernet.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/vault/records_vault.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

// Journal rows beyond which a filing folds the journal into index.json: at least this many,
// and at least a quarter of index.json, so the rewrite costs a few rows per filing whatever
// the vault's size.
constexpr std::size_t kFoldAtLeast = 256;
constexpr std::size_t kFoldShare = 4;

std::string header_for_index(const util::mime::Message& message, std::string_view name) {
  return util::mime::utf8_prefix(message.header_raw(name).value_or(std::string()), HEADER_LIMIT);
}

// The header block with its blank line: the index needs nothing of the body, and parsing a
// large body only to read three headers costs more than the cipher.
std::string_view header_block(std::string_view raw) {
  const std::size_t crlf = raw.find("\r\n\r\n");
  const std::size_t lf = raw.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return raw;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf))
    return raw.substr(0, crlf + 4);
  return raw.substr(0, lf + 2);
}

// Enough of a file's identity to see that it changed since it was read.
struct Stamp {
  bool present = false;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return {};
  Stamp s;
  s.present = true;
  if (fs::is_regular_file(status)) s.size = fs::file_size(path, ec);
  s.mtime_ns = static_cast<std::int64_t>(fs::last_write_time(path, ec).time_since_epoch().count());
  return s;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return Stamp{true, static_cast<std::uintmax_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               static_cast<std::uint64_t>(st.st_ino)};
#endif
}

std::string text_of(const util::Json& row, const char* name) {
  if (!row.is_object()) return {};
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct JournalText {
  util::Json rows = util::Json::array();
  std::uintmax_t whole_bytes = 0;  // up to the end of the last finished line
  std::size_t bad_lines = 0;       // finished lines that are not a row
};

// A line is finished by its line feed; an unfinished last line is what a crash in the middle
// of an append leaves, and is not a row. A finished line that is not a JSON object (damage
// from outside) is passed over rather than costing the rows after it.
JournalText parse_journal(const std::string& text) {
  JournalText out;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    out.whole_bytes = end + 1;
    try {
      util::Json row = util::parse_json(std::string_view(text).substr(start, end - start));
      if (row.is_object() && is_record_id(text_of(row, "id"))) {
        out.rows.push_back(std::move(row));
        continue;
      }
    } catch (const util::JsonTextError&) {
    }
    ++out.bad_lines;
  }
  return out;
}

// An index row: what the filing knew of the message, and its first headers.
util::Json index_row(const std::string& id, const std::string& sha, std::string_view raw,
                     util::TimePoint filed_at, const FilingDecision& decision) {
  const util::mime::Message message(header_block(raw));
  util::Json row = util::Json::object();
  row["id"] = id;
  row["sha256"] = sha;
  row["bytes"] = raw.size();
  row["filed_at"] = util::format_utc_offset(filed_at);
  row["reasons"] = decision.reasons;
  row["seal"] = decision.seal;
  row["seal_label"] = decision.seal_label;
  row["listing"] = decision.listing;
  row["listing_label"] = decision.listing_label;
  row["subject"] = header_for_index(message, "Subject");
  row["from"] = header_for_index(message, "From");
  row["message_id"] = header_for_index(message, "Message-ID");
  return row;
}

// How many threads a group filing encrypts on: the computer's cores, but no more than four (the
// agent shares the computer with the user) and no more than there are records.
std::size_t cipher_threads(std::size_t records) {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, std::size_t{4}, records});
}

}  // namespace

// What this process knows of one vault folder, valid while the stamps still match the files.
struct KnownVault {
  bool loaded = false;
  Stamp index;
  std::size_t index_rows = 0;
  std::unordered_set<std::string> index_shas;
  std::unordered_set<std::string> index_ids;
  Stamp journal;
  std::uintmax_t journal_whole = 0;
  std::size_t journal_rows = 0;
  std::unordered_set<std::string> journal_shas;
  std::unordered_set<std::string> journal_ids;
  Stamp blobs;
  std::optional<std::int64_t> used;
  // Blobs no row names, found when any of the files above was read again; and those of them
  // that did not open (told once, and named by every export).
  std::vector<std::string> orphans;
  std::map<std::string, std::string> unreadable;

  bool has_sha(const std::string& sha) const {
    return index_shas.contains(sha) || journal_shas.contains(sha);
  }
  bool has_id(const std::string& id) const {
    return index_ids.contains(id) || journal_ids.contains(id);
  }
};

namespace {

std::mutex& known_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<fs::path, KnownVault>& known_vaults() {
  static std::map<fs::path, KnownVault> vaults;
  return vaults;
}

}  // namespace

std::optional<std::string> RecordsVault::journal_text() const {
  util::StateText read = util::read_state(journal_path());
  if (read.status == util::StateText::Status::unreadable)
    throw util::FileError("Cannot read " + journal_path().string() + ": " + read.reason);
  if (read.status != util::StateText::Status::read) return std::nullopt;
  return std::move(read.bytes);
}

util::Json RecordsVault::load_index() const {
  std::error_code ec;
  util::Json rows =
      fs::exists(index_path(), ec) ? parse_vault_file(index_path(), true) : util::Json::array();
  const std::optional<std::string> journal = journal_text();
  if (!journal) return rows;
  // A fold cut short between its rewrite of index.json and its removal of the journal leaves
  // rows in both: the copy in index.json counts.
  std::unordered_set<std::string> ids;
  for (const auto& row : rows) ids.insert(text_of(row, "id"));
  for (auto& row : parse_journal(*journal).rows) {
    if (ids.insert(text_of(row, "id")).second) rows.push_back(std::move(row));
  }
  return rows;
}

KnownVault& RecordsVault::refresh_known() {
  check_recovery_wrap();
  KnownVault& k = known_vaults()[root_];
  bool reread = false;
  if (!k.loaded || k.index != stamp_of(index_path())) {
    reread = true;
    auto unreadable = std::move(k.unreadable);
    k = KnownVault{};
    k.unreadable = std::move(unreadable);
    util::Json rows;
    try {
      std::error_code ec;
      rows =
          fs::exists(index_path(), ec) ? parse_vault_file(index_path(), true) : util::Json::array();
    } catch (const util::JsonTextError&) {
      // A damaged index would stop every pass at the first money mail. Keep it for the user
      // (the blobs stay where they are) and file into a new index from here on.
      const fs::path aside =
          util::set_aside_state(index_path(), "not the vault's index", set_aside_options());
      tell("The vault's index could not be read. It was kept as " + aside.filename().string() +
           " in " + root_.string() +
           "; new mail is filed into a new index, and the records it listed are found again "
           "in their stored copies.");
      rows = util::Json::array();
    }
    for (const auto& row : rows) {
      k.index_shas.insert(text_of(row, "sha256"));
      k.index_ids.insert(text_of(row, "id"));
    }
    k.index_rows = rows.size();
    k.index = stamp_of(index_path());
    k.loaded = true;
  }
  if (const Stamp journal = stamp_of(journal_path()); journal != k.journal || !journal.present) {
    reread = reread || journal != k.journal;
    k.journal_shas.clear();
    k.journal_ids.clear();
    k.journal_rows = 0;
    k.journal_whole = 0;
    // A link or anything but a file in its place is not read: the next append refuses it.
    if (const auto text = journal_text()) {
      JournalText parsed = parse_journal(*text);
      std::error_code link_ec;
      // A link in its place is no journal of ours: the next append refuses it.
      const bool link = fs::is_symlink(fs::symlink_status(journal_path(), link_ec));
      if (!link && (text->empty() || parsed.bad_lines > 0)) {
        // Emptied, or lines that are not rows: damage from outside (a crash only ever leaves an
        // unfinished last line). Keep it for the user and go on with the rows that were whole.
        const fs::path aside = util::set_aside_state(
            journal_path(), "lines that are not index rows", set_aside_options());
        std::string lines;
        for (const auto& row : parsed.rows) lines += util::dump_line(row) + "\n";
        if (!lines.empty()) writer_->write(journal_path(), lines, false);
        parsed.whole_bytes = lines.size();
        tell("The vault's index journal was damaged. It was kept as " + aside.filename().string() +
             " in " + root_.string() +
             "; the rows that could be read were kept, and records it lost are found again in "
             "their stored copies.");
      }
      k.journal_whole = parsed.whole_bytes;
      for (const auto& row : parsed.rows) {
        const std::string id = text_of(row, "id");
        if (k.index_ids.contains(id) || !k.journal_ids.insert(id).second) continue;
        k.journal_shas.insert(text_of(row, "sha256"));
        ++k.journal_rows;
      }
    }
    k.journal = stamp_of(journal_path());
  }
  if (const Stamp blobs = stamp_of(blobs_dir()); !k.used || blobs != k.blobs) {
    reread = true;
    // Staging files left by a filing that was cut short (one pass at a time files, so none
    // is in use now).
    remove_stale_staging();
    k.blobs = stamp_of(blobs_dir());
    k.used = used_bytes();
  }
  if (reread) {
    k.orphans.clear();
    std::error_code ec;
    for (fs::directory_iterator it(blobs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code item;
      const std::string id = it->path().stem().string();
      if (it->path().extension() != ".bin" || !is_record_id(id) ||
          !fs::is_regular_file(it->symlink_status(item)) || k.has_id(id) ||
          k.unreadable.contains(id))
        continue;
      k.orphans.push_back(id);
    }
    std::sort(k.orphans.begin(), k.orphans.end());
  }
  return k;
}

std::map<std::string, std::string> RecordsVault::recover_for_export(const std::string& key) {
  const std::lock_guard lock(known_mutex());
  KnownVault& k = refresh_known();
  recover_lost_records(k, key);
  return k.unreadable;
}

void RecordsVault::recover_lost_records(KnownVault& k, const std::string& key) {
  if (k.orphans.empty()) return;
  const Fernet fernet(key, *clock_);
  FilingDecision unknown;
  unknown.seal = "not_known";
  unknown.seal_label = "Not known (rebuilt from the stored copy)";
  unknown.listing = "not_checked";
  unknown.listing_label = unknown.seal_label;
  std::string lines;
  std::vector<util::Json> rows;
  std::vector<std::string> lost;
  for (const std::string& id : std::exchange(k.orphans, {})) {
    const fs::path blob = blobs_dir() / (id + ".bin");
    std::string token;
    std::string plain;
    try {
      token = util::read_file(blob);
      plain = fernet.decrypt(token);
    } catch (const util::FileError& e) {
      k.unreadable[id] = "Record " + id + " could not be read (" + e.what() + ").";
      lost.push_back(id);
      continue;
    } catch (const FernetTokenError&) {
      k.unreadable[id] = "Record " + id + " no longer decrypts with this vault's key.";
      lost.push_back(id);
      continue;
    }
    // The token is authenticated under the data key, so its contents and its time stamp are
    // what this vault filed.
    const std::string sha = util::hex_encode(sha256_digest(plain));
    if (k.has_sha(sha)) {
      OPENSSL_cleanse(plain.data(), plain.size());
      continue;  // a copy of a record the index holds
    }
    util::Json row =
        index_row(id, sha, plain, Fernet::token_time(token).value_or(clock_->now()), unknown);
    OPENSSL_cleanse(plain.data(), plain.size());
    row["rebuilt"] = true;
    lines += util::dump_line(row) + "\n";
    k.journal_shas.insert(sha);
    k.journal_ids.insert(id);
    ++k.journal_rows;
  }
  if (!lines.empty()) {
    if (k.journal.present && k.journal.size != k.journal_whole)
      util::truncate_file(journal_path(), k.journal_whole);
    writer_->append(journal_path(), lines);
    k.journal = stamp_of(journal_path());
    k.journal_whole = k.journal.size;
  }
  const std::size_t found = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  if (found > 0) {
    tell(std::to_string(found) +
         (found == 1 ? " record the vault's index had lost was"
                     : " records the vault's index had lost were") +
         " found again in " + (found == 1 ? "its stored copy" : "their stored copies") +
         " and put back in the index (the seal and listing seen when they were filed are not known "
         "again).");
  }
  if (!lost.empty()) {
    std::string names;
    for (const std::string& id : lost) names += (names.empty() ? "" : ", ") + id + ".bin";
    tell("The vault holds " + std::to_string(lost.size()) +
         (lost.size() == 1 ? " stored record that no longer opens: "
                           : " stored records that no longer open: ") +
         names + " in " + blobs_dir().string() + ". Exports go on without " +
         (lost.size() == 1 ? "it" : "them") + " and name " + (lost.size() == 1 ? "it." : "them."));
  }
}

StorageStatus RecordsVault::storage_status() const {
  const Stamp blobs = stamp_of(blobs_dir());
  const std::int64_t used = used_bytes();
  {
    // An exact count: what later filings in this process start from.
    const std::lock_guard lock(known_mutex());
    const auto it = known_vaults().find(root_);
    if (it != known_vaults().end() && it->second.loaded) {
      it->second.blobs = blobs;
      it->second.used = used;
    }
  }
  return status_for(used);
}

StorageStatus RecordsVault::filing_status() {
  std::int64_t used = 0;
  {
    const std::lock_guard lock(known_mutex());
    used = *refresh_known().used;
  }
  return status_for(used);
}

std::optional<util::Json> RecordsVault::ingest(std::string_view raw,
                                               const FilingDecision& decision) {
  if (!decision.file) return std::nullopt;
  return ingest_batch({Filing{raw, decision}}).front();
}

std::vector<std::optional<util::Json>> RecordsVault::ingest_batch(
    const std::vector<Filing>& filings) {
  std::vector<std::optional<util::Json>> answers(filings.size());
  const bool any =
      std::any_of(filings.begin(), filings.end(), [](const Filing& f) { return f.decision.file; });
  if (!any || !is_enabled()) return answers;
  const std::lock_guard lock(known_mutex());
  KnownVault& k = refresh_known();
  const VaultError at_cap("Vault is at the cap. Export records, then raise the cap or free space.");
  const StorageStatus at_start = status_for(*k.used);
  if (at_start.full) throw at_cap;

  const std::string& key = open_data_key();
  recover_lost_records(k, key);
  std::error_code ec;
  util::make_private_dir(blobs_dir());
  const Fernet fernet(key, *clock_);

  // The messages' digests first, on every core: they decide what is filed and under which id.
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < filings.size(); ++i) {
    if (filings[i].decision.file) wanted.push_back(i);
  }
  std::vector<std::string> shas(filings.size());
  vault_files::for_each_on_threads(
      wanted.size(), cipher_threads(wanted.size()), [&](std::size_t j) {
        shas[wanted[j]] = util::hex_encode(sha256_digest(filings[wanted[j]].raw));
      });

  // The blobs are placed as their messages are encrypted and flushed as soon as they are placed;
  // the rows wait until all of them and their names are on disk, so no row ever names a blob a
  // crash could take away.
  struct Placed {
    std::size_t at;
    std::string id;
    std::string sha;
    fs::path blob;
    util::Json row;
  };
  std::vector<Placed> placed;
  std::unordered_set<std::string> batch_shas;
  std::unordered_set<std::string> batch_ids;
  std::int64_t used = *k.used;
  bool reached_cap = false;
  // Where the journal's whole rows end before this call's rows go in.
  std::optional<std::uintmax_t> journal_before;
  const auto drop_placed = [&] {
    // An append that failed part-way (or whose flush failed) may have left some of the rows
    // whole; they would name the blobs removed next.
    if (journal_before) {
      try {
        util::truncate_file(journal_path(), *journal_before);
      } catch (const util::FileError&) {
        // Kept as it is: its reader ignores rows whose blob is gone.
      }
    }
    // A blob no row names would count against the cap and never be exported.
    for (const Placed& p : placed) fs::remove(p.blob, ec);
    k.loaded = false;  // read everything again
  };
  try {
    for (const std::size_t i : wanted) {
      const std::string_view raw = filings[i].raw;
      const FilingDecision& decision = filings[i].decision;
      if (used != *k.used && used >= at_start.cap_bytes) {
        reached_cap = true;
        break;
      }
      // The same message is filed once, whichever mailbox it came through.
      std::string& sha = shas[i];
      if (k.has_sha(sha) || !batch_shas.insert(sha).second) continue;

      // The record's id comes from the message itself, so a filing cut short between its blob
      // and its index row is redone over the same blob instead of leaving an orphan that counts
      // against the cap. Only a clash with another message's id (64 bits: all but impossible)
      // falls back to random ids.
      std::string id = sha.substr(0, 16);
      fs::path blob = blobs_dir() / (id + ".bin");
      bool id_taken = k.has_id(id) || batch_ids.contains(id);
      while (id_taken) {
        id = util::hex_encode(random_bytes(8));
        blob = blobs_dir() / (id + ".bin");
        id_taken = fs::exists(blob, ec) || batch_ids.contains(id);
      }
      batch_ids.insert(id);
      const Stamp earlier_blob = stamp_of(blob);  // left by a filing cut short
      used += static_cast<std::int64_t>(Fernet::token_size(raw.size())) -
              static_cast<std::int64_t>(earlier_blob.size);

      util::Json row = index_row(id, sha, raw, clock_->now(), decision);
      placed.push_back(Placed{i, std::move(id), std::move(sha), std::move(blob), std::move(row)});
    }
    if (placed.empty()) {
      if (reached_cap) throw at_cap;
      return answers;
    }
    vault_files::place_and_flush(
        placed.size(), cipher_threads(placed.size()),
        [&](std::size_t j) {
          // Kept by each thread from one record to the next: a 256 KB record's token text.
          thread_local std::string token;
          fernet.encrypt_into(token, filings[placed[j].at].raw);
          writer_->place(placed[j].blob, token);
        },
        [&](std::size_t j) { writer_->flush_blob(placed[j].blob); },
        [&] { writer_->flush_folder(blobs_dir()); });

    std::string lines;
    for (const Placed& p : placed) {
      lines += util::dump_line(p.row);
      lines += '\n';
    }
    // An append cut short earlier left an unfinished line; the new rows start where the last
    // whole one ended.
    if (k.journal.present && k.journal.size != k.journal_whole)
      util::truncate_file(journal_path(), k.journal_whole);
    journal_before = k.journal.present ? k.journal_whole : 0;
    writer_->append(journal_path(), lines);
  } catch (const VaultError&) {
    throw;  // at the cap with nothing placed: nothing to undo
  } catch (...) {
    drop_placed();
    throw;
  }
  for (Placed& p : placed) {
    k.journal_shas.insert(p.sha);
    k.journal_ids.insert(p.id);
    ++k.journal_rows;
    answers[p.at] = std::move(p.row);
  }
  k.journal = stamp_of(journal_path());
  k.journal_whole = k.journal.size;
  *k.used = used;
  k.blobs = stamp_of(blobs_dir());

  if (k.journal_rows >= std::max(kFoldAtLeast, k.index_rows / kFoldShare)) fold_journal(k);
  if (reached_cap) throw at_cap;
  return answers;
}

void RecordsVault::fold_journal(KnownVault& k) {
  // The row is already safe in the journal; a fold that fails (a full disk) is tried again by
  // a later filing and loses nothing.
  try {
    const util::Json rows = load_index();
    write_index(rows);
  } catch (const std::exception&) {
    return;
  }
  // Between the rewrite and this removal a crash leaves rows in both files; load_index()
  // counts each once.
  std::error_code ec;
  fs::remove(journal_path(), ec);
  k.index_shas.merge(k.journal_shas);
  k.index_ids.merge(k.journal_ids);
  k.index_rows += k.journal_rows;
  k.journal_shas.clear();
  k.journal_ids.clear();
  k.journal_rows = 0;
  k.journal_whole = 0;
  k.index = stamp_of(index_path());
  k.journal = stamp_of(journal_path());
}

void RecordsVault::remove_stale_staging() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(blobs_dir(), ec)) {
    if (entry.path().extension() == ".tmp") {
      std::error_code remove_ec;
      fs::remove(entry.path(), remove_ec);
    }
  }
}

}  // namespace orvane::agent
