// The zip export: manifest.json with the whole index, then every record decrypted as
// originals/{id}.eml. Records are decrypted one at a time while libzip writes the archive, so
// an export of a full vault needs the memory of one message, not of the whole vault.
#include <openssl/crypto.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/vault/fernet.hpp"
#include "agent/vault/records_vault.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string id;
  fs::path blob;
};

// Which record stopped the archive, and why.
struct Failure {
  std::size_t index = 0;
  std::string message;
};

// How far the archive is. libzip reads and compresses every record inside zip_close, so a record
// counts as done when its source has been read to the end and closed: the count moves with the
// real work, not with the cheap queueing of entries before it.
class Progress {
 public:
  Progress(const ExportProgress& report, std::size_t total) : report_(report), total_(total) {}

  // Tells the caller the count so far; remembers a request to stop.
  void tell() {
    if (report_ && !stop_ && !report_(done_, total_)) stop_ = true;
  }
  void record_done() {
    ++done_;
    tell();
  }
  bool stop() const { return stop_; }

  // libzip asks this between and during entries; non-zero ends zip_close with ZIP_ER_CANCELLED
  // and no file written.
  static int cancel_callback(zip_t*, void* user) {
    return static_cast<Progress*>(user)->stop_ ? 1 : 0;
  }

 private:
  const ExportProgress& report_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool stop_ = false;
};

// A libzip source that reads and decrypts one blob when libzip asks for its data, and lets it
// go when libzip is done with it.
class RecordSource {
 public:
  RecordSource(const Entry& entry, std::size_t index, const Fernet& fernet,
               std::optional<Failure>& failure, Progress& progress)
      : entry_(entry), index_(index), fernet_(fernet), failure_(failure), progress_(progress) {
    zip_error_init(&error_);
  }
  ~RecordSource() {
    release();
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<RecordSource*>(user)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL);
        if (!size_ && !load()) return -1;
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = *size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        // A stop asked for stops here at the latest, whenever libzip next asks about cancelling.
        if (progress_.stop()) return fail(ZIP_ER_CANCELLED);
        if (!plain_ && !load()) return -1;
        offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (!plain_) return fail(ZIP_ER_INTERNAL);
        const std::size_t n = std::min<std::size_t>(len, plain_->size() - offset_);
        std::memcpy(data, plain_->data() + offset_, n);
        offset_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: {
        const bool whole = plain_ && offset_ == plain_->size();
        release();
        if (whole && !counted_) {
          counted_ = true;
          progress_.record_done();
        }
        return 0;
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      default:
        return fail(ZIP_ER_OPNOTSUPP);
    }
  }

  bool load() {
    std::string token;
    try {
      token = util::read_file(entry_.blob);
    } catch (const util::FileError& e) {
      note_failure("Record " + entry_.id + " could not be read (" + e.what() + ").");
      fail(ZIP_ER_READ);
      return false;
    }
    try {
      plain_ = fernet_.decrypt(token);
    } catch (const FernetTokenError&) {
      note_failure("Record " + entry_.id + " no longer decrypts with this vault's key.");
      fail(ZIP_ER_READ);
      return false;
    }
    size_ = plain_->size();
    return true;
  }

  void note_failure(std::string message) {
    if (!failure_ || index_ < failure_->index) failure_ = Failure{index_, std::move(message)};
  }

  zip_int64_t fail(int code) {
    zip_error_set(&error_, code, 0);
    return -1;
  }

  void release() {
    if (plain_) OPENSSL_cleanse(plain_->data(), plain_->size());
    plain_.reset();
  }

  const Entry& entry_;
  std::size_t index_;
  const Fernet& fernet_;
  std::optional<Failure>& failure_;
  Progress& progress_;
  bool counted_ = false;
  zip_error_t error_;
  std::optional<std::string> plain_;
  std::optional<std::uint64_t> size_;
  std::size_t offset_ = 0;
};

std::string zip_reason(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

void add_deflated(zip_t* za, const std::string& name, zip_source_t* source, const fs::path& dest) {
  const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    const std::string why = zip_reason(za);
    zip_discard(za);
    throw util::FileError("Cannot write " + dest.string() + ": " + why);
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    const std::string why = zip_reason(za);
    zip_discard(za);
    throw util::FileError("Cannot write " + dest.string() + ": " + why);
  }
}

