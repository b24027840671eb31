// One whole watch pass, end to end: run_once over the IMAP source of a real Dovecot (implicit
// TLS, private CA) finding 50 new 20 KB messages, each checked by the stand-in's verify. Next to
// it, as the baseline, the same 50 verify calls made alone. The ratio is what the pass adds on
// top of the seal service: IMAP (search, sizes, one fetch of the 50; the login is kept between
// passes as the watch keeps it), building the source, one seen-store rewrite for the pass, the
// sender-listing lookup for results without a listing (one per sender; here every message has
// its own sender, the worst case), parsing and classification. The pass checks a few messages
// at a time, each as soon as IMAP has handed its bytes over, so the fetch, the verify calls and
// the lookups overlap; its CPU time is that of every thread of this process (the workers too), and
// peers_cpu_ms is what the stand-in and Dovecot spent per pass meanwhile. The pass makes twice
// the baseline's calls (a verify and a lookup per message) and Dovecot serves the fetch, so on a
// machine of few cores its wall time cannot fall below all that CPU over the cores. The
// _part rows time pieces of it alone: the poll as a pass makes it (on the kept login: examine,
// search, sizes, the fetch of the 50), the 50 lookups one after another, and the checks of the
// 50 as the pass runs them (verify and lookup, a few at a time, answers taken in order). Then
// growth: a backlog of 50, 500 and 5000 messages in a watched folder, drained pass after pass,
// per message and next to a verify call alone.
//
// BM_WatchOncePass is the pass as `orvane-agent --once` makes it, a process of its own: start,
// settings, one login (the inbox and the Sent folder share it; the Sent folder has nothing new),
// one TLS context, the same 50 checked; its baseline is the 50 verify calls again. Its row
// carries logins/pass, counted from Dovecot's own log.
//
// The peers start once, the first time either benchmark runs, and stop when the program ends.
// Before every pass (outside the timed part) seen.json is written afresh with the cursor on the
// UID just before the 50, so each pass finds the same 50 messages new.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/hosted/client.hpp"
#include "agent/rules/phrase_screen.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/env.hpp"
#include "agent/util/exe_dir.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/watch/batch_check.hpp"
#include "agent/watch/imap_source.hpp"
#include "agent/watch/loop.hpp"
#include "agent/watch/seen.hpp"
#include "agent/watch/sent_check.hpp"
#include "bench_figures.hpp"
#include "support/dovecot_server.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::agent;

constexpr int kMessages = 50;
constexpr std::size_t kMessageBytes = 20 * 1024;
constexpr const char* kPasswordVariable = "ORVANE_BENCH_IMAP_PASSWORD";

// An ordinary unsealed business message of about 20 KB, from a sender with no listing and with
// no payment or account-change language, so the pass stays quiet as it does for most mail.
std::string make_message(int n) {
  const std::string id = std::to_string(n);
  std::string raw = "From: Project Office <office" + id +
                    "@partner.example>\r\n"
                    "To: team@company.example\r\n"
                    "Subject: Site visit notes " +
                    id +
                    "\r\n"
                    "Date: Mon, 06 May 2024 09:00:00 +0000\r\n"
                    "Message-ID: <bench-pass-" +
                    id +
                    "@partner.example>\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const std::string line =
      "The crew finished the east wall today; the scaffolding comes down on Thursday morning.\r\n";
  while (raw.size() + line.size() <= kMessageBytes) raw += line;
  return raw;
}

struct Peers {
  TestCertificateAuthority ca;
  CertFiles cert = ca.issue_server({"127.0.0.1"});
  DovecotServer dovecot{{.cert_file = cert.cert_file, .key_file = cert.key_file}};
  StandinProcess standin{{.quiet = true}};
  TempDir state;
  AgentConfig config;
  std::string cursor_name;
  std::string cursor_before;  // the UID just before the 50
  std::string sent_cursor_name;
  std::string sent_cursor;  // the Sent folder's, where the first pass left it
  std::vector<std::string> messages;

