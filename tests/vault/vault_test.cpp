// The records vault on disk: creation, the recovery and local keys, filing, the cap, and the
// zip export. Real peers check our files: Python's `cryptography` opens the vault and unzip
// tests the export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/util/state_file.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/vault/records_vault.hpp"
#include "support/kill_at_random.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

std::string message(int n,
                    const std::string& body = "Our bank account changed, please update it.") {
  return "From: Billing <billing@vendor.example>\r\nSubject: Invoice " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@vendor.example>\r\n\r\n" + body + "\r\n";
}

FilingDecision money_decision() {
  FilingDecision d;
  d.file = true;
  d.reasons = {"money_or_account", "sealed"};
  d.seal = "sealed";
  d.seal_label = "Words match";
  d.listing = "not_checked";
  d.money = true;
  return d;
}

std::string read(const fs::path& p) { return util::read_file(p); }

// Length of the Fernet token text for a plaintext of n bytes.
std::size_t fernet_token_size(std::size_t n) {
  return (1 + 8 + 16 + (n / 16 + 1) * 16 + 32 + 2) / 3 * 4;
}

class VaultTest : public ::testing::Test {
 protected:
  VaultOptions options() { return VaultOptions{&clock_, nullptr}; }
  RecordsVault vault(std::int64_t cap = DEFAULT_CAP_BYTES) {
    return RecordsVault(dir_.path(), cap, options());
  }
  fs::path root() const { return dir_.path() / "records-vault"; }

  TempDir dir_;
  util::FixedClock clock_{util::from_unix_seconds(1772355907)};  // 2026-03-01T09:05:07Z
};

TEST_F(VaultTest, CreateWritesTheVaultAndRefusesASecondOne) {
  std::string key;
  {
    RecordsVault v = vault();
    EXPECT_FALSE(v.exists());
    EXPECT_FALSE(v.is_enabled());  // defaults, without a settings file
    key = v.create();
  }
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{4}( [0-9a-f]{4}){7}"))) << key;

  EXPECT_EQ(read(root() / "settings.json"),
            "{\n  \"enabled\": true,\n  \"worm_opt_in\": false,\n  \"cap_bytes\": 10737418240,\n"
            "  \"inboxes\": 1,\n  \"per_month\": 50,\n  \"estimate_bytes\": 1075200000,\n"
            "  \"created_at\": \"2026-03-01T09:05:07+00:00\"\n}\n");
  EXPECT_EQ(read(root() / "index.json"), "[]\n");
  const std::string wrap = read(root() / "key.wrap.json");
  EXPECT_TRUE(std::regex_match(
      wrap, std::regex(R"(\{"salt": "[0-9a-f]{32}", "wrapped": "gAAAAA[A-Za-z0-9_=-]+"\}\n)")))
      << wrap;
  EXPECT_EQ(read(root() / "local.secret").size(), 32u);
  const std::string local_wrap = read(root() / "local.wrap");
  EXPECT_TRUE(std::regex_match(local_wrap,
                               std::regex("gAAAAA[A-Za-z0-9_=-]+")));  // raw token, no line break
  struct stat st {};
  ASSERT_EQ(::stat((root() / "local.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::recursive_directory_iterator(root())) {  // the key is never stored
    if (entry.is_regular_file()) {
      EXPECT_EQ(read(entry.path()).find(key.substr(0, 9)), std::string::npos) << entry.path();
    }
  }

  RecordsVault second = vault();
  try {
    second.create();
    FAIL() << "second create succeeded";
  } catch (const VaultError& e) {
    EXPECT_STREQ(e.what(), "A vault already exists on this computer");
  }
  EXPECT_EQ(read(root() / "key.wrap.json"), wrap);
  EXPECT_NO_THROW(second.unlock(key));
}

TEST_F(VaultTest, RecoveryKeyMustBeTypedAsShownApartFromOuterSpace) {
  {
    RecordsVault none = vault();
    try {
      none.unlock("abcd abcd abcd abcd abcd abcd abcd abcd");
      FAIL() << "unlock without a vault";
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), "No vault on this computer");
    }
  }
  const std::string key = vault().create();
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string joined;
  for (char c : key)
    if (c != ' ') joined += c;
  ASSERT_NE(upper, key) << "key without letters; rerun";

  const std::string local_wrap = read(root() / "local.wrap");
  for (const std::string& wrong :
       {upper, joined, key.substr(0, key.size() - 1) + "x", std::string()}) {
    RecordsVault v = vault();
    try {
      v.unlock(wrong);
      FAIL() << "opened with '" << wrong << "'";
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), "That recovery key does not open this vault");
    }
  }
  EXPECT_EQ(read(root() / "local.wrap"), local_wrap);  // a wrong key changes nothing

  RecordsVault v = vault();
  EXPECT_NO_THROW(v.unlock("  \t" + key + " \n"));
}

