// The records vault's filing speed. Filing 1000 messages of 256 KB into a new vault (encrypt,
// write the blobs and flush them, append the index rows to the journal and flush it, fold the
// journal into index.json now and then), one message a call and 50 a call, next to the bare
// cryptography of the same bytes (OpenSSL AES-128-CBC + HMAC-SHA256, in memory); and one
// filing into a vault whose index already holds 4000 records, next to one filing into an empty
// vault.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "agent/vault/blob_files.hpp"
#include "agent/vault/blob_threads.hpp"
#include "agent/vault/fernet.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/vault/records_vault.hpp"
#include "bench_figures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::agent;

constexpr std::size_t kMessageSize = 256 * 1024;
constexpr int kMessages = 1000;

std::string make_message(int n) {
  std::string raw =
      "From: Billing <billing@vendor.example>\r\nTo: ap@company.example\r\nSubject: Invoice " +
      std::to_string(n) + "\r\nMessage-ID: <bench-" + std::to_string(n) +
      "@vendor.example>\r\nContent-Type: text/plain\r\n\r\nPlease pay invoice " +
      std::to_string(n) + " to the bank account on file.\r\n";
  const std::string line =
      "Line item: consulting services, March, hours and rates as agreed in the order.\r\n";
  while (raw.size() + line.size() <= kMessageSize) raw += line;
  raw.append(kMessageSize - raw.size(), '.');
  return raw;
}

const std::vector<std::string>& messages() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kMessages; ++i) out.push_back(make_message(i));
    return out;
  }();
  return all;
}

FilingDecision money() {
  FilingDecision d;
  d.file = true;
  d.reasons = {"money_or_account"};
  d.seal = "no-seal";
  d.seal_label = "No seal";
  d.listing = "not_checked";
  d.money = true;
  return d;
}

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("orvane-vault-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Files all 1000 messages into a new vault, `per_call` of them to a call (1: ingest(), one
// vault object per message as a watch pass of one message does; more: ingest_batch(), as a pass
// that files its messages together). Every record is on disk when its call returns.
void file_all(benchmark::State& state, std::size_t per_call) {
  const auto& all = messages();
  const FilingDecision decision = money();
  orvane::bench::reset_peak_rss();
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    RecordsVault(dir->path()).create();
    state.ResumeTiming();
    for (std::size_t first = 0; first < all.size(); first += per_call) {
      const auto start = std::chrono::steady_clock::now();
      RecordsVault vault(dir->path());
      if (per_call == 1) {
        benchmark::DoNotOptimize(vault.ingest(all[first], decision));
      } else {
        std::vector<RecordsVault::Filing> group;
        for (std::size_t i = first; i < std::min(all.size(), first + per_call); ++i)
          group.push_back({all[i], decision});
        benchmark::DoNotOptimize(vault.ingest_batch(group));
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<std::int64_t>(kMessageSize));
  orvane::bench::report_latency(state, std::move(ms));
  orvane::bench::report_peak_rss(state);
}

// What the cryptography alone costs: AES-128-CBC and HMAC-SHA256 over the same 1000 messages.
void crypto_alone(benchmark::State& state) {
  const auto& all = messages();
  orvane::bench::reset_peak_rss();
  const std::string key = random_bytes(32);
  const std::string iv = random_bytes(16);
  std::string out(kMessageSize + 16, '\0');
  unsigned char mac[32];
  for (auto _ : state) {
    for (const auto& raw : all) {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int n1 = 0;
      int n2 = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data() + 16),
                         reinterpret_cast<const unsigned char*>(iv.data()));
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                        reinterpret_cast<const unsigned char*>(raw.data()),
                        static_cast<int>(raw.size()));
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
      EVP_CIPHER_CTX_free(ctx);
      unsigned int len = 0;
      HMAC(EVP_sha256(), key.data(), 16, reinterpret_cast<const unsigned char*>(out.data()),
           static_cast<std::size_t>(n1 + n2), mac, &len);
      benchmark::DoNotOptimize(mac);
    }
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<std::int64_t>(kMessageSize));
  orvane::bench::report_peak_rss(state);
}