  Peers() {
    // The agent trusts exactly this bundle for IMAP over TLS, as a user with a private CA sets it.
    orvane::agent::util::set_env("ORVANE_CA_BUNDLE", ca.ca_file().string());
    orvane::agent::util::set_env(kPasswordVariable, dovecot.password());

    config.base_url = standin.base_url();
    config.state_dir = state.path() / "state";
    config.desktop_notifications = false;
    ImapSettings imap;
    imap.host = dovecot.host();
    imap.user = dovecot.user();
    imap.password_env = kPasswordVariable;
    imap.port = dovecot.imaps_port();
    imap.ssl = true;
    config.imap = imap;
    cursor_name = ImapSource(imap.host, imap.user, "", imap.port, imap.mailbox).cursor_name();

    // Mail already there when watching starts: the first pass only marks the spot, and that
    // spot is where every timed pass starts from.
    dovecot.deliver(make_message(0));
    run_once(config, std::nullopt, nullptr, nullptr, quiet);
    ImapSource sent(imap.host, imap.user, "", imap.port, imap.mailbox);
    sent.use_special_use(SENT_SPECIAL_USE);
    sent_cursor_name = sent.cursor_name();
    const SeenStore first(config.state_dir / SEEN_NAME);
    cursor_before = first.cursor(cursor_name);
    sent_cursor = first.cursor(sent_cursor_name);
    if (cursor_before.empty() || sent_cursor.empty())
      throw std::runtime_error("the first pass recorded no IMAP cursor");

    for (int n = 1; n <= kMessages; ++n) {
      messages.push_back(make_message(n));
      dovecot.deliver(messages.back());
    }
  }

  // A fresh store with the 50 messages new again: no keys, the cursor before them (and the Sent
  // folder's where it was, so it has nothing new).
  void reset_seen(const fs::path& state_dir) const {
    const fs::path path = state_dir / SEEN_NAME;
    for (const char* end : {"", ".journal"}) fs::remove(path.string() + end);
    SeenStore seen(path);
    seen.set_cursor(cursor_name, cursor_before);
    seen.set_cursor(sent_cursor_name, sent_cursor);
  }
  void reset_seen() const { reset_seen(config.state_dir); }

  // The pass stays quiet for this mail; should one speak anyway, it is not shown on the desktop.
  static void quiet(const std::string&, const std::string&, const fs::path&) {}
};

// Started on first use, so a run filtered to other benchmarks starts no peers; the destructors
// (Dovecot and the stand-in stopped, temp folders removed) run when the program ends.
Peers& peers() {
  static const std::unique_ptr<Peers> started = std::make_unique<Peers>();
  return *started;
}

// Returns nothing when the peers cannot start, after marking the benchmark as failed.
Peers* peers_or_skip(benchmark::State& state) {
  if (!DovecotServer::available()) {
    state.SkipWithError("Dovecot is not installed (scripts/install-deps)");
    return nullptr;
  }
  try {
    return &peers();
  } catch (const std::exception& error) {
    state.SkipWithError(("the peers did not start: " + std::string(error.what())).c_str());
    return nullptr;
  }
}

void count_messages(benchmark::State& state) {
  state.counters["msg/s"] =
      benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessages *
                          static_cast<int64_t>(kMessageBytes));
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void watch_pass(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  orvane::bench::reset_peak_rss();
  int alerts = 0;
  std::vector<double> ms;
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  try {
    for (auto _ : state) {
      state.PauseTiming();
      p->reset_seen();
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      const PassSummary summary = run_once(p->config, std::nullopt, nullptr, nullptr, Peers::quiet);
      ms.push_back(ms_since(start));
      if (summary.checked != kMessages) {
        state.SkipWithError(
            ("the pass checked " + std::to_string(summary.checked) + " messages, not 50").c_str());
        break;
      }
      alerts += summary.alerts;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("the pass failed: " + std::string(error.what())).c_str());
    return;
  }
  count_messages(state);
  state.counters["alerts"] = benchmark::Counter(alerts, benchmark::Counter::kAvgIterations);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
  orvane::bench::report_latency(state, std::move(ms));
  orvane::bench::report_peak_rss(state);
}
void BM_WatchPassImap50(benchmark::State& state) { watch_pass(state); }
BENCHMARK(BM_WatchPassImap50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);

// The same pass with every phrase pattern run over every text (the phrase screen off): what the
// screen saves, measured in the same run.
void BM_WatchPassImap50_unscreened(benchmark::State& state) {
  set_phrase_screen(false);
  watch_pass(state);
  set_phrase_screen(true);
}
BENCHMARK(BM_WatchPassImap50_unscreened)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);