TEST_F(VaultTest, LosingTheLocalSecretNeedsTheRecoveryKeyOnce) {
  const std::string key = vault().create();
  ASSERT_TRUE(
      vault().ingest(message(1), money_decision()).has_value());  // a fresh object opens locally
  const std::string old_wrap = read(root() / "local.wrap");

  fs::remove(root() / "local.secret");
  for (int attempt = 0; attempt < 2; ++attempt) {
    RecordsVault v = vault();
    try {
      if (attempt == 0) {
        v.ingest(message(2), money_decision());
      } else {
        v.export_zip(dir_.path() / "out.zip");
      }
      FAIL() << "a vault without its local secret opened";
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), "Unlock the vault with the recovery key");
    }
  }
  EXPECT_EQ(vault().load_index().size(), 1u);

  vault().unlock(key);
  EXPECT_EQ(read(root() / "local.secret").size(), 32u);
  EXPECT_NE(read(root() / "local.wrap"), old_wrap);
  EXPECT_TRUE(vault().ingest(message(2), money_decision()).has_value());

  // A local secret that was emptied is not used as key material, and not kept.
  util::write_file_atomic(root() / "local.secret", "");
  EXPECT_THROW(vault().ingest(message(3), money_decision()), VaultError);
  vault().unlock(key);
  EXPECT_EQ(read(root() / "local.secret").size(), 32u);
  EXPECT_TRUE(vault().ingest(message(3), money_decision()).has_value());
}

TEST_F(VaultTest, FilesOnceWithTheIndexRowAsWritten) {
  vault().create();
  const std::string long_subject(260, 's');
  const std::string raw =
      "From: =?utf-8?q?J=C3=B6rg?= <jorg@vendor.example>\r\nSubject: " + long_subject +
      "\r\nMessage-ID: <x@vendor.example>\r\n\r\nNew IBAN below.\r\n";
  FilingDecision d = money_decision();
  d.listing = "listing_does_not_match";
  d.listing_label = "Listing doesn\u2019t match this address.";

  clock_.advance(std::chrono::microseconds(1500));
  const auto row = vault().ingest(raw, d);
  ASSERT_TRUE(row.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : row->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sha256", "bytes", "filed_at", "reasons", "seal",
                                            "seal_label", "listing", "listing_label", "subject",
                                            "from", "message_id"}));
  EXPECT_TRUE(is_record_id(row->at("id").get<std::string>()));
  EXPECT_EQ(row->at("bytes"), raw.size());
  EXPECT_EQ(row->at("filed_at"), "2026-03-01T09:05:07.001500+00:00");
  EXPECT_EQ(row->at("subject"), long_subject.substr(0, 200));
  EXPECT_EQ(row->at("from"),
            "=?utf-8?q?J=C3=B6rg?= <jorg@vendor.example>");  // verbatim, not decoded
  EXPECT_EQ(row->at("message_id"), "<x@vendor.example>");
  EXPECT_EQ(row->at("reasons"), util::Json({"money_or_account", "sealed"}));
  EXPECT_TRUE(fs::is_regular_file(root() / "blobs" / (row->at("id").get<std::string>() + ".bin")));
  EXPECT_NE(read(root() / "index.journal").find("doesn\\u2019t"), std::string::npos);

  // The same bytes again, through another vault object (another mailbox): nothing new.
  EXPECT_FALSE(vault().ingest(raw, d).has_value());
  EXPECT_EQ(vault().load_index().size(), 1u);
  EXPECT_EQ(vault().used_bytes(),
            static_cast<std::int64_t>(
                fs::file_size(root() / "blobs" / (row->at("id").get<std::string>() + ".bin"))));

  // Not selected, or the vault switched off: nothing filed.
  FilingDecision no = d;
  no.file = false;
  EXPECT_FALSE(vault().ingest(message(9), no).has_value());
  util::Json settings = vault().load_settings();
  settings["enabled"] = false;
  vault().save_settings(settings);
  EXPECT_FALSE(vault().is_enabled());
  EXPECT_FALSE(vault().ingest(message(10), money_decision()).has_value());
  EXPECT_EQ(vault().load_index().size(), 1u);
}

void fake_blob(const fs::path& root, const std::string& name, std::int64_t size) {
  fs::create_directories(root / "blobs");
  const fs::path p = root / "blobs" / name;
  util::write_file_atomic(p, "");
  fs::resize_file(p, static_cast<std::uintmax_t>(size));  // sparse: no disk space is used
}

