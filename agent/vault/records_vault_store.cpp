// Filing one message into the vault.
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/vault/fernet.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/vault/records_vault.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

std::string header_for_index(const util::mime::Message& message, std::string_view name) {
  return util::mime::utf8_prefix(message.header_raw(name).value_or(std::string()), HEADER_LIMIT);
}

}  // namespace

std::optional<util::Json> RecordsVault::ingest(std::string_view raw,
                                               const FilingDecision& decision) {
  if (!is_enabled() || !decision.file) return std::nullopt;
  if (storage_status().full) {
    throw VaultError("Vault is at the cap. Export records, then raise the cap or free space.");
  }

  // The same message is filed once, whichever mailbox it came through.
  const std::string sha = util::hex_encode(sha256_digest(raw));
  util::Json rows = load_index_or_set_aside();
  bool id_taken = false;
  const std::string natural_id = sha.substr(0, 16);
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("sha256");
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>() == sha)
      return std::nullopt;
    const auto id_it = row.find("id");
    if (id_it != row.end() && id_it->is_string() &&
        id_it->get_ref<const std::string&>() == natural_id)
      id_taken = true;
  }
  const util::mime::Message message(raw);
  const std::string subject = header_for_index(message, "Subject");
  const std::string from = header_for_index(message, "From");
  const std::string message_id = header_for_index(message, "Message-ID");

  const std::string& key = open_data_key();
  std::error_code ec;
  fs::create_directories(blobs_dir(), ec);
  if (ec) throw util::FileError("Cannot create " + blobs_dir().string() + ": " + ec.message());

  remove_stale_staging();
  // The record's id comes from the message itself, so a filing cut short between its blob and
  // its index row is redone over the same blob instead of leaving an orphan that counts
  // against the cap. Only a clash with another message's id (64 bits: all but impossible)
  // falls back to random ids.
  std::string id = natural_id;
  fs::path blob = blobs_dir() / (id + ".bin");
  while (id_taken) {
    id = util::hex_encode(random_bytes(8));
    blob = blobs_dir() / (id + ".bin");
    id_taken = fs::exists(blob, ec);
  }

  writer_->write(blob, Fernet(key, *clock_).encrypt(raw), false);

  util::Json row = util::Json::object();
  row["id"] = id;
  row["sha256"] = sha;
  row["bytes"] = raw.size();
  row["filed_at"] = util::format_utc_offset(clock_->now());
  row["reasons"] = decision.reasons;
  row["seal"] = decision.seal;
  row["seal_label"] = decision.seal_label;
  row["listing"] = decision.listing;
  row["listing_label"] = decision.listing_label;
  row["subject"] = subject;
  row["from"] = from;
  row["message_id"] = message_id;
  rows.push_back(row);
  try {
    write_index(rows);
  } catch (...) {
    // A blob the index does not name would count against the cap and never be exported.
    fs::remove(blob, ec);
    throw;
  }
  return row;
}

util::Json RecordsVault::load_index_or_set_aside() {
  try {
    return load_index();
  } catch (const util::JsonTextError&) {
    // A damaged index would stop every pass at the first money mail. Keep it for the user
    // (the blobs stay where they are) and file into a new index from here on.
    const fs::path aside = util::set_aside_damaged(index_path());
    repair_notice_ = "The vault's index could not be read. It was kept as " +
                     aside.filename().string() + " in " + root_.string() +
                     "; new mail is filed into a new index. Earlier records stay in the vault.";
    return util::Json::array();
  }
}

void RecordsVault::remove_stale_staging() const {
  // Staging files left by a filing that was cut short (one pass at a time files, so none is
  // in use now).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(blobs_dir(), ec)) {
    if (entry.path().extension() == ".tmp") {
      std::error_code remove_ec;
      fs::remove(entry.path(), remove_ec);
    }
  }
}

}  // namespace orvane::agent