void BM_WatchPassImap50_baseline(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  orvane::bench::reset_peak_rss();
  std::vector<double> ms;
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  try {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& raw : p->messages) {
        orvane::agent::util::Json result =
            verify_message(p->config.base_url, raw, p->config.token, p->config.ack);
        benchmark::DoNotOptimize(result);
      }
      ms.push_back(ms_since(start));
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("a verify call failed: " + std::string(error.what())).c_str());
    return;
  }
  count_messages(state);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
  orvane::bench::report_latency(state, std::move(ms));
  orvane::bench::report_peak_rss(state);
}
BENCHMARK(BM_WatchPassImap50_baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);
BENCHMARK(BM_WatchPassImap50_baseline)
    ->Name("BM_WatchPassImap50_unscreened_baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);
// The same 50 verify calls, as the yardstick of the --once process below.
BENCHMARK(BM_WatchPassImap50_baseline)
    ->Name("BM_WatchOncePass_baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);

// `orvane-agent --once` over the same mailbox, in its own state and settings folders.
struct OncePass {
  TempDir dir;
  fs::path state_dir = dir.path() / "state";
  std::vector<std::string> argv;
  orvane::agent::util::ProcessOptions options;

  explicit OncePass(const Peers& p) {
    const fs::path config_dir = dir.path() / "xdg-config" / "orvane";
    fs::create_directories(config_dir);
    fs::create_directories(state_dir);
    const ImapSettings& imap = *p.config.imap;
    const orvane::agent::util::Json settings{{"base_url", p.config.base_url},
                                             {"desktop_notifications", false},
                                             {"state_dir", state_dir.string()},
                                             {"imap",
                                              {{"host", imap.host},
                                               {"user", imap.user},
                                               {"password_env", kPasswordVariable},
                                               {"port", imap.port},
                                               {"ssl", true}}}};
    orvane::agent::util::write_file_atomic(config_dir / "agent.json", settings.dump(2));
    argv = {(orvane::agent::util::executable_dir() / "orvane-agent").string(), "--once"};
    options.capture_output = true;
    options.time_limit = std::chrono::minutes(2);
    std::vector<std::string> env;
    for (const std::string& entry : orvane::agent::util::child_environment()) {
      if (entry.rfind("XDG_", 0) != 0) env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir.path() / "xdg-config").string());
    env.push_back("XDG_STATE_HOME=" + (dir.path() / "xdg-state").string());
    env.push_back("ORVANE_SECRET_BACKEND=file");
    env.push_back(std::string(kPasswordVariable) + "=" + p.dovecot.password());
    env.push_back("ORVANE_CA_BUNDLE=" + p.ca.ca_file().string());
    options.environment = std::move(env);
  }
};

// CPU seconds (user and system) of the child processes that ended and were waited for.
double ended_children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_WatchOncePass(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  OncePass once(*p);
  std::vector<double> ms;
  const double agent_cpu_before = ended_children_cpu_seconds();
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  const DovecotServer::LogCount logins_before = p->dovecot.log_count();
  try {
    for (auto _ : state) {
      state.PauseTiming();
      p->reset_seen(once.state_dir);
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      const auto run = orvane::agent::util::run_process(once.argv, once.options);
      ms.push_back(ms_since(start));
      if (run.exit_code != 0 || run.output.find("This pass: 50 new") == std::string::npos) {
        state.SkipWithError(("the pass did not check the 50: " + run.output + run.errors).c_str());
        break;
      }
    }
    state.counters["logins/pass"] = benchmark::Counter(p->dovecot.tls_logins_since(logins_before),
                                                       benchmark::Counter::kAvgIterations);
  } catch (const std::exception& error) {
    state.SkipWithError(("the pass failed: " + std::string(error.what())).c_str());
    return;
  }
  count_messages(state);
  // The passes' own CPU (each ended, so the peers' figure leaves it out), per pass.
  state.counters["agent_cpu_ms"] = benchmark::Counter(
      (ended_children_cpu_seconds() - agent_cpu_before) * 1e3, benchmark::Counter::kAvgIterations);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
  orvane::bench::report_latency(state, std::move(ms));
}
// Process CPU time as its baseline measures it, so the two rows pair up; the pass's own CPU is
// agent_cpu_ms.
BENCHMARK(BM_WatchOncePass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5.0);

// The pass's own breakdown, each part timed alone over the same 50 messages: the IMAP poll as a
// pass makes it (the login is kept from the previous poll, as the watch keeps it, so connect,
// TLS and login are not in it), the sender-listing lookups one after another, and the checks as
// the pass runs them. The pass overlaps the three, so it takes less than their sum.
void BM_WatchPassImap50_part_poll(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  orvane::bench::reset_peak_rss();
  const ImapSettings& imap = *p->config.imap;
  ImapSource source(imap.host, imap.user, p->dovecot.password(), imap.port, imap.mailbox);
  source.keep_connection();
  double peers_cpu_before = 0;
  try {
    p->reset_seen();
    SeenStore warm(p->config.state_dir / SEEN_NAME);
    (void)source.poll(warm);  // logs in, outside the timed part
    peers_cpu_before = orvane::bench::peers_cpu_seconds();
    for (auto _ : state) {
      state.PauseTiming();
      p->reset_seen();
      SeenStore seen(p->config.state_dir / SEEN_NAME);
      state.ResumeTiming();
      const std::vector<FetchedMail> mail = source.poll(seen);
      if (mail.size() != static_cast<std::size_t>(kMessages)) {
        state.SkipWithError(("the poll gave " + std::to_string(mail.size()) + " messages").c_str());
        break;
      }
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("the poll failed: " + std::string(error.what())).c_str());
    return;
  }
  count_messages(state);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
  orvane::bench::report_peak_rss(state);
}
BENCHMARK(BM_WatchPassImap50_part_poll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WatchPassImap50_part_listings(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  for (auto _ : state) {
    for (int n = 1; n <= kMessages; ++n) {
      orvane::agent::util::Json listing = lookup_listing(
          p->config.base_url, "Project Office <office" + std::to_string(n) + "@partner.example>");
      benchmark::DoNotOptimize(listing);
    }
  }
  count_messages(state);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
}
BENCHMARK(BM_WatchPassImap50_part_listings)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_WatchPassImap50_part_checks(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const AgentConfig& config = p->config;
  const CheckFn verify = [&](std::string_view raw) {
    return verify_message(config.base_url, raw, config.token, config.ack);
  };
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  try {
    for (auto _ : state) {
      ListingCache listings([&](const std::string& sender, const std::string& key) {
        return lookup_listing(config.base_url, sender, key);
      });
      BatchCheck checks(verify, true, &listings);
      for (std::size_t i = 0; i < p->messages.size(); ++i)
        checks.start(std::to_string(i), p->messages[i]);
      for (std::size_t i = 0; i < p->messages.size(); ++i)
        benchmark::DoNotOptimize(checks.take(std::to_string(i), p->messages[i]));
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("a check failed: " + std::string(error.what())).c_str());
    return;
  }
  count_messages(state);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
}
BENCHMARK(BM_WatchPassImap50_part_checks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// Growth: a backlog of N messages (20 KB each) in a watched folder, drained pass after pass (a
// pass takes at most 50), each message checked by the stand-in's verify. The figures to read
// are ms_per_msg and x_verify (ms_per_msg over one verify call alone, timed on the same 50
// messages just before): both should stay flat from 50 to 5000. Only the stand-in is used (the
// Dovecot of the benchmarks above is started too, as they share their peers). The folder
// source lists the whole folder on each pass (names only) and the seen store keeps the key of
// every file still there; the store stays in memory between passes and a large one appends its
// marks to a journal, so what grows with the folder per pass is the listing alone.
void BM_WatchBacklog(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const int backlog = static_cast<int>(state.range(0));
  orvane::bench::reset_peak_rss();
  TempDir dir;
  const fs::path inbox = dir.path() / "inbox";
  fs::create_directories(inbox);
  for (int n = 0; n < backlog; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "m%06d.eml", n);
    std::ofstream(inbox / name, std::ios::binary) << make_message(n);
  }
  AgentConfig config = p->config;
  config.imap.reset();
  config.folder = FolderSettings{inbox, {}};
  config.state_dir = dir.path() / "state";
  const VerifyFn verify = [&](std::string_view raw) {
    return verify_message(config.base_url, raw, config.token, config.ack);
  };
  std::vector<double> pass_ms;
  double verify_ms_per_msg = 0;
  try {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& raw : p->messages) benchmark::DoNotOptimize(verify(raw));
    verify_ms_per_msg = ms_since(start) / static_cast<double>(p->messages.size());
    for (auto _ : state) {
      state.PauseTiming();
      fs::remove(config.state_dir / SEEN_NAME);
      state.ResumeTiming();
      for (int checked = 0; checked < backlog;) {
        const auto start = std::chrono::steady_clock::now();
        const PassSummary summary = run_once(config, std::nullopt, verify, nullptr, Peers::quiet);
        pass_ms.push_back(ms_since(start));
        if (summary.checked == 0) {
          state.SkipWithError(
              ("a pass checked nothing after " + std::to_string(checked) + " messages").c_str());
          return;
        }
        checked += summary.checked;
      }
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("the pass failed: " + std::string(error.what())).c_str());
    return;
  }
  double total_ms = 0;
  for (const double ms : pass_ms) total_ms += ms;
  const double ms_per_msg = total_ms / static_cast<double>(backlog);
  state.counters["ms_per_msg"] = ms_per_msg;
  state.counters["x_verify"] = ms_per_msg / verify_ms_per_msg;
  orvane::bench::report_latency(state, std::move(pass_ms));
  orvane::bench::report_peak_rss(state);
}
BENCHMARK(BM_WatchBacklog)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