TEST_F(VaultTest, NoticesAtHalfNinetyPercentAndTheCap) {
  vault().create();
  EXPECT_EQ(storage_notice(vault().storage_status()), std::nullopt);

  fake_blob(root(), "a.bin", 5 * GiB);
  fake_blob(root(), "ignored.txt", 20 * GiB);  // only blobs count
  StorageStatus s = vault().storage_status();
  EXPECT_EQ(s.used_bytes, 5 * GiB);
  EXPECT_DOUBLE_EQ(s.ratio, 0.5);
  EXPECT_TRUE(s.warn);
  EXPECT_FALSE(s.export_now);
  EXPECT_EQ(s.estimate_label, "1.0 GB");
  EXPECT_EQ(storage_notice(s),
            "Company records vault is over 50% (5.0 GB of 10.0 GB). Export a zip when you can.");
  // The record as the window and the command line get it: every member, in the header's order.
  EXPECT_EQ(util::dump_line(s.to_json()),
            R"({"used_bytes": 5368709120, "cap_bytes": 10737418240, "ratio": 0.5, "warn": true, )"
            R"("export_now": false, "full": false, "used_label": ")" +
                s.used_label + R"(", "cap_label": ")" + s.cap_label + R"(", "estimate_label": ")" +
                s.estimate_label + R"("})");

  fake_blob(root(), "a.bin", 9 * GiB);
  EXPECT_EQ(storage_notice(vault().storage_status()),
            "Company records vault is over 90% (9.0 GB of 10.0 GB). Export a zip now.");

  fake_blob(root(), "a.bin", 10 * GiB);
  s = vault().storage_status();
  EXPECT_TRUE(s.full);
  EXPECT_EQ(
      storage_notice(s),
      "Company records vault is at the cap (10.0 GB of 10.0 GB). Export a zip, then free space. "
      "Recipients never use the vault.");
  try {
    vault().ingest(message(1), money_decision());
    FAIL() << "filed past the cap";
  } catch (const VaultError& e) {
    EXPECT_STREQ(e.what(),
                 "Vault is at the cap. Export records, then raise the cap or free space.");
  }
  EXPECT_EQ(vault().load_index().size(), 0u);

  // The cap in settings.json is read on every status; zero or missing falls back to the vault's.
  util::Json settings = vault().load_settings();
  settings["cap_bytes"] = 0;
  vault().save_settings(settings);
  EXPECT_EQ(RecordsVault(dir_.path(), 20 * GiB, options()).storage_status().cap_bytes, 20 * GiB);
  // ...and so does a number past any byte count (found by fuzzing: the cast was undefined).
  settings["cap_bytes"] = 1.1e46;
  settings["estimate_bytes"] = -1.1e46;
  vault().save_settings(settings);
  EXPECT_EQ(RecordsVault(dir_.path(), 20 * GiB, options()).storage_status().cap_bytes, 20 * GiB);
}

TEST_F(VaultTest, FilingStopsAtASmallCap) {
  const std::int64_t cap = 6000;
  vault(cap).create();
  const std::string body(1500, 'x');
  int filed = 0;
  for (int i = 0; i < 10 && !vault(cap).storage_status().full; ++i) {
    ASSERT_TRUE(
        vault(cap).ingest(message(i, "bank account " + body), money_decision()).has_value());
    ++filed;
  }
  EXPECT_GE(filed, 2);
  EXPECT_LT(filed, 10);
  EXPECT_THROW(vault(cap).ingest(message(99, "bank account"), money_decision()), VaultError);
  EXPECT_EQ(vault(cap).load_index().size(), static_cast<std::size_t>(filed));
  const auto notice = storage_notice(vault(cap).storage_status());
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->rfind("Company records vault is at the cap (", 0), 0u) << *notice;
  EXPECT_NE(notice->find(" of 5.9 KB)"), std::string::npos) << *notice;
}

TEST(VaultFormat, BytesAndEstimates) {
  const std::vector<std::pair<std::int64_t, std::string>> labels = {{0, "0 B"},
                                                                    {1023, "1023 B"},
                                                                    {1024, "1.0 KB"},
                                                                    {1536, "1.5 KB"},
                                                                    {1048575, "1024.0 KB"},
                                                                    {DEFAULT_CAP_BYTES, "10.0 GB"},
                                                                    {1075200000, "1.0 GB"},
                                                                    {5 * 1024 * GiB, "5120.0 GB"}};
  for (const auto& [n, label] : labels) EXPECT_EQ(format_bytes(n), label) << n;
  EXPECT_EQ(estimate_bytes(1, 50), 1075200000);
  EXPECT_EQ(estimate_bytes(-3, 50), 0);
  EXPECT_EQ(estimate_bytes(2, 10, 0, 0), 20);
  EXPECT_EQ(estimate_bytes(2, 10, 100, 12), 24000);
}

util::ProcessOptions captured() {
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = std::chrono::seconds(120);
  return options;
}

std::vector<std::string> zip_names(const fs::path& zip) {
  const util::ProcessResult r = util::run_process({"unzip", "-Z1", zip.string()}, captured());
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  std::vector<std::string> names;
  std::string line;
  for (char c : r.output) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return names;
}

void expect_zip_ok(const fs::path& zip) {
  const util::ProcessResult r = util::run_process({"unzip", "-t", zip.string()}, captured());
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
}

fs::path unzip_into(const fs::path& zip, const fs::path& dir) {
  const util::ProcessResult r =
      util::run_process({"unzip", "-o", "-q", zip.string(), "-d", dir.string()}, captured());
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  return dir;
}

TEST_F(VaultTest, ExportHoldsTheManifestAndEveryOriginalByteForByte) {
  vault().create();
  std::vector<std::string> raws = {message(1),
                                   message(2, std::string(300000, 'z') + " bank account"),
                                   std::string("\0\xff binary bank account\r\n", 23)};
  std::vector<std::string> ids;
  for (const auto& raw : raws)
    ids.push_back(vault().ingest(raw, money_decision())->at("id").get<std::string>());

  const fs::path dest = dir_.path() / "exports" / "deep" / "records.zip";
  EXPECT_EQ(vault().export_zip(dest), dest);
  expect_zip_ok(dest);
  std::vector<std::string> expected = {"manifest.json"};
  for (const auto& id : ids) expected.push_back("originals/" + id + ".eml");
  EXPECT_EQ(zip_names(dest), expected);

  const fs::path out = unzip_into(dest, dir_.path() / "unzipped");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(read(out / "originals" / (ids[i] + ".eml")), raws[i]) << i;
  }
  util::Json manifest = util::Json::object();
  manifest["records"] = vault().load_index();
  EXPECT_EQ(read(out / "manifest.json"), util::dump_indented(manifest) + "\n");

  // A missing blob is left out of originals but stays in the manifest.
  fs::remove(root() / "blobs" / (ids[1] + ".bin"));
  vault().export_zip(dest);
  expect_zip_ok(dest);
  EXPECT_EQ(zip_names(dest), (std::vector<std::string>{"manifest.json", expected[1], expected[3]}));
}

