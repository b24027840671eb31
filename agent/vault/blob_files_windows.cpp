// Windows half of the blob helpers: each blob is flushed and renamed with write-through as it
// is placed, so there is nothing left to wait for afterwards.
#include "agent/util/files.hpp"
#include "agent/vault/blob_files.hpp"

namespace orvane::agent::vault_files {

void place_blob(const std::filesystem::path& path, std::string_view data) {
  util::write_file_atomic(path, data);
}

void flush_blob(const std::filesystem::path&) {}

void flush_folder(const std::filesystem::path&) {}

}  // namespace orvane::agent::vault_files
