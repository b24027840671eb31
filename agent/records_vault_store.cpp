// Filing one message into the vault.
#include "agent/records_vault.hpp"

#include "agent/fernet.hpp"
#include "agent/kdf.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

std::string header_for_index(const util::mime::Message& message, std::string_view name) {
  return util::mime::utf8_prefix(message.header_raw(name).value_or(std::string()), HEADER_LIMIT);
}

}  // namespace

std::optional<util::Json> RecordsVault::ingest(std::string_view raw, const FilingDecision& decision) {
  if (!is_enabled() || !decision.file) return std::nullopt;
  if (storage_status().full) {
    throw VaultError("Vault is at the cap. Export records, then raise the cap or free space.");
  }

  // The same message is filed once, whichever mailbox it came through.
  const std::string sha = util::hex_encode(sha256_digest(raw));
  util::Json rows = load_index();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("sha256");
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>() == sha) return std::nullopt;
  }

  const util::mime::Message message(raw);
  const std::string subject = header_for_index(message, "Subject");
  const std::string from = header_for_index(message, "From");
  const std::string message_id = header_for_index(message, "Message-ID");

  const std::string& key = open_data_key();
  std::error_code ec;
  fs::create_directories(blobs_dir(), ec);
  if (ec) throw util::FileError("Cannot create " + blobs_dir().string() + ": " + ec.message());

  // 64 random bits make a clash all but impossible; a clash would overwrite a record, so check.
  std::string id;
  fs::path blob;
  do {
    id = util::hex_encode(random_bytes(8));
    blob = blobs_dir() / (id + ".bin");
  } while (fs::exists(blob, ec));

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

}  // namespace orvane::agent