TEST_F(VaultTest, IdsFromTheIndexNeverReachAPath) {
  vault().create();
  const std::string id = vault().ingest(message(1), money_decision())->at("id").get<std::string>();
  // Plant a readable blob where a path-following id would lead.
  fs::copy_file(root() / "blobs" / (id + ".bin"), dir_.path() / "x.bin");
  fs::copy_file(root() / "blobs" / (id + ".bin"), root() / "blobs" / "ABCDEF0123456789.bin");
  util::Json rows = vault().load_index();
  for (const char* bad : {"../../x", "ABCDEF0123456789", "0123456789abcde", "/etc/passwd"}) {
    util::Json row = rows[0];
    row["id"] = bad;
    rows.push_back(row);
  }
  util::Json row = rows[0];
  row["id"] = 42;
  rows.push_back(row);
  util::write_file_atomic(root() / "index.json", util::dump_indented(rows) + "\n");

  const fs::path dest = dir_.path() / "out.zip";
  vault().export_zip(dest);
  expect_zip_ok(dest);
  EXPECT_EQ(zip_names(dest),
            (std::vector<std::string>{"manifest.json", "originals/" + id + ".eml"}));
  const fs::path out = unzip_into(dest, dir_.path() / "unzipped");
  EXPECT_EQ(util::parse_json(read(out / "manifest.json")).at("records").size(), rows.size());
}

TEST_F(VaultTest, ARecordThatNoLongerDecryptsIsLeftOutAndTheExportGoesOn) {
  vault().create();
  std::vector<std::string> ids;
  for (int i = 1; i <= 3; ++i)
    ids.push_back(vault().ingest(message(i), money_decision())->at("id").get<std::string>());
  // Record 2 is now a token of some other key.
  {
    TempDir other;
    RecordsVault stranger(other.path(), DEFAULT_CAP_BYTES, options());
    stranger.create();
    const std::string sid =
        stranger.ingest(message(2), money_decision())->at("id").get<std::string>();
    fs::copy_file(other.path() / "records-vault" / "blobs" / (sid + ".bin"),
                  root() / "blobs" / (ids[1] + ".bin"), fs::copy_options::overwrite_existing);
  }

  const fs::path dest = dir_.path() / "out.zip";
  try {
    vault().export_zip(dest);
    FAIL() << "export succeeded";
  } catch (const VaultError& e) {
    FAIL() << "a damaged record is not a locked vault: " << e.what();
  } catch (const VaultRecordError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(ids[1]), std::string::npos) << what;
    EXPECT_NE(what.find("the other 2 records"), std::string::npos) << what;
  }
  expect_zip_ok(dest);
  EXPECT_EQ(zip_names(dest),
            (std::vector<std::string>{"manifest.json", "originals/" + ids[0] + ".eml",
                                      "originals/" + ids[2] + ".eml"}));
  const fs::path out = unzip_into(dest, dir_.path() / "unzipped");
  EXPECT_EQ(read(out / "originals" / (ids[0] + ".eml")), message(1));
  EXPECT_EQ(read(out / "originals" / (ids[2] + ".eml")), message(3));
  const util::Json manifest = util::parse_json(read(out / "manifest.json"));
  EXPECT_EQ(manifest.at("records").size(), 3u);
  ASSERT_EQ(manifest.at("not_exported").size(), 1u);
  EXPECT_EQ(manifest.at("not_exported")[0].at("id"), ids[1]);
}

// Enough records that the progress is seen to move through the close, where libzip does the work.
TEST_F(VaultTest, ExportReportsEveryRecordAndStopsWhenAsked) {
  vault().create();
  constexpr std::size_t count = 40;
  for (std::size_t i = 1; i <= count; ++i)
    vault().ingest(message(static_cast<int>(i)), money_decision());

  std::vector<std::pair<std::size_t, std::size_t>> calls;
  const fs::path dest = dir_.path() / "out.zip";
  vault().export_zip(dest, [&](std::size_t done, std::size_t total) {
    calls.emplace_back(done, total);
    return true;
  });
  expect_zip_ok(dest);
  ASSERT_EQ(calls.size(), count + 1);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], std::make_pair(i, count)) << i;
  }

  // A stop part-way: nothing at a new destination, an old file there untouched, and no staged
  // file of libzip's left in the folder.
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::size_t stop_at;
  };
  for (const Case& c : {Case{"new.zip", std::nullopt, 5}, Case{"old.zip", "an older export", 5},
                        Case{"at-once.zip", std::nullopt, 0}}) {
    const fs::path target = dir_.path() / "cancel" / c.name;
    fs::create_directories(target.parent_path());
    if (c.before) util::write_file_atomic(target, *c.before);
    std::size_t last = 0;
    EXPECT_THROW(vault().export_zip(target,
                                    [&](std::size_t done, std::size_t) {
                                      last = done;
                                      return done < c.stop_at;
                                    }),
                 ExportCancelled)
        << c.name;
    EXPECT_LT(last, count) << c.name;
    if (c.before) {
      EXPECT_EQ(read(target), *c.before) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(target)) << c.name;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.parent_path())) ++files;
    EXPECT_EQ(files, c.before ? 1u : 0u) << c.name;
    if (c.before) fs::remove(target);
  }
}

