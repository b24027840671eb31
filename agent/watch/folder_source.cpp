#include "agent/watch/folder_source.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/vault/kdf.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

constexpr const char* CONTENT_MARK = "|sha256:";
constexpr const char* NOT_READ_MARK = "|not-read:";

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
// On POSIX u8string() is the native bytes unchanged.
std::string native_text(const fs::path::string_type& name) {
  const std::u8string u8 = fs::path(name).u8string();
  return std::string(u8.begin(), u8.end());
}

std::string path_key_text(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  const std::string text(u8.begin(), u8.end());
  if (valid_utf8(text)) return "folder:" + text;
  return "folder-bytes:" + util::hex_encode(text);
}

// A fresh-start mark: Unix seconds, optionally with a fraction down to nanoseconds
// ("1767440000" or "1767440000.250000000"), as nanoseconds; 0 when there is none or it is not
// one of those forms.
long long mark_nanoseconds(std::string_view text) {
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (!digits(whole) || whole.size() > 10) return 0;
  if (dot != std::string_view::npos && (!digits(fraction) || fraction.size() > 9)) return 0;
  long long ns = std::stoll(std::string(whole)) * 1000000000LL;
  if (!fraction.empty()) {
    std::string padded(fraction);
    padded.resize(9, '0');
    ns += std::stoll(padded);
  }
  return ns;
}

// The key of a file's content: the same name holding other bytes is another message.
std::string content_suffix(std::string_view bytes) {
  return std::string(CONTENT_MARK) + util::hex_encode(sha256_digest(bytes));
}

// A file's name key without what follows it ("|sha256:...", "|not-read:..."), or the key
// itself when it has no such suffix (keys written before files were keyed by their content).
std::string_view name_part(std::string_view key) {
  constexpr std::size_t hash_length = 64;
  const std::string_view content = CONTENT_MARK;
  if (key.size() > content.size() + hash_length &&
      key.substr(key.size() - hash_length - content.size(), content.size()) == content)
    return key.substr(0, key.size() - hash_length - content.size());
  const std::size_t bar = key.rfind(NOT_READ_MARK);
  if (bar != std::string_view::npos && key.find_first_of("|/\\", bar + 1) == std::string_view::npos)
    return key.substr(0, bar);
  return key;
}

// What the folder source learnt of a file's content, by its path key: while the file's stamp
// (size, times at full resolution, identity) stays the same, its bytes are taken to be the ones
// hashed, so a pass over a large folder reads only the files that changed. A write in place
// changes the status-change time, which no program can set back.
struct Hashed {
  util::FileStamp stamp;
  std::string suffix;
};

std::mutex& hashed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<std::string, Hashed>& hashed_files() {
  static std::unordered_map<std::string, Hashed> files;
  return files;
}