// Writes manifest.json and the first `count` entries into `file` (the staging file of `dest`,
// which the messages name). Returns the first record that could not
// be read or decrypted; the archive is then not written at all (libzip keeps the old file). A
// stop asked for through `report` throws ExportCancelled, again with nothing written.
std::optional<Failure> write_archive(const fs::path& file, const fs::path& dest,
                                     const std::string& manifest, const std::vector<Entry>& entries,
                                     std::size_t count, const Fernet& fernet,
                                     const ExportProgress& report) {
  int code = 0;
  zip_t* za = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw util::FileError("Cannot create " + dest.string() + ": " + why);
  }

  zip_source_t* manifest_source = zip_source_buffer(za, manifest.data(), manifest.size(), 0);
  if (manifest_source == nullptr) {
    zip_discard(za);
    throw std::bad_alloc();
  }
  add_deflated(za, "manifest.json", manifest_source, dest);

  std::optional<Failure> failure;
  Progress progress(report, count);
  for (std::size_t i = 0; i < count; ++i) {
    auto* record = new RecordSource(entries[i], i, fernet, failure, progress);
    zip_source_t* source = zip_source_function(za, &RecordSource::callback, record);
    if (source == nullptr) {
      delete record;
      zip_discard(za);
      throw std::bad_alloc();
    }
    add_deflated(za, "originals/" + entries[i].id + ".eml", source, dest);
  }

  const auto cancelled = [&] {
    zip_discard(za);
    throw ExportCancelled("The export was cancelled. Nothing was written to " + dest.string() +
                          ".");
  };
  zip_register_cancel_callback_with_state(za, &Progress::cancel_callback, nullptr, &progress);
  progress.tell();
  if (progress.stop()) cancelled();
  if (zip_close(za) != 0) {
    if (progress.stop()) cancelled();
    const std::string why = zip_reason(za);
    zip_discard(za);
    if (failure) return failure;
    throw util::FileError("Cannot write " + dest.string() + ": " + why);
  }
  return std::nullopt;
}