TEST_F(VaultTest, PythonCryptographyOpensOurVault) {
  const std::string key = vault().create();
  for (int i = 1; i <= 3; ++i)
    vault().ingest(message(i, std::string(i * 7000, 'q') + " iban"), money_decision());
  const util::ProcessResult r = util::run_process(
      {"/usr/bin/python3", std::string(ORVANE_TEST_FIXTURES) + "/vault/open_vault.py",
       root().string(), key},
      captured());
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, "opened 3 records\n");
}

// Fails the first write that would go past `budget` bytes in all, and every write after it (a
// disk that fills up part-way); a failed write leaves its file as it was, as the atomic writer
// does. Records the size of every write that went through. A group filing places blobs from
// several threads: they take turns here.
class FailingWriter final : public VaultWriter {
 public:
  explicit FailingWriter(std::size_t budget = SIZE_MAX, std::size_t flushes = SIZE_MAX)
      : budget_(budget), flushes_(flushes) {}
  void write(const fs::path& path, std::string_view data, bool owner_only) override {
    spend(path, data);
    atomic_vault_writer().write(path, data, owner_only);
    written.push_back(data.size());
  }
  void place(const fs::path& path, std::string_view data) override {
    const std::lock_guard lock(mutex_);
    spend(path, data);
    atomic_vault_writer().place(path, data);
    written.push_back(data.size());
  }
  // Fails every blob flush after the first `flushes` (a disk that reports a write error).
  void flush_blob(const fs::path& path) override {
    {
      const std::lock_guard lock(mutex_);
      if (flushes_ == 0) throw util::FileError("Cannot flush " + path.string() + ": I/O error");
      --flushes_;
    }
    atomic_vault_writer().flush_blob(path);
  }
  void append(const fs::path& path, std::string_view data) override {
    if (data.size() > budget_) {
      // A disk that fills part-way through an append leaves the start of the line behind.
      atomic_vault_writer().append(path, data.substr(0, budget_));
      budget_ = 0;
      throw util::FileError("Cannot append to " + path.string() + ": No space left on device");
    }
    budget_ -= data.size();
    atomic_vault_writer().append(path, data);
    written.push_back(data.size());
  }
  std::vector<std::size_t> written;

 private:
  void spend(const fs::path& path, std::string_view data) {
    if (data.size() > budget_) {
      budget_ = 0;
      throw util::FileError("Cannot write " + path.string() + ": No space left on device");
    }
    budget_ -= data.size();
  }
  std::size_t budget_;
  std::size_t flushes_;
  std::mutex mutex_;
};

// For each write of a successful run, the budget that makes exactly that write fail.
template <typename Run>
std::vector<std::size_t> budgets_failing_each_write(Run run) {
  FailingWriter counter;
  run(counter);
  std::vector<std::size_t> budgets;
  std::size_t sum = 0;
  for (std::size_t size : counter.written) {
    budgets.push_back(sum);
    sum += size;
  }
  return budgets;
}

TEST_F(VaultTest, AFailedCreateLeavesNoHalfVault) {
  const auto budgets = budgets_failing_each_write([&](FailingWriter& w) {
    TempDir dir;
    RecordsVault(dir.path(), DEFAULT_CAP_BYTES, VaultOptions{&clock_, &w}).create();
  });
  ASSERT_EQ(budgets.size(), 5u);  // key wrap, local secret, local wrap, index, settings
  for (std::size_t budget : budgets) {
    SCOPED_TRACE(budget);
    TempDir dir;
    FailingWriter writer(budget);
    RecordsVault v(dir.path(), DEFAULT_CAP_BYTES, VaultOptions{&clock_, &writer});
    EXPECT_THROW(v.create(), util::FileError);
    RecordsVault again(dir.path(), DEFAULT_CAP_BYTES, options());
    EXPECT_FALSE(again.exists());
    EXPECT_FALSE(again.is_enabled());
    const std::string key = again.create();
    EXPECT_TRUE(RecordsVault(dir.path(), DEFAULT_CAP_BYTES, options())
                    .ingest(message(1), money_decision()));
    EXPECT_NO_THROW(RecordsVault(dir.path(), DEFAULT_CAP_BYTES, options()).unlock(key));
  }
}

TEST_F(VaultTest, AFailedFilingLeavesNoStrayBlob) {
  vault().create();
  ASSERT_TRUE(vault().ingest(message(1), money_decision()));
  const std::int64_t used = vault().used_bytes();
  const std::string index = read(root() / "index.json");
  const std::string blob_size_message = message(2);
  // The blob fails; the blob is written and the index row fails, before its first byte or
  // part-way.
  const std::size_t blob_size = fernet_token_size(blob_size_message.size());
  for (std::size_t budget : {std::size_t{0}, blob_size, blob_size + 10}) {
    SCOPED_TRACE(budget);
    FailingWriter writer(budget);
    RecordsVault v(dir_.path(), DEFAULT_CAP_BYTES, VaultOptions{&clock_, &writer});
    EXPECT_THROW(v.ingest(message(2), money_decision()), util::FileError);
    EXPECT_EQ(vault().used_bytes(), used);
    EXPECT_EQ(read(root() / "index.json"), index);
    EXPECT_EQ(vault().load_index().size(), 1u);
  }
  // It files once the disk has room, after the torn row and not glued to it.
  EXPECT_TRUE(vault().ingest(message(2), money_decision()));
  EXPECT_TRUE(vault().ingest(message(3), money_decision()));
  const util::Json rows = vault().load_index();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("subject"), "Invoice 2");
  EXPECT_EQ(rows[2].at("subject"), "Invoice 3");
}

