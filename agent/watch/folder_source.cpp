#include "agent/watch/folder_source.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <type_traits>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t need = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
    } else {
      return false;
    }
    if (text.size() - i <= need) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

// The file's path as UTF-8 text. On Windows the wide name converts without loss; on Linux a
// name is any bytes, and the seen store (JSON) keeps only valid UTF-8, so a name that is not
// gets a key of its own form: its bytes in hexadecimal. Either way the key reads back the same
// after the store is saved and loaded, and two different files never share one.
// A file name's bytes as they are (UTF-16 on Windows converts through the path).
std::string native_text(const fs::path::string_type& name) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return name;
  } else {
    const std::u8string u8 = fs::path(name).u8string();
    return std::string(u8.begin(), u8.end());
  }
}

std::string path_key_text(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  const std::string text(u8.begin(), u8.end());
  if (valid_utf8(text)) return "folder:" + text;
  return "folder-bytes:" + util::hex_encode(text);
}

struct FileState {
  std::uintmax_t size = 0;
  fs::file_time_type written;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> file_state(const fs::path& path) {
  std::error_code ec;
  FileState state;
  state.size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  state.written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return state;
}

}  // namespace

std::string FolderSource::key_for(const fs::path& file) {
  std::error_code ec;
  fs::path resolved = fs::canonical(file, ec);
  // A dangling link has no canonical form; keep its absolute name so the read below reports it.
  if (ec) resolved = fs::absolute(file).lexically_normal();
  return path_key_text(resolved);
}

bool FolderSource::still_there(const std::string& key) {
  fs::path path;
  if (key.starts_with("folder:")) {
    const std::string_view text = std::string_view(key).substr(7);
    path = fs::path(std::u8string(text.begin(), text.end()));
  } else if (key.starts_with("folder-bytes:")) {
    try {
      path = fs::path(util::hex_decode(std::string_view(key).substr(13)));
    } catch (const std::exception&) {
      return false;  // not a key this source made
    }
  } else {
    return false;
  }
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<FetchedMail> FolderSource::poll(const SeenStore& seen) const {
  waiting_ = 0;
  std::vector<FetchedMail> mails;
  std::error_code ec;
  if (!fs::is_directory(inbox, ec)) return mails;

  // The folder is resolved once; a file in it that is not a link then has its key without a
  // look at the disk, so a pass over a large folder costs a listing, not a resolve per file. The
  // listing keeps bare names: sorting and keying thousands of them each pass stays cheap.
  std::error_code resolve_ec;
  const fs::path resolved_inbox = fs::canonical(inbox, resolve_ec);
  struct Listed {
    fs::path::string_type name;
    bool link = false;
    bool operator<(const Listed& other) const { return name < other.name; }
  };
  std::vector<Listed> files;
  fs::directory_iterator it(inbox, ec);
  if (ec) {
    throw util::FileError("Cannot list " + inbox.string() + ": " + ec.message());
  }
  static const fs::path::string_type eml = fs::path(".eml").native();
  for (const fs::directory_entry& entry : it) {
    fs::path::string_type name = entry.path().filename().native();
    if (!name.ends_with(eml)) continue;
    // A name starting with a dot is a copy still being written by many tools (".x.eml.part"
    // ends differently, but ".x.eml" is common too): it is left for the pass after it is renamed.
    if (name.front() == '.') continue;
    // A sub-folder that happens to be called x.eml holds no message; reading it would fail
    // every pass.
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    files.push_back({std::move(name), resolve_ec || entry.is_symlink(type_ec) || type_ec});
  }
  std::sort(files.begin(), files.end());
  // The key of a plain file is the resolved folder's key text, a separator and the name.
  const std::string folder_key = resolve_ec ? std::string() : path_key_text(resolved_inbox / "");

  // After a damaged store was set aside, files already there when it happened count as handled.
  const std::string fresh_start = seen.cursor(FRESH_START_CURSOR);

  std::set<std::string> offered;
  for (const auto& [name, link] : files) {
    std::string key;
    const std::string text = native_text(name);
    if (link) {
      key = key_for(inbox / name);
    } else if (folder_key.starts_with("folder:") && valid_utf8(text)) {
      key = folder_key + text;
    } else {
      key = path_key_text(resolved_inbox / name);
    }
    // A link in the folder to another file of the folder is the same message: offer it once,
    // or one pass would check it and warn about it twice.
    if (seen.has(key) || !offered.insert(key).second) continue;
    const fs::path path = inbox / name;
    if (!fresh_start.empty()) {
      std::error_code time_ec;
      const auto written = fs::last_write_time(path, time_ec);
      if (!time_ec && written_before_fresh_start(written, fresh_start)) continue;
    }
    if (mails.size() == MAX_FILES_PER_POLL) {
      ++waiting_;
      continue;
    }
    // A file still being written changes under the read: leave it for the next pass.
    const auto before = file_state(path);
    std::string raw = util::read_file(path);
    const auto after = file_state(path);
    if (!before || !after || !(*before == *after) || after->size != raw.size()) continue;
    FetchedMail mail;
    mail.key = std::move(key);
    mail.raw = std::move(raw);
    mail.subject = display_name(path);
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::string FolderSource::display_name(const fs::path& path) {
  const std::u8string u8 = path.filename().u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace orvane::agent