void vault_filing_1000x256k(benchmark::State& state) { file_all(state, 1); }
// A group filing works on several threads: the CPU column counts all of them.
BENCHMARK(vault_filing_1000x256k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
void vault_filing_1000x256k_baseline(benchmark::State& state) { crypto_alone(state); }
BENCHMARK(vault_filing_1000x256k_baseline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same 1000 messages in calls of 50, a watch pass's worth.
void vault_filing_1000x256k_by_50(benchmark::State& state) { file_all(state, 50); }
BENCHMARK(vault_filing_1000x256k_by_50)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
void vault_filing_1000x256k_by_50_baseline(benchmark::State& state) { crypto_alone(state); }
BENCHMARK(vault_filing_1000x256k_by_50_baseline)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The filing's cost taken apart, each part next to the same cipher baseline, on one thread. The
// tokens alone: SHA-256 of each message (how the vault knows it filed a message already), then
// the Fernet token text (AES, HMAC, URL-safe Base64), in memory.
void vault_tokens_only_1000x256k(benchmark::State& state) {
  const auto& all = messages();
  orvane::bench::reset_peak_rss();
  const Fernet fernet(Fernet::generate_key());
  std::string token;
  for (auto _ : state) {
    for (const auto& raw : all) {
      benchmark::DoNotOptimize(sha256_digest(raw));
      fernet.encrypt_into(token, raw);
      benchmark::DoNotOptimize(token.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<std::int64_t>(kMessageSize));
  orvane::bench::report_peak_rss(state);
}
BENCHMARK(vault_tokens_only_1000x256k)->Unit(benchmark::kMillisecond);
void vault_tokens_only_1000x256k_baseline(benchmark::State& state) { crypto_alone(state); }
BENCHMARK(vault_tokens_only_1000x256k_baseline)->Unit(benchmark::kMillisecond);

// The disk alone: as many bytes as the 1000 tokens, placed 50 files at a time and flushed as
// ingest_batch() does (each blob flushed as soon as it is placed, several flushes at once, the
// folder once all are placed), then a journal line per group, with no cipher. What a durable
// filing can not go below on this machine's disk.
void vault_disk_only_1000x256k(benchmark::State& state) {
  orvane::bench::reset_peak_rss();
  const std::string text(Fernet(Fernet::generate_key()).encrypt(messages()[0]).size(), 'A');
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    state.ResumeTiming();
    for (int first = 0; first < kMessages; first += 50) {
      std::vector<fs::path> group;
      for (int i = first; i < first + 50; ++i)
        group.push_back(dir->path() / (std::to_string(i) + ".bin"));
      vault_files::place_and_flush(
          group.size(), 1, [&](std::size_t j) { vault_files::place_blob(group[j], text); },
          [&](std::size_t j) { vault_files::flush_blob(group[j]); },
          [&] { vault_files::flush_folder(dir->path()); });
      util::append_durable(dir->path() / "journal", std::string(50 * 300, 'j') + "\n");
    }
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<std::int64_t>(kMessageSize));
  orvane::bench::report_peak_rss(state);
}
BENCHMARK(vault_disk_only_1000x256k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
void vault_disk_only_1000x256k_baseline(benchmark::State& state) { crypto_alone(state); }
BENCHMARK(vault_disk_only_1000x256k_baseline)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// A vault whose index holds `rows` records (small stand-in blobs: filing reads their sizes, not
// their content), written directly and without a flush per file, so that 40,000 of them take
// seconds rather than minutes. One untimed filing first: a process reads a vault's index and sums
// its blobs once, on its first filing; every later filing works from what it learnt and from
// the journal. Each iteration then files one new 256 KB message, through a new vault object as
// the watch does; the index grows by one row per iteration (far below the point where the
// journal is folded into index.json, whose cost the 1000-message benchmark above includes).
void file_one_into(benchmark::State& state, int rows) {
  orvane::bench::reset_peak_rss();
  ScratchDir dir;
  RecordsVault(dir.path()).create();
  const fs::path root = dir.path() / "records-vault";
  fs::create_directories(root / "blobs");
  util::Json index = util::Json::array();
  const std::string stand_in_blob(1024, 'b');
  for (int i = 0; i < rows; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i);
    const std::string sha(64, "0123456789abcdef"[i % 16]);
    index.push_back({{"id", id},
                     {"sha256", sha + std::to_string(i)},
                     {"bytes", kMessageSize},
                     {"filed_at", "2026-03-01T09:05:07+00:00"},
                     {"reasons", {"money_or_account"}},
                     {"seal", "no-seal"},
                     {"seal_label", "No seal"},
                     {"listing", "not_checked"},
                     {"listing_label", ""},
                     {"subject", "Invoice " + std::to_string(i)},
                     {"from", "Billing <billing@vendor.example>"},
                     {"message_id", "<old-" + std::to_string(i) + "@vendor.example>"}});
    std::ofstream(root / "blobs" / (std::string(id) + ".bin"), std::ios::binary) << stand_in_blob;
  }
  util::write_file_atomic(root / "index.json", util::dump_indented(index) + "\n");

  const FilingDecision decision = money();
  std::size_t n = 0;
  RecordsVault(dir.path()).ingest(messages()[n++], decision);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RecordsVault vault(dir.path());
    const auto row = vault.ingest(messages()[n++ % kMessages], decision);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!row) {
      state.SkipWithError("a message was not filed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageSize));
  orvane::bench::report_latency(state, std::move(ms));
  orvane::bench::report_peak_rss(state);
}

// Growth: the same filing at 0, 4000 and 40,000 records. The pair with 4000 prints its ratio to
// the empty vault.
void vault_file_one_with_4000_records(benchmark::State& state) { file_one_into(state, 4000); }
BENCHMARK(vault_file_one_with_4000_records)->Unit(benchmark::kMillisecond)->Iterations(200);

void vault_file_one_with_4000_records_baseline(benchmark::State& state) { file_one_into(state, 0); }
BENCHMARK(vault_file_one_with_4000_records_baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void vault_file_one_with_40000_records(benchmark::State& state) { file_one_into(state, 40000); }
BENCHMARK(vault_file_one_with_40000_records)->Unit(benchmark::kMillisecond)->Iterations(200);

void vault_file_one_with_40000_records_baseline(benchmark::State& state) {
  file_one_into(state, 0);
}
BENCHMARK(vault_file_one_with_40000_records_baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