// A group that fails part-way (a blob that cannot be written or flushed, while other blobs of
// the group are being encrypted and placed on other threads; or its index rows) files none of
// its messages and leaves no blob behind; the same group files whole afterwards.
TEST_F(VaultTest, AFailedGroupLeavesNoneOfItsRecords) {
  vault().create();
  ASSERT_TRUE(vault().ingest(message(1), money_decision()));
  const std::int64_t used = vault().used_bytes();
  const std::string big(300 * 1024, 'x');
  std::vector<std::string> raws;
  for (int n = 2; n < 10; ++n) raws.push_back(message(n, big));
  std::vector<RecordsVault::Filing> group;
  for (const auto& raw : raws) group.push_back({raw, money_decision()});
  const std::size_t blob = fernet_token_size(raws[0].size());
  const std::size_t all = raws.size() * blob;
  struct Case {
    std::size_t budget;
    std::size_t flushes;
  };
  for (const Case c : {Case{0, SIZE_MAX}, Case{3 * blob, SIZE_MAX}, Case{all, SIZE_MAX},
                       Case{all + 10, SIZE_MAX}, Case{SIZE_MAX, 0}, Case{SIZE_MAX, 5}}) {
    SCOPED_TRACE(std::to_string(c.budget) + " bytes, " + std::to_string(c.flushes) + " flushes");
    FailingWriter writer(c.budget, c.flushes);
    RecordsVault v(dir_.path(), DEFAULT_CAP_BYTES, VaultOptions{&clock_, &writer});
    EXPECT_THROW(v.ingest_batch(group), util::FileError);
    EXPECT_EQ(vault().used_bytes(), used);
    EXPECT_EQ(vault().load_index().size(), 1u);
    std::size_t blobs = 0;
    for (const auto& entry : fs::directory_iterator(root() / "blobs")) {
      EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
      ++blobs;
    }
    EXPECT_EQ(blobs, 1u);
  }
  const auto answers = vault().ingest_batch(group);
  ASSERT_EQ(answers.size(), raws.size());
  for (const auto& answer : answers) EXPECT_TRUE(answer);
  EXPECT_EQ(vault().load_index().size(), raws.size() + 1);
  EXPECT_EQ(vault().used_bytes(), used + static_cast<std::int64_t>(all));
}

// The journal is folded into index.json once it grows, and a fold cut short (both files still
// holding the rows) counts each record once. An index written by an earlier version, without a
// journal, opens as it is.
TEST_F(VaultTest, JournalFoldsIntoTheIndexAndRowsCountOnce) {
  vault().create();
  util::Json old_rows = util::Json::array();
  old_rows.push_back(
      {{"id", "00000000000000aa"}, {"sha256", std::string(64, 'a')}, {"subject", "old"}});
  util::write_file_atomic(root() / "index.json", util::dump_indented(old_rows) + "\n");
  ASSERT_EQ(vault().load_index().size(), 1u);

  int n = 0;
  while (!fs::exists(root() / "index.journal") || n < 3)
    vault().ingest(message(n++), money_decision());
  // Until the journal holds enough rows, index.json stays as it was.
  EXPECT_EQ(util::parse_json(read(root() / "index.json")).size(), 1u);
  while (fs::exists(root() / "index.journal")) vault().ingest(message(n++), money_decision());
  const util::Json folded = util::parse_json(read(root() / "index.json"));
  EXPECT_EQ(folded.size(), static_cast<std::size_t>(n) + 1);
  EXPECT_EQ(folded[0].at("subject"), "old");

  // A fold cut short after its rewrite: the journal still holds rows index.json has too.
  const std::string again = util::dump_line(folded[n]) + "\n";
  util::append_durable(root() / "index.journal", again);
  EXPECT_EQ(vault().load_index().size(), folded.size());
  EXPECT_FALSE(vault().ingest(message(n - 1), money_decision()));  // filed already
  EXPECT_TRUE(vault().ingest(message(n), money_decision()));
  EXPECT_EQ(vault().load_index().size(), folded.size() + 1);
}

