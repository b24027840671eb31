// The vault's keys, settings and storage status. Filing lives in records_vault_store.cpp and
// the zip export in records_vault_export.cpp.
#include "agent/vault/records_vault.hpp"

#include <openssl/crypto.h>

#include <cmath>
#include <cstdio>

#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/blob_files.hpp"
#include "agent/vault/fernet.hpp"
#include "agent/vault/kdf.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExists = "A vault already exists on this computer";
constexpr std::string_view kNoVault = "No vault on this computer";
// Used for both ways unlock() can fail on the key itself: the wrapped token does not open, or it
// opens to text that is not a Fernet key. The user sees the same message for either.
constexpr std::string_view kWrongKey = "That recovery key does not open this vault";
constexpr std::string_view kLocked = "Unlock the vault with the recovery key";
// Checked when the local key is stored and when it is used. With another value here, each existing
// local.secret would be refused by try_open_locally(), and the vault would need one unlock() with
// the recovery key before it opened by itself again.
constexpr std::size_t kLocalSecretSize = 32;
// The key of the marker that stands in key.wrap.json once the recovery wrapping was lost.
constexpr const char* kRecoveryLost = "recovery_wrap_lost";

// Overrides write() alone; append, place and the two flushes come from the VaultWriter defaults
// below. It has no state, so one instance can serve every vault in the process.
class AtomicVaultWriter final : public VaultWriter {
 public:
  void write(const fs::path& path, std::string_view data, bool owner_only) override {
    (void)owner_only;  // every state file is owner-only
    util::write_state(path, data);
  }
};

// The Fernet key text of the local wrapping: SHA-256 of the secret, URL-safe Base64.
std::string local_key(const std::string& secret) {
  // SHA-256 gives exactly the 32 bytes that a Fernet key encodes, so the digest needs no padding
  // or cutting.
  std::string digest = sha256_digest(secret);
  std::string key = util::base64url_encode(digest);
  // The raw digest is the same key in another form, so it is wiped once the text exists. The
  // returned text is the caller's to wipe.
  OPENSSL_cleanse(digest.data(), digest.size());
  return key;
}

// The Fernet key text of the recovery wrapping.
std::string recovery_wrapping_key(std::string_view recovery_key, std::string_view salt) {
  // The cost parameters are not stored in key.wrap.json, which holds just the salt and the wrapped
  // key. Changing any of these constants makes the recovery key of each existing vault derive a
  // different key and fail.
  std::string derived = scrypt_derive(recovery_key, salt, VAULT_SCRYPT_N, VAULT_SCRYPT_R,
                                      VAULT_SCRYPT_P, VAULT_SCRYPT_LENGTH);
  std::string key = util::base64url_encode(derived);
  OPENSSL_cleanse(derived.data(), derived.size());
  return key;
}

// 8 groups of 4 lower-case hex digits: 128 random bits a person can write down.
std::string draw_recovery_key() {
  // 16 bytes become 32 hex digits, so i runs 0, 4, up to 28 and yields 8 groups with 7 spaces, 39
  // characters in all. The spaces belong to the password given to scrypt: unlock() trims only the
  // ends, so a key typed without the inner spaces derives something else.
  const std::string hex = util::hex_encode(random_bytes(16));
  std::string key;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (!key.empty()) key += ' ';
    key += hex.substr(i, 4);
  }
  return key;
}

// Uses the Fernet constructor as the test: text it refuses with FernetKeyError is not a key. Any
// other exception passes through to the caller.
bool is_data_key(const std::string& text) {
  try {
    Fernet check(text);
    return true;
  } catch (const FernetKeyError&) {
    return false;
  }
}

// Lets a settings value of another type work as a switch: 1 or 0.5 counts as on; 0, null and an
// empty list count as off.
bool truthy(const util::Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return false;
}