// Names libzip gives its own staging file: the name of the file it replaces, a dot and six
// random letters or digits.
bool is_libzip_staging(std::string_view name, std::string_view of) {
  if (name.size() != of.size() + 7 || name.substr(0, of.size()) != of || name[of.size()] != '.')
    return false;
  for (const char c : name.substr(of.size() + 1)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// A zip that libzip was still writing: it starts as a zip does but has no end record (which
// libzip writes last). A whole zip is never taken for one, whatever its name.
bool is_unfinished_zip(const fs::path& path) {
  try {
    std::string head(4, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head.data(), 4) || head != std::string_view("PK\x03\x04", 4)) return false;
    // The end record: 22 bytes and a comment of at most 65535.
    const auto tail = util::read_file_tail(path, 22 + 65535);
    return tail && tail->find(std::string_view("PK\x05\x06", 4)) == std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

// The staging file of one export: .NAME.export.p<pid>-<token>-<n>.tmp beside the destination,
// created empty and owner-only before libzip opens it. libzip writes into a staging file of its
// own beside the file it is given and gives that the mode of the file it replaces, so every
// byte of the export is owner-only from the first, whatever the umask. Removed unless committed.
class ExportStaging {
 public:
  explicit ExportStaging(const fs::path& dest) : dest_(dest) {
    const fs::path dir = dest.parent_path();
    std::error_code ec;
    // A folder we make holds decrypted mail: owner-only. One the user chose is left as it is.
    if (!dir.empty() && !fs::exists(dir, ec)) util::make_private_dir(dir);
    remove_left_export_files(dest);
    path_ = util::default_tmp_path(dir / ("." + dest.filename().string() + ".export"));
    util::write_file_atomic(path_, "", util::OWNER_ONLY);
  }
  ~ExportStaging() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ExportStaging(const ExportStaging&) = delete;
  ExportStaging& operator=(const ExportStaging&) = delete;

  const fs::path& path() const { return path_; }

  // Gives the whole archive its name.
  void commit() {
    std::error_code ec;
    fs::rename(path_, dest_, ec);
    if (ec) throw util::FileError("Cannot write " + dest_.string() + ": " + ec.message());
    committed_ = true;
  }

 private:
  fs::path dest_;
  fs::path path_;
  bool committed_ = false;
};

}  // namespace

fs::path export_holding_path(const fs::path& dest) {
  return util::default_tmp_path(dest.parent_path() / ("." + dest.filename().string() + ".partial"));
}

std::size_t remove_left_export_files(const fs::path& dest) {
  const fs::path dir = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  const std::string name = dest.filename().string();
  // An export killed part-way leaves its staging file (and libzip's) beside the destination; a
  // window killed after its export was whole, its holding file (and, killed before, that file's
  // own staging files). So does libzip's staging file when it was given the destination itself
  // (as earlier versions did), which is removed when it holds an unfinished zip.
  const std::string export_of = "." + name + ".export.";
  const std::string holding = "." + name + ".partial.";
  const std::string holding_export = "." + holding;
  const std::string earlier_holding = "." + name + ".partial-";
  const auto starts = [](std::string_view text, std::string_view head) {
    return text.substr(0, std::min(text.size(), head.size())) == head;
  };
  const auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    std::error_code item;
    if (!fs::is_regular_file(it->symlink_status(item))) continue;
    std::string_view base = file;
    if (base.size() > 7 && base[base.size() - 7] == '.' &&
        is_libzip_staging(base, base.substr(0, base.size() - 7)) &&
        util::parse_staging_name(base.substr(0, base.size() - 7)).ours)
      base.remove_suffix(7);
    bool stale = false;
    if (starts(base, export_of) || starts(base, holding) || starts(base, holding_export)) {
      const util::StagingName staging = util::parse_staging_name(base);
      stale = staging.ours && staging.pid && *staging.pid != util::current_process_id() &&
              !util::process_running(*staging.pid);
    } else if (starts(base, earlier_holding) && base.size() > earlier_holding.size() &&
               std::all_of(base.begin() + static_cast<std::ptrdiff_t>(earlier_holding.size()),
                           base.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      const auto written = fs::last_write_time(it->path(), item);
      stale = !item && now - written >= std::chrono::hours(1);
    } else if (is_libzip_staging(file, name)) {
      stale = is_unfinished_zip(it->path());
    }
    if (stale && fs::remove(it->path(), item)) ++removed;
  }
  return removed;
}

fs::path RecordsVault::export_zip(const fs::path& dest, const ExportProgress& progress) {
  const std::string& key = open_data_key();
  const Fernet fernet(key, *clock_);
  // Damaged index files are set aside and the records they lost found again before the index
  // is read; stored records that no longer open are named below.
  const std::map<std::string, std::string> unreadable = recover_for_export(key);
  const util::Json rows = load_index();

  // The index is plain JSON on disk: an id is used in a file name (and an entry name, which a
  // careless unzip would follow out of its folder) only when it has exactly the form we draw.
  std::vector<Entry> entries;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("id");
    if (it == row.end() || !it->is_string() || !is_record_id(it->get_ref<const std::string&>()))
      continue;
    const std::string& id = it->get_ref<const std::string&>();
    fs::path blob = blobs_dir() / (id + ".bin");
    std::error_code ec;
    if (!fs::is_regular_file(blob, ec)) continue;  // a missing blob stays in the manifest only
    entries.push_back(Entry{id, std::move(blob)});
  }

  // A record that does not open is left out and the archive written again without it: libzip
  // stops a whole archive at one failing entry. The counts told to the caller only move on
  // (the passes after the first start again from 0 and are not told until they pass the count
  // reached), and the total shrinks by the records left out.
  std::vector<std::pair<std::string, std::string>> left_out(unreadable.begin(), unreadable.end());
  std::size_t told = 0;
  bool first_told = false;
  const ExportProgress monotonic = [&](std::size_t done, std::size_t total) {
    if (!progress) return true;
    if (first_told && done <= told && done != total) return true;
    first_told = true;
    told = std::max(told, done);
    return progress(done, total);
  };
  ExportStaging staging(dest);
  for (;;) {
    util::Json manifest = util::Json::object();
    manifest["records"] = rows;
    if (!left_out.empty()) {
      util::Json missing = util::Json::array();
      for (const auto& [id, why] : left_out) missing.push_back({{"id", id}, {"reason", why}});
      manifest["not_exported"] = std::move(missing);
    }
    const std::string manifest_text = util::dump_indented(manifest) + "\n";
    const std::optional<Failure> failure = write_archive(
        staging.path(), dest, manifest_text, entries, entries.size(), fernet, monotonic);
    if (!failure) break;
    left_out.emplace_back(entries[failure->index].id, failure->message);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(failure->index));
  }
  staging.commit();
  if (left_out.empty()) return dest;
  std::string reasons;
  for (const auto& [id, why] : left_out) reasons += " " + why;
  throw VaultRecordError("The export went on without " + std::to_string(left_out.size()) +
                         (left_out.size() == 1 ? " record that could not be opened:"
                                               : " records that could not be opened:") +
                         reasons + " The zip holds the manifest and the other " +
                         std::to_string(entries.size()) + " records.");
}

}  // namespace orvane::agent