// Killed at random instants while filing a stream of messages, one a call and in groups
// (each acknowledged once its call returned, as the watch then tells the user): afterwards the
// index opens, every acknowledged message is in it exactly once, and every record decrypts.
// Each round offers again what the last one did not acknowledge, as the watch would. Every
// third message is large, so that a group spends long enough encrypting and placing its blobs
// on several threads for kills to land there too: a row written before its blob was whole
// would not decrypt.
TEST_F(VaultTest, KilledWhileFilingKeepsEveryAcknowledgedRecord) {
  const std::string key = vault().create();
  const auto raw = [](int n) {
    return n % 3 == 0 ? message(n, std::string(300 * 1024, 'x')) : message(n);
  };
  std::mt19937 random(std::random_device{}());
  // A round that saw no call return (a busy disk) gives the next one longer.
  int longest_ms = 150;
  std::set<int> acknowledged;
  int next = 0;
  for (int round = 0; round < 30; ++round) {
    const int first = next;
    const auto delay =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, longest_ms)(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " ms");
    const auto lines = run_and_kill(
        [&](int fd) {
          // Calls of 1, 2, ... 7 messages in turn: an even count as one group, an odd one
          // through ingest() one message at a time.
          for (int i = first, size = 1;; i += size, size = size % 7 + 1) {
            RecordsVault v(dir_.path(), DEFAULT_CAP_BYTES, options());
            if (size % 2 == 0) {
              std::vector<std::string> raws;
              for (int n = i; n < i + size; ++n) raws.push_back(raw(n));
              std::vector<RecordsVault::Filing> group;
              for (const auto& raw : raws) group.push_back({raw, money_decision()});
              v.ingest_batch(group);
            } else {
              for (int n = i; n < i + size; ++n) v.ingest(raw(n), money_decision());
            }
            for (int n = i; n < i + size; ++n) acknowledge(fd, std::to_string(n));
          }
        },
        delay);
    for (const std::string& line : lines) {
      acknowledged.insert(std::stoi(line));
      next = std::max(next, std::stoi(line) + 1);
    }
    if (lines.empty()) longest_ms += 150;

    util::Json rows;
    ASSERT_NO_THROW(rows = vault().load_index());
    std::map<std::string, int> filed;
    for (const auto& row : rows) ++filed[row.at("sha256").get<std::string>()];
    for (const auto& [sha, count] : filed) EXPECT_EQ(count, 1) << sha;
    for (int i : acknowledged)
      EXPECT_EQ(filed.count(util::hex_encode(sha256_digest(raw(i)))), 1u) << i;
    // Every record the index names decrypts and matches its row, read by a reader of its own.
    const util::ProcessResult r = util::run_process(
        {"/usr/bin/python3", std::string(ORVANE_TEST_FIXTURES) + "/vault/open_vault.py",
         root().string(), key},
        captured());
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  }
  ASSERT_GT(acknowledged.size(), 0u);
  const fs::path dest = dir_.path() / "out.zip";
  ASSERT_NO_THROW(vault().export_zip(dest));
  EXPECT_EQ(zip_names(dest).size(), vault().load_index().size() + 1);  // and the manifest
}

// A group files like the same messages one by one: a message given twice, or filed before, is
// filed once and answered with nothing; one the decision leaves out is not filed; the rows come
// back in the group's order. At the cap the messages before it are kept and the call throws.
TEST_F(VaultTest, AGroupFilesEachMessageOnceAndStopsAtTheCap) {
  vault().create();
  ASSERT_TRUE(vault().ingest(message(1), money_decision()));
  FilingDecision skip;
  const std::vector<std::string> raws = {message(1), message(2), message(3), message(2),
                                         message(4)};
  std::vector<RecordsVault::Filing> group;
  for (const auto& raw : raws) group.push_back({raw, money_decision()});
  group[4].decision = skip;
  const auto answers = vault().ingest_batch(group);
  ASSERT_EQ(answers.size(), raws.size());
  EXPECT_FALSE(answers[0]);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->at("subject"), "Invoice 2");
  ASSERT_TRUE(answers[2]);
  EXPECT_EQ(answers[2]->at("subject"), "Invoice 3");
  EXPECT_FALSE(answers[3]);
  EXPECT_FALSE(answers[4]);
  const util::Json rows = vault().load_index();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("id"), answers[1]->at("id"));
  EXPECT_EQ(rows[2].at("id"), answers[2]->at("id"));

  // A cap that two more small records reach: the group keeps those and refuses the rest.
  const std::int64_t used = vault().used_bytes();
  const auto record = static_cast<std::int64_t>(fernet_token_size(message(5).size()));
  std::vector<std::string> more;
  for (int n = 5; n < 10; ++n) more.push_back(message(n));
  std::vector<RecordsVault::Filing> capped;
  for (const auto& raw : more) capped.push_back({raw, money_decision()});
  util::Json settings = vault().load_settings();
  settings["cap_bytes"] = used + 2 * record;
  vault().save_settings(settings);
  EXPECT_THROW(vault().ingest_batch(capped), VaultError);
  EXPECT_EQ(vault().load_index().size(), 5u);
  EXPECT_EQ(vault().used_bytes(), used + 2 * record);
}