std::optional<std::string> known_suffix(const std::string& name_key, const util::FileStamp& stamp) {
  const std::lock_guard lock(hashed_mutex());
  const auto it = hashed_files().find(name_key);
  if (it == hashed_files().end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.suffix;
}

void remember_suffix(const std::string& name_key, const util::FileStamp& stamp,
                     const std::string& suffix) {
  const std::lock_guard lock(hashed_mutex());
  auto& files = hashed_files();
  if (files.size() > 50000) files.clear();  // bounded; what is forgotten is read again
  files[name_key] = {stamp, suffix};
}

std::string size_text(std::uintmax_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

}  // namespace

std::string FolderSource::key_for(const fs::path& file) {
  std::error_code ec;
  fs::path resolved = fs::canonical(file, ec);
  if (ec) resolved = fs::absolute(file).lexically_normal();
  const util::RegularFile read = util::read_regular_file(resolved, MAX_FILE_BYTES);
  std::string key = path_key_text(resolved);
  if (read.status == util::RegularFile::Status::read) key += content_suffix(read.bytes);
  return key;
}

bool FolderSource::still_there(const std::string& key) {
  const std::string_view name = name_part(key);
  fs::path path;
  if (name.starts_with("folder:")) {
    const std::string_view text = name.substr(7);
    path = fs::path(std::u8string(text.begin(), text.end()));
  } else if (name.starts_with("folder-bytes:")) {
    try {
      path = fs::path(util::hex_decode(name.substr(13)));
    } catch (const std::exception&) {
      return false;  // not a key this source made
    }
  } else {
    return false;
  }
  // A link that leads nowhere is still there: its key keeps it from being named again.
  return util::stamp_of(path).kind != util::FileStamp::Kind::missing;
}

std::vector<FetchedMail> FolderSource::poll(const SeenStore& seen) const {
  waiting_ = 0;
  notice_.clear();
  std::vector<FetchedMail> mails;
  std::error_code ec;
  if (!fs::is_directory(inbox, ec)) return mails;

  // The folder is resolved once; a file in it then has its name key without a look at the disk.
  // The listing keeps bare names: sorting and keying thousands of them each pass stays cheap.
  std::error_code resolve_ec;
  const fs::path resolved_inbox = fs::canonical(inbox, resolve_ec);
  if (resolve_ec) {
    throw util::FileError("Cannot resolve " + inbox.string() + ": " + resolve_ec.message());
  }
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
  std::set<fs::path::string_type> plain_names;  // the folder's own .eml files, not links
  for (const fs::directory_entry& entry : it) {
    fs::path::string_type name = entry.path().filename().native();
    if (!name.ends_with(eml)) continue;
    // A name starting with a dot is a copy still being written by many tools (".x.eml.part"
    // ends differently, but ".x.eml" is common too): it is left for the pass after it is renamed.
    if (name.front() == '.') continue;
    // A sub-folder that happens to be called x.eml holds no message; reading it would fail
    // every pass.
    std::error_code type_ec;
    const fs::file_status status = entry.symlink_status(type_ec);
    if (fs::is_directory(status)) continue;
    const bool link = fs::is_symlink(status);
    if (!link) plain_names.insert(name);
    files.push_back({std::move(name), link});
  }
  std::sort(files.begin(), files.end());
  // The key of a file is the resolved folder's key text, a separator and the name.
  const std::string folder_key = path_key_text(resolved_inbox / "");

  // After a damaged store was set aside with nothing to prove what had been checked, the files
  // already there by then are named in one notice instead of being passed over in silence (or
  // all checked again, alerts and all).
  const long long fresh_start =
      seen.cursor(RECOVERED_CURSOR).empty() ? mark_nanoseconds(seen.cursor(FRESH_START_CURSOR)) : 0;
  std::vector<std::string> unproven;

  // The names of the store's keys of this folder that carry their content, for the keys written
  // before they did: such a key counts for the file's present content once, the first time.
  std::set<std::string_view> content_keyed;
  bool old_keys = false;
  for (const std::string& id : seen.ids()) {
    if (!id.starts_with("folder")) continue;
    const std::string_view name = name_part(id);
    if (name.size() == id.size()) {
      old_keys = true;
    } else {
      content_keyed.insert(name);
    }
  }

  std::set<std::string> offered;
  std::size_t to_hand_over = 0;
  std::size_t bytes_handed = 0;
  for (const auto& [name, link] : files) {
    const std::string text = native_text(name);
    const fs::path path = inbox / name;
    const std::string name_key = folder_key.starts_with("folder:") && valid_utf8(text)
                                     ? folder_key + text
                                     : path_key_text(resolved_inbox / name);
    FetchedMail mail;
    mail.subject = display_name(path);
    std::string not_read;  // why it is not read, for its row
    const util::FileStamp stamp = util::stamp_of(path);
    std::string key;
    std::string raw;
    if (link) {
      // Never read through a link: it could lead out of the folder (to another user's file, a
      // device, a pipe) or nowhere. A link to one of the folder's own .eml files is that file,
      // checked under its own name.
      std::error_code target_ec;
      const fs::path target = fs::canonical(path, target_ec);
      if (!target_ec && target.parent_path() == resolved_inbox &&
          plain_names.contains(target.filename().native()))
        continue;
      if (target_ec) {
        not_read = "it is a link that leads nowhere (or round in a loop)";
      } else if (target.parent_path() != resolved_inbox) {
        not_read =
            "it is a link to something outside the watched folder, and Orvane reads only the "
            "files in the folder itself";
      } else {
        not_read = "it is a link, and Orvane reads only the folder's own .eml files themselves";
      }
      key = name_key + NOT_READ_MARK + "link:" + std::to_string(stamp.modified_ns);
    } else if (stamp.kind == util::FileStamp::Kind::regular) {
      if (auto known = known_suffix(name_key, stamp)) {
        key = name_key + *known;
        if (seen.has(key)) continue;
      }
      util::RegularFile read = util::read_regular_file(path, MAX_FILE_BYTES);
      switch (read.status) {
        case util::RegularFile::Status::read: {
          const std::string suffix = content_suffix(read.bytes);
          remember_suffix(name_key, read.stamp, suffix);
          key = name_key + suffix;
          raw = std::move(read.bytes);
          break;
        }
        case util::RegularFile::Status::changed:
          continue;  // still being written: left for the next pass
        case util::RegularFile::Status::too_large:
          mail.size = size_text(read.stamp.size);
          not_read = "too large to check (" + mail.size + ", over the " +
                     size_text(MAX_FILE_BYTES) + " limit)";
          key = name_key + NOT_READ_MARK + "large:" + std::to_string(read.stamp.size) + ":" +
                std::to_string(read.stamp.modified_ns);
          break;
        case util::RegularFile::Status::not_regular:
          not_read = "it is " + read.reason + ", not a regular file";
          key = name_key + NOT_READ_MARK + "special:" + std::to_string(read.stamp.modified_ns);
          break;
        case util::RegularFile::Status::unreadable:
          not_read = "the file could not be read (" + read.reason + ")";
          key = name_key + NOT_READ_MARK + "error:" + std::to_string(stamp.modified_ns);
          break;
      }
    } else {
      // A FIFO, a socket or a device is never opened: a FIFO would hold the pass for good.
      not_read = stamp.kind == util::FileStamp::Kind::missing
                     ? "the file could not be looked at"
                     : "it is a FIFO, a device or a socket, not a regular file";
      key = name_key + NOT_READ_MARK + "special:" + std::to_string(stamp.modified_ns);
    }
    // One file reached by two names is one message: offered once.
    if (seen.has(key) || !offered.insert(key).second) continue;
    mail.key = key;
    if (not_read.empty() && old_keys && seen.has(name_key) && !content_keyed.contains(name_key)) {
      // Checked under its name alone, before keys carried the content: from now on this content.
      mail.already_handled = true;
    } else if (fresh_start > 0 && stamp.modified_ns < fresh_start) {
      // Here before the store was lost, and nothing proves it was checked (a tie is new).
      mail.already_handled = true;
      unproven.push_back(mail.subject);
    } else if (to_hand_over == MAX_FILES_PER_POLL ||
               (to_hand_over > 0 && bytes_handed + raw.size() > MAX_BYTES_PER_POLL)) {
      ++waiting_;
      continue;
    } else {
      ++to_hand_over;
      bytes_handed += raw.size();
      if (!not_read.empty()) {
        mail.not_checked = std::move(not_read);
      } else {
        mail.raw = std::move(raw);
      }
    }
    mails.push_back(std::move(mail));
  }
  if (!unproven.empty()) {
    notice_ = std::to_string(unproven.size()) + (unproven.size() == 1 ? " file" : " files") +
              " in " + display_name(resolved_inbox) +
              " were there before the watch's record of checked mail was lost, and nothing "
              "shows they were checked. They were not checked: ";
    // Named one by one, up to a length a notice can still carry.
    constexpr std::size_t named = 500;
    for (std::size_t i = 0; i < unproven.size() && i < named; ++i)
      notice_ += (i ? ", " : "") + unproven[i];
    if (unproven.size() > named)
      notice_ += " and " + std::to_string(unproven.size() - named) + " more";
    notice_ +=
        ". Do not act on payment or account changes in them without calling a number you already "
        "have.";
  }
  return mails;
}

std::string FolderSource::display_name(const fs::path& path) {
  const std::u8string u8 = path.filename().u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace orvane::agent