std::optional<std::int64_t> whole_number(const util::Json& settings, const char* name) {
  const auto it = settings.find(name);
  if (it == settings.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // A number past int64's range (a damaged file's 1e46) reads as missing: casting it would be
    // undefined.
    const double value = it->get<double>();
    // The bounds sit a little inside int64's limit of about 9.223e18, so rounding in the double
    // cannot carry a passing value out of range.
    if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18)
      return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

// Shared with the filing half in records_vault_store.cpp.
util::Json parse_vault_file(const fs::path& path, bool want_array) {
  util::StateJson stored =
      util::read_state_json(path, want_array ? util::JsonShape::list : util::JsonShape::object);
  // The two exception types matter to callers: load_settings() repairs on JsonTextError only, so a
  // settings file that merely could not be read raises FileError and is left where it is.
  switch (stored.status) {
    case util::StateText::Status::read:
      return std::move(stored.value);
    case util::StateText::Status::damaged:  // not JSON, not its shape, a link, too large
      throw util::JsonTextError(path.filename().string() + ": " + stored.reason);
    case util::StateText::Status::missing:
      throw util::FileError("Cannot read " + path.string() + ": it is missing");
    case util::StateText::Status::unreadable:
      break;
  }
  throw util::FileError("Cannot read " + path.string() + ": " + stored.reason);
}

void VaultWriter::append(const fs::path& path, std::string_view data) {
  util::append_durable(path, data);
}

void VaultWriter::place(const fs::path& path, std::string_view data) {
  vault_files::place_blob(path, data);
}

void VaultWriter::flush_blob(const fs::path& path) { vault_files::flush_blob(path); }

void VaultWriter::flush_folder(const fs::path& dir) { vault_files::flush_folder(dir); }

// Built on the first call and shared by each vault that was given no writer of its own.
VaultWriter& atomic_vault_writer() {
  static AtomicVaultWriter writer;
  return writer;
}

ORVANE_JSON_FIELDS(StorageStatus, used_bytes, cap_bytes, ratio, warn, export_now, full, used_label,
                   cap_label, estimate_label)

util::Json StorageStatus::to_json() const { return *this; }

// The clock and writer are borrowed, so those passed in options must outlive this object. Making
// the folder does not make a vault, since exists() looks for key.wrap.json, and no key is read
// here: the data key is opened when open_data_key() first needs it.
RecordsVault::RecordsVault(const fs::path& state_dir, std::int64_t cap_bytes, VaultOptions options)
    : root_(state_dir / "records-vault"),
      cap_bytes_(cap_bytes),
      clock_(options.clock ? options.clock : &util::system_clock()),
      writer_(options.writer ? options.writer : &atomic_vault_writer()) {
  // Owner-only like the rest of the state folder, and never a link out of it.
  util::make_private_dir(root_);
}

RecordsVault::~RecordsVault() { forget_key(); }

void RecordsVault::forget_key() {
  // The bytes are wiped before the reset, because freeing a string does not clear its memory.
  // OPENSSL_cleanse is used since a plain memset just before a free may be optimised away.
  if (data_key_) OPENSSL_cleanse(data_key_->data(), data_key_->size());
  data_key_.reset();
}

util::SetAsideOptions RecordsVault::set_aside_options() const {
  return {.log_dir = root_.parent_path()};  // the state folder's event log
}

fs::path RecordsVault::settings_path() const { return root_ / "settings.json"; }
fs::path RecordsVault::wrap_path() const { return root_ / "key.wrap.json"; }
fs::path RecordsVault::index_path() const { return root_ / "index.json"; }
fs::path RecordsVault::journal_path() const { return root_ / "index.journal"; }
fs::path RecordsVault::blobs_dir() const { return root_ / "blobs"; }
fs::path RecordsVault::local_secret_path() const { return root_ / "local.secret"; }
fs::path RecordsVault::local_wrap_path() const { return root_ / "local.wrap"; }

// Looks at presence only, so a damaged wrap file still counts as a vault. With the error_code
// overload, a failed lookup answers false instead of throwing.
bool RecordsVault::exists() const {
  std::error_code ec;
  return fs::exists(wrap_path(), ec);
}

util::Json RecordsVault::load_settings() const {
  util::Json settings = util::Json::object();
  std::error_code ec;
  if (fs::exists(settings_path(), ec)) {
    try {
      settings = parse_vault_file(settings_path(), false);
    } catch (const util::JsonTextError&) {
      settings = repair_settings();
    }
  }
  // The constructor's cap is used only when the file names none; a stored cap_bytes wins.
  const util::Json defaults = {{"enabled", false},
                               {"worm_opt_in", false},
                               {"cap_bytes", cap_bytes_},
                               {"inboxes", 1},
                               {"per_month", 50}};
  // Fills in absent names only. A name that is present with a null or a wrong type stays as it is,
  // which is why readers go through truthy() and whole_number().
  for (const auto& [key, value] : defaults.items()) {
    if (!settings.contains(key)) settings[key] = value;
  }
  return settings;
}

util::Json RecordsVault::repair_settings() const {
  // A damaged settings.json would stop every watch pass at its first message. Keep it for the
  // user and go on with the standard settings; a vault that exists was created enabled (nothing
  // turns it off), so it goes on filing rather than falling silent.
  const fs::path aside =
      util::set_aside_state(settings_path(), "not the vault's settings", set_aside_options());
  util::Json settings = util::Json::object();
  // Without a vault nothing is written and the empty object goes back to load_settings(), whose
  // defaults leave the vault off. With one, the new file has no created_at, as that moment was
  // known only to the damaged copy.
  if (exists()) {
    settings["enabled"] = true;
    settings["worm_opt_in"] = false;
    settings["cap_bytes"] = cap_bytes_;
    settings["inboxes"] = 1;
    settings["per_month"] = 50;
    settings["estimate_bytes"] = estimate_bytes(1, 50);
    save_settings(settings);
  }
  tell("The vault's settings could not be read. They were kept as " + aside.filename().string() +
       " in " + root_.string() + "; the vault " +
       (exists() ? "goes on filing with its standard settings (a cap of " +
                       format_bytes(cap_bytes_) + ")."
                 : "is off until it is created again.") +
       " Mail is checked as before.");
  return settings;
}

// Notices gather, one a line, until take_repair_notice() empties them, so a settings repair and a
// key wrap repair in the same object are both told.
void RecordsVault::tell(std::string notice) const {
  if (repair_notice_)
    *repair_notice_ += "\n" + notice;
  else
    repair_notice_ = std::move(notice);
}

void RecordsVault::check_recovery_wrap() {
  std::error_code ec;
  if (!fs::exists(wrap_path(), ec)) return;
  try {
    const util::Json wrap = parse_vault_file(wrap_path(), false);
    if (wrap.contains(kRecoveryLost)) return;  // told when it was set aside
    const auto salt = wrap.find("salt");
    const auto wrapped = wrap.find("wrapped");
    // Tests the form only: a salt of 32 hex digits (16 bytes) and a wrapped value shaped like a
    // token. Whether the token opens can be learnt only with the recovery key, in unlock().
    if (salt != wrap.end() && salt->is_string() && wrapped != wrap.end() && wrapped->is_string() &&
        util::hex_decode(salt->get<std::string>()).size() == 16 &&
        Fernet::looks_like_token(wrapped->get<std::string>()))
      return;
  } catch (const std::exception&) {
    // Not JSON, or a salt that is not hex: damaged like any other form that does not fit.
  }
  const fs::path aside =
      util::set_aside_state(wrap_path(), "not a wrapped key", set_aside_options());
  // The marker takes the wrap file's own name so that exists() stays true. Otherwise create()
  // would pass its first check, draw a new data key and replace the index with an empty one, while
  // the old records need the old key.
  util::Json marker = util::Json::object();
  marker[kRecoveryLost] = true;
  marker["damaged_copy"] = aside.filename().string();
  writer_->write(wrap_path(), util::dump_line(marker) + "\n", true);
  // A key already open answers this at once. Otherwise the attempt has a lasting effect: if it
  // succeeds, this object stays open.
  const bool opens_here = data_key_ || try_open_locally();
  tell("The vault's recovery key file could not be read. It was kept as " +
       aside.filename().string() + " in " + root_.string() +
       ". The recovery key no longer opens this vault, and the file cannot be made again without "
       "it. " +
       (opens_here ? std::string("This computer still opens the vault and goes on filing: export "
                                 "the records now (orvane-agent --export-vault DEST.zip) and keep "
                                 "the zip safe, because if this computer's own key is lost too, "
                                 "the records cannot be opened again.")
                   : std::string("This computer cannot open the vault by itself either, so its "
                                 "records cannot be opened until that file is put back.")));
}

void RecordsVault::save_settings(const util::Json& data) const {
  writer_->write(settings_path(), util::dump_indented(data) + "\n", false);
}

bool RecordsVault::is_enabled() const {
  const util::Json settings = load_settings();
  return truthy(settings.at("enabled"));
}

void RecordsVault::write_index(const util::Json& rows) const {
  writer_->write(index_path(), util::dump_indented(rows) + "\n", false);
}

std::string RecordsVault::create(int inboxes, int per_month, bool worm_opt_in) {
  if (exists()) throw VaultError(std::string(kExists));

  std::string recovery = draw_recovery_key();
  std::string data_key = Fernet::generate_key();
  const std::string salt = random_bytes(16);
  // The recovery key never encrypts records itself. It wraps the random data key, and
  // store_local_wrapping() wraps the same data key a second time, so either way in leads to the
  // same records.
  const Fernet recovery_fernet(recovery_wrapping_key(recovery, salt), *clock_);
  util::Json wrap = util::Json::object();
  wrap["salt"] = util::hex_encode(salt);
  wrap["wrapped"] = recovery_fernet.encrypt(data_key);

  // key.wrap.json goes first because its presence is what "a vault exists" means; if any later
  // step fails it is removed again, so a half-made vault never blocks a second attempt and
  // never holds records under a recovery key the user was not shown. settings.json (the switch
  // that makes the watch file) is written last, so a failure leaves it as it was.
  try {
    writer_->write(wrap_path(), util::dump_line(wrap) + "\n", true);
    std::error_code stale_ec;
    fs::remove(journal_path(), stale_ec);  // rows of an earlier vault here belong to no index
    store_local_wrapping(data_key);
    write_index(util::Json::array());
    util::Json settings = util::Json::object();
    settings["enabled"] = true;
    settings["worm_opt_in"] = worm_opt_in;
    settings["cap_bytes"] = cap_bytes_;
    settings["inboxes"] = inboxes;
    settings["per_month"] = per_month;
    settings["estimate_bytes"] = estimate_bytes(inboxes, per_month);
    settings["created_at"] = util::format_utc_offset(clock_->now());
    save_settings(settings);
  } catch (...) {
    // The error_code overloads keep the clean-up from throwing over the failure being reported. A
    // local.secret already written stays behind; the next attempt reuses it when it is 32 bytes
    // long.
    std::error_code ec;
    fs::remove(wrap_path(), ec);
    fs::remove(local_wrap_path(), ec);
    OPENSSL_cleanse(data_key.data(), data_key.size());
    OPENSSL_cleanse(recovery.data(), recovery.size());
    throw;
  }
  // Reached only when every write succeeded, so a failed create() does not change the key this
  // object holds. A key held from before is wiped first, as assigning over it would not clear the
  // old bytes.
  forget_key();
  data_key_ = std::move(data_key);
  return recovery;
}

void RecordsVault::unlock(std::string_view recovery_key) {
  if (!exists()) throw VaultError(std::string(kNoVault));
  // Runs before the file is read for use, so a damaged wrap has become the marker by then and the
  // salt and wrapped lookups below find strings.
  check_recovery_wrap();
  const util::Json wrap = parse_vault_file(wrap_path(), false);
  if (wrap.contains(kRecoveryLost)) {
    throw VaultError("The recovery key can no longer open this vault: its key file was damaged" +
                     (wrap.value("damaged_copy", std::string()).empty()
                          ? std::string()
                          : " (kept as " + wrap.value("damaged_copy", std::string()) + ")") +
                     ". Put that file back from a backup of this computer to use the key again.");
  }
  const std::string salt = util::hex_decode(wrap.at("salt").get<std::string>());
  const std::string wrapped = wrap.at("wrapped").get<std::string>();

  // A newline or space pasted around the key would change the scrypt result and make a correct key
  // fail.
  const std::string typed = util::trim_space(recovery_key);
  std::string data_key;
  // Fernet tokens are authenticated, so a wrong key shows up as FernetTokenError and not as
  // garbled output.
  try {
    data_key = Fernet(recovery_wrapping_key(typed, salt), *clock_).decrypt(wrapped);
  } catch (const FernetTokenError&) {
    throw VaultError(std::string(kWrongKey));
  }
  if (!is_data_key(data_key)) throw VaultError(std::string(kWrongKey));
  forget_key();
  data_key_ = std::move(data_key);
  store_local_wrapping(*data_key_);
}

void RecordsVault::store_local_wrapping(const std::string& data_key) {
  // A secret of the right length is kept, so storing the wrapping again replaces only local.wrap.
  std::string secret = util::read_state_if_exists(local_secret_path()).value_or(std::string());
  // A secret of any other length (an emptied or truncated file) would make a weak or even
  // public local key; draw a new one instead of wrapping the data key under it.
  if (secret.size() != kLocalSecretSize) {
    secret = random_bytes(kLocalSecretSize);
    // The secret goes to disk before the token made under it, so a new local.wrap never depends on
    // a secret that was not stored. Replacing a secret of the wrong length loses nothing, as
    // try_open_locally() refuses it anyway.
    writer_->write(local_secret_path(), secret, true);
  }
  std::string key = local_key(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  const std::string token = Fernet(key, *clock_).encrypt(data_key);
  OPENSSL_cleanse(key.data(), key.size());
  writer_->write(local_wrap_path(), token, true);
}

// Opens the data key with local.secret and local.wrap. A missing file, a secret of the wrong
// length, a token that does not open and a result that is not a key all give false, leaving the
// vault locked without an exception; errors in reading the files still throw.
bool RecordsVault::try_open_locally() {
  std::optional<std::string> secret = util::read_state_if_exists(local_secret_path());
  const std::optional<std::string> token = util::read_state_if_exists(local_wrap_path());
  if (!secret || !token) return false;
  const bool usable = secret->size() == kLocalSecretSize;
  std::string key = usable ? local_key(*secret) : std::string();
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!usable) return false;
  try {
    std::string data_key = Fernet(key, *clock_).decrypt(*token);
    OPENSSL_cleanse(key.data(), key.size());
    if (!is_data_key(data_key)) return false;
    data_key_ = std::move(data_key);
    return true;
  } catch (const FernetTokenError&) {
    OPENSSL_cleanse(key.data(), key.size());
    return false;
  }
}

// Tries the local wrapping again on each call while locked, so a wrapping stored meanwhile by
// another vault object is picked up. The reference points into data_key_ and is good only until
// create(), unlock() or the destructor wipes it.
const std::string& RecordsVault::open_data_key() {
  if (!data_key_) try_open_locally();
  if (!data_key_) throw VaultError(std::string(kLocked));
  return *data_key_;
}

// Sums the .bin files in the blobs folder, so the index, the journal and files with other
// extensions do not count toward the cap. A missing folder gives 0.
std::int64_t RecordsVault::used_bytes() const {
  std::int64_t total = 0;
  std::error_code ec;
  if (!fs::is_directory(blobs_dir(), ec)) return 0;
  for (const auto& entry : fs::directory_iterator(blobs_dir(), ec)) {
    // A separate error code for each entry lets a file that vanishes during the walk be skipped
    // without spoiling the total.
    std::error_code entry_ec;
    if (entry.path().extension() != ".bin" || !entry.is_regular_file(entry_ec)) continue;
    const auto size = entry.file_size(entry_ec);
    if (!entry_ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

// The caller supplies the byte total, so the same rules serve a fresh sum and the total kept for
// filing. Settings are read on each call, so a changed cap takes effect at once.
StorageStatus RecordsVault::status_for(std::int64_t used) const {
  const util::Json settings = load_settings();
  StorageStatus s;
  s.used_bytes = used;
  // A cap that is missing, unusable or 0 falls back to the constructor's.
  const std::int64_t configured = whole_number(settings, "cap_bytes").value_or(0);
  s.cap_bytes = configured != 0 ? configured : cap_bytes_;
  s.ratio =
      s.cap_bytes > 0 ? static_cast<double>(s.used_bytes) / static_cast<double>(s.cap_bytes) : 0.0;
  // The flags build on one another. With a cap of 10737418240 bytes, warn starts at 5368709120,
  // export_now at 9663676416 and full at the cap itself, where all three are set.
  s.warn = s.ratio >= WARN_RATIO;
  s.export_now = s.ratio >= EXPORT_RATIO;
  s.full = s.used_bytes >= s.cap_bytes;
  s.used_label = format_bytes(s.used_bytes);
  s.cap_label = format_bytes(s.cap_bytes);
  // Shows the estimate saved with the settings, not one worked out now; without a saved one the
  // label is "0 B".
  s.estimate_label = format_bytes(whole_number(settings, "estimate_bytes").value_or(0));
  return s;
}

std::int64_t estimate_bytes(std::int64_t inboxes, std::int64_t per_month, std::int64_t avg,
                            std::int64_t months) {
  // The standard 1 mailbox and 50 mails a month give 1 x 50 x 256000 x 84 = 1075200000 bytes,
  // shown as "1.0 GB". A negative mailbox count makes the whole estimate 0.
  return std::max<std::int64_t>(inboxes, 0) * std::max<std::int64_t>(per_month, 0) *
         std::max<std::int64_t>(avg, 1) * std::max<std::int64_t>(months, 1);
}

std::string format_bytes(std::int64_t n) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(n);
  std::size_t unit = 0;
  // Stops at GB, the last unit in the table. The unit is chosen before rounding, so 1048575 bytes
  // stay in KB and print as "1024.0 KB". A negative count never enters the loop and prints as
  // plain bytes.
  while (unit < 3 && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) return std::to_string(n) + " B";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

std::optional<std::string> storage_notice(const StorageStatus& status) {
  const std::string figures = "(" + status.used_label + " of " + status.cap_label + ")";
  // The strongest state is tested first, because a full vault normally has export_now and warn set
  // as well and would otherwise get the milder text.
  if (status.full) {
    return "Company records vault is at the cap " + figures +
           ". Export a zip, then free space. Recipients never use the vault.";
  }
  if (status.export_now)
    return "Company records vault is over 90% " + figures + ". Export a zip now.";
  if (status.warn)
    return "Company records vault is over 50% " + figures + ". Export a zip when you can.";
  return std::nullopt;
}

// Sixteen characters from 0-9 and a-f leave no room for a dot or a path separator, so a name built
// from the id stays inside its folder. Upper-case digits are refused, so one id has one spelling.
bool is_record_id(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orvane::agent