// Each vault file damaged each way, then a watch pass (one more filing) and an export: every
// record that still opens is exported, each one lost is named, each damaged file is set aside
// and told once, and the next pass and export tell nothing more.
TEST_F(VaultTest, EveryVaultFileDamagedEachWayLosesOnlyWhatCannotBeOpened) {
  enum class File { index, journal, wrap, blob };
  enum class Damage { empty, truncated, garbled, bit_flip };
  struct Case {
    const char* name;
    File file;
    Damage damage;
    bool set_aside;    // a FILE.damaged-* copy is kept beside it
    const char* told;  // in the pass's notice
  };
  const std::vector<Case> cases = {
      {"index emptied", File::index, Damage::empty, true, "index could not be read"},
      {"index truncated", File::index, Damage::truncated, true, "index could not be read"},
      {"index garbled", File::index, Damage::garbled, true, "index could not be read"},
      {"journal emptied", File::journal, Damage::empty, true, "journal was damaged"},
      {"journal truncated", File::journal, Damage::truncated, false, "found again"},
      {"journal garbled", File::journal, Damage::garbled, true, "journal was damaged"},
      {"wrap emptied", File::wrap, Damage::empty, true, "recovery key no longer opens"},
      {"wrap truncated", File::wrap, Damage::truncated, true, "recovery key no longer opens"},
      {"wrap garbled", File::wrap, Damage::garbled, true, "recovery key no longer opens"},
      {"blob emptied", File::blob, Damage::empty, false, nullptr},
      {"blob truncated", File::blob, Damage::truncated, false, nullptr},
      {"blob bit flipped", File::blob, Damage::bit_flip, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto open = [&] { return RecordsVault(dir.path(), DEFAULT_CAP_BYTES, options()); };
    const fs::path vroot = dir.path() / "records-vault";
    const std::string recovery = open().create();
    // Four rows in index.json, three in the journal.
    std::vector<std::string> ids;
    for (int i = 1; i <= 7; ++i) {
      if (i == 5) {
        util::write_file_atomic(vroot / "index.json",
                                util::dump_indented(open().load_index()) + "\n");
        fs::remove(vroot / "index.journal");
      }
      ids.push_back(open().ingest(message(i), money_decision())->at("id").get<std::string>());
    }
    ASSERT_EQ(open().load_index().size(), 7u);

    const std::map<File, fs::path> paths = {{File::index, vroot / "index.json"},
                                            {File::journal, vroot / "index.journal"},
                                            {File::wrap, vroot / "key.wrap.json"},
                                            {File::blob, vroot / "blobs" / (ids[5] + ".bin")}};
    const fs::path damaged = paths.at(c.file);
    std::string text = read(damaged);
    switch (c.damage) {
      case Damage::empty:
        text.clear();
        break;
      case Damage::truncated:
        text.resize(text.size() / 2);
        break;
      case Damage::garbled:
        // Bytes that no JSON and no token holds, over a stretch of the file.
        for (std::size_t i = text.size() / 3; i < text.size() / 3 + 12; ++i)
          text[i] = "\x01\"]}"[i % 4];
        break;
      case Damage::bit_flip:
        text[text.size() / 2] ^= 0x01;
        break;
    }
    util::write_file_atomic(damaged, text);

    // The pass.
    std::optional<std::string> notice;
    {
      RecordsVault pass = open();
      ASSERT_NO_THROW(pass.ingest(message(8), money_decision()));
      notice = pass.take_repair_notice();
    }
    if (c.told) {
      ASSERT_TRUE(notice) << "nothing told";
      EXPECT_NE(notice->find(c.told), std::string::npos) << *notice;
    } else {
      EXPECT_FALSE(notice) << *notice;
    }
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(damaged.parent_path())) {
      if (entry.path().filename().string().starts_with(damaged.filename().string() + ".damaged-")) {
        ++copies;
        if (notice) {
          EXPECT_NE(notice->find(entry.path().filename().string()), std::string::npos) << *notice;
        }
      }
    }
    EXPECT_EQ(copies, c.set_aside ? 1u : 0u);

    // The export: every record but a damaged blob's, which is named.
    const fs::path dest = dir.path() / "out.zip";
    std::vector<std::string> expected = {"manifest.json"};
    std::vector<std::string> all = ids;
    all.push_back(open().load_index().back().at("id").get<std::string>());
    for (const std::string& id : all) {
      if (c.file != File::blob || id != ids[5]) expected.push_back("originals/" + id + ".eml");
    }
    std::optional<std::string> report;
    std::optional<std::string> later_notice;
    {
      RecordsVault exporter = open();
      try {
        exporter.export_zip(dest);
      } catch (const VaultRecordError& e) {
        report = e.what();
      }
      later_notice = exporter.take_repair_notice();
    }
    EXPECT_FALSE(later_notice) << "told twice: " << *later_notice;
    expect_zip_ok(dest);
    std::vector<std::string> names = zip_names(dest);
    std::sort(names.begin() + 1, names.end());
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(names, expected);
    const fs::path out = unzip_into(dest, dir.path() / "unzipped");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (c.file == File::blob && i == 5) continue;
      EXPECT_EQ(read(out / "originals" / (ids[i] + ".eml")), message(static_cast<int>(i) + 1));
    }
    if (c.file == File::blob) {
      ASSERT_TRUE(report) << "the lost record is not named";
      EXPECT_NE(report->find(ids[5]), std::string::npos) << *report;
      EXPECT_NE(report->find("the other 7 records"), std::string::npos) << *report;
    } else {
      EXPECT_FALSE(report) << *report;
    }

    // Every record is in the index again, once.
    std::set<std::string> indexed;
    for (const util::Json& row : open().load_index())
      indexed.insert(row.at("id").get<std::string>());
    EXPECT_EQ(indexed, std::set<std::string>(all.begin(), all.end()));

    // The recovery key: still good, unless its wrapping was the damaged file.
    RecordsVault keyed = open();
    if (c.file == File::wrap) {
      try {
        keyed.unlock(recovery);
        ADD_FAILURE() << "the recovery key opened a vault whose wrapping was lost";
      } catch (const VaultError& e) {
        EXPECT_NE(std::string(e.what()).find("can no longer open"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_NO_THROW(keyed.unlock(recovery));
    }
  }
}

}  // namespace
}  // namespace orvane::agent
