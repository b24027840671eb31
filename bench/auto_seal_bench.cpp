// The auto-seal path end to end: 2000 messages of 10 KB sent by 8 mail-program connections at
// once (250 each, every connection kept open for all of its messages) to the local submit
// helper, which has each one sealed by the stand-in and forwards it to a local SMTP server (the
// aiosmtpd upstream, clear text, no login). Next to it, as the baseline, the same load sent by
// the same client straight to that server. The ratio is what the helper adds on top of
// delivery: its SMTP dialogue, the sign call (on a kept HTTP connection) and the send records
// (flushed to disk before each 250, one round of flushes shared by the connections committing
// at the same time); each connection keeps its upstream SMTP session between its messages.
//
// A third benchmark makes the same seal calls alone (8 threads, no SMTP), so the summary can set
// the helper against the work it cannot avoid: the sink's delivery plus the seal calls. A growth
// row sends the same load over 1, 8 and 32 connections.
//
// Besides the rate, each benchmark reports the median and 99th-percentile time per message
// (MAIL FROM sent to the 250 after the data, as the mail program waits for it) and the sealed
// one reports the peak resident memory of this process (VmHWM). The helper runs inside this
// process, so that peak covers the helper and its connection threads together with the client
// threads and the 20 MB of prepared messages; "peak_rise_MB" is how far the sealed run pushed
// it above where it stood before (0 when an earlier part of the run already went higher).
//
// Both report their CPU time (every thread of this process: clients and helper) and the CPU the
// stand-in and the sink spent meanwhile (peers_cpu_ms), so the summary can show how low the wall
// time can go where they all share a few cores.
//
// The peers start once, the first time either benchmark runs, and stop when the program ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/socket.hpp"
#include "bench_figures.hpp"
#include "support/postfix_relay.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace orvane::agent;
namespace net = orvane::agent::util::net;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 8;
constexpr int kPerConnection = 250;
constexpr int kMessages = kConnections * kPerConnection;
constexpr std::size_t kMessageBytes = 10 * 1024;
constexpr std::chrono::seconds kReplyTimeout{120};  // a loaded machine answers slowly, not never

// An ordinary unsealed message of about 10 KB with no payment or account-change language, so the
// invoice gate lets it through and the helper seals it, as it does for most mail.
std::string make_message(int n) {
  const std::string id = std::to_string(n);
  std::string raw =
      "From: Alice Vendor <alice@vendor.example>\r\n"
      "To: Buyer Desk <desk@buyer.example>\r\n"
      "Subject: Delivery schedule " +
      id +
      "\r\n"
      "Date: Mon, 06 May 2024 09:00:00 +0000\r\n"
      "Message-ID: <bench-seal-" +
      id +
      "@vendor.example>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const std::string line =
      "The second lorry leaves the yard at seven; the pallets are wrapped and labelled.\r\n";
  while (raw.size() + line.size() <= kMessageBytes) raw += line;
  return raw;
}

// The DATA section as it goes on the wire: dot-stuffed, ended by the lone dot.
std::string wire_form(const std::string& raw) {
  std::string out;
  out.reserve(raw.size() + 8);
  bool line_start = true;
  for (const char c : raw) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  out += ".\r\n";
  return out;
}

// The mail program's side: one connection, a message at a time, each step waiting for its reply.
class SmtpClient {
 public:
  // login: the AUTH PLAIN line to send after EHLO (the helper takes mail only after a login).
  SmtpClient(int port, const std::string& login)
      : socket_(net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), kReplyTimeout)) {
    expect(220);
    send("EHLO bench.localhost\r\n");
    expect(250);
    if (!login.empty()) {
      send(login);
      expect(235);
    }
  }
  ~SmtpClient() { net::close_socket(socket_); }
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  void send_message(const std::string& wire) {
    send("MAIL FROM:<alice@vendor.example>\r\n");
    expect(250);
    send("RCPT TO:<desk@buyer.example>\r\n");
    expect(250);
    send("DATA\r\n");
    expect(354);
    send(wire);
    expect(250);
  }

  void quit() {
    send("QUIT\r\n");
    expect(221);
  }

 private:
  void send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const long sent = net::send_some(socket_, data.data() + done, data.size() - done);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
      } else if (!net::wait_socket(socket_, true, kReplyTimeout)) {
        throw std::runtime_error("the server took no data for two minutes");
      }
    }
  }

  // Reads one reply (all its lines) and checks its code.
  void expect(int code) {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end == std::string::npos) {
        if (!net::wait_socket(socket_, false, kReplyTimeout))
          throw std::runtime_error("no reply within two minutes");
        char chunk[4096];
        const long got = net::receive_some(socket_, chunk, sizeof chunk);
        if (got == 0) throw std::runtime_error("the server closed the connection");
        if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (line.size() >= 4 && line[3] == '-') continue;  // more lines of the same reply follow
      if (line.size() < 3 || line.compare(0, 3, std::to_string(code)) != 0)
        throw std::runtime_error("expected " + std::to_string(code) + ", got: " + line);
      return;
    }
  }

  net::SocketHandle socket_;
  std::string buffer_;
};

// Sends the 2000 messages over `connections` connections at once (message i on connection
// i % connections); returns the time of each message.
std::vector<double> send_all(int port, const std::vector<std::string>& wires,
                             const std::string& login, int connections = kConnections,
                             int messages = kMessages) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(connections));
  std::vector<std::string> errors(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      try {
        net::SigpipeGuard no_sigpipe;
        SmtpClient client(port, login);
        auto& mine = times[static_cast<std::size_t>(c)];
        for (int i = c; i < messages; i += connections) {
          const auto start = Clock::now();
          client.send_message(wires[static_cast<std::size_t>(i)]);
          mine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        client.quit();
      } catch (const std::exception& error) {
        errors[static_cast<std::size_t>(c)] =
            "connection " + std::to_string(c) + ": " + error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& error : errors)
    if (!error.empty()) throw std::runtime_error(error);
  std::vector<double> all;
  all.reserve(static_cast<std::size_t>(messages));
  for (const auto& some : times) all.insert(all.end(), some.begin(), some.end());
  return all;
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 where there is none.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

StandinOptions quiet_standin() {
  StandinOptions options;
  options.quiet = true;  // its request log would bury the table
  return options;
}

struct Peers {
  TempDir dir;
  StandinProcess standin{quiet_standin()};
  SmtpUpstream sink;  // clear text, no login
  std::optional<orvane::agent::SubmitListeners> helper;
  int helper_port = 0;
  std::string login;  // AUTH PLAIN with the helper password
  std::vector<std::string> wires;
  std::vector<std::string> raws;  // the same messages as the helper seals them
  // Postfix as the plain relay to the same sink, where it is installed (and this is root);
  // otherwise why it is not there.
  std::optional<PostfixRelay> postfix;
  std::string no_postfix;

  Peers() {
    // The helper writes its relay log into the default state folder: keep it in ours.
    orvane::agent::util::set_env("XDG_STATE_HOME", (dir.path() / "xdg-state").string());
    orvane::agent::SubmitSettings settings;
    settings.enabled = true;
    settings.listen_port = 0;
    settings.smtp_host = "127.0.0.1";
    settings.smtp_port = sink.port();
    settings.starttls = false;
    settings.base_url = standin.base_url();
    settings.token = "sender-token-1";
    settings.state_dir = dir.path() / "records";
    orvane::agent::util::set_env("ORVANE_SECRET_BACKEND", "file");
    helper.emplace(orvane::agent::start_submit_server(settings));
    helper_port = helper->servers().front()->port();
    std::string plain =
        std::string(1, '\0') + "bench" + '\0' + orvane::agent::helper_password(settings.state_dir);
    login = "AUTH PLAIN " + orvane::agent::util::base64_encode(plain) + "\r\n";

    if (const auto why = PostfixRelay::unavailable()) {
      no_postfix = *why;
    } else {
      try {
        postfix.emplace(orvane::agent::PostfixRelayOptions{.next_hop_port = sink.port()});
      } catch (const std::exception& error) {
        no_postfix = error.what();
      }
    }

    wires.reserve(kMessages);
    raws.reserve(kMessages);
    for (int n = 0; n < kMessages; ++n) {
      raws.push_back(make_message(n));
      wires.push_back(wire_form(raws.back()));
    }
  }
};

// Started on first use, so a run filtered to other benchmarks starts no peers; the destructors
// (helper shut down, stand-in and upstream stopped, temp folders removed) run at program end.
Peers& peers() {
  static const std::unique_ptr<Peers> started = std::make_unique<Peers>();
  return *started;
}

Peers* peers_or_skip(benchmark::State& state) {
  try {
    return &peers();
  } catch (const std::exception& error) {
    state.SkipWithError(("the peers did not start: " + std::string(error.what())).c_str());
    return nullptr;
  }
}

double percentile(std::vector<double> times, double fraction) {
  if (times.empty()) return 0;
  const auto index =
      static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1) + 0.5);
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(index), times.end());
  return times[index];
}

// Messages per second of the last direct run and of the seal calls made alone, for the summary
// line of the sealed run.
std::atomic<double> direct_rate{0};
std::atomic<double> sign_rate{0};

// Runs the load against `port` once per iteration; checks the upstream got every message, and
// that they came sealed or untouched as `sealed` says. Returns the messages per second.
double run_load(benchmark::State& state, Peers& p, int port, bool sealed,
                int connections = kConnections) {
  std::vector<double> times;
  double seconds = 0;
  try {
    for (auto _ : state) {
      const std::size_t before = p.sink.received().size();
      const auto start = Clock::now();
      std::vector<double> some =
          send_all(port, p.wires, sealed ? p.login : std::string(), connections);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      times.insert(times.end(), some.begin(), some.end());

      state.PauseTiming();
      const std::vector<ReceivedMessage> received = p.sink.received();
      if (received.size() != before + kMessages) {
        state.SkipWithError(("the upstream received " + std::to_string(received.size() - before) +
                             " messages, not 2000")
                                .c_str());
        return 0;
      }
      for (std::size_t i = before; i < received.size(); ++i) {
        if ((received[i].bytes.rfind("Orvane-Seal: ", 0) == 0) != sealed) {
          state.SkipWithError(sealed ? "a message reached the upstream without its seal"
                                     : "a message sent straight arrived with a seal");
          return 0;
        }
      }
      state.ResumeTiming();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("the load failed: " + std::string(error.what())).c_str());
    return 0;
  }
  state.counters["msg/s"] =
      benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["p50_ms"] = percentile(times, 0.50) * 1e3;
  state.counters["p99_ms"] = percentile(times, 0.99) * 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessages *
                          static_cast<int64_t>(kMessageBytes));
  return seconds > 0 ? static_cast<double>(state.iterations()) * kMessages / seconds : 0;
}

void BM_AutoSeal2000x10K(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const long peak_before = status_kb("VmHWM");
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  const double rate = run_load(state, *p, p->helper_port, true);
  if (rate == 0) return;
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
  const long peak_after = status_kb("VmHWM");
  state.counters["peak_rss_MB"] = static_cast<double>(peak_after) / 1024;
  state.counters["peak_rise_MB"] = static_cast<double>(peak_after - peak_before) / 1024;
  state.counters["rss_MB"] = static_cast<double>(status_kb("VmRSS")) / 1024;
  const double direct = direct_rate.load();
  const double sign = sign_rate.load();
  if (direct > 0 && sign > 0) {
    // Seconds for the 2000: through the helper, straight to the sink, and the sink plus the
    // same seal calls made alone (the work the helper cannot avoid).
    const double relay_s = kMessages / rate, direct_s = kMessages / direct;
    const double unavoidable_s = direct_s + kMessages / sign;
    std::printf(
        "auto-seal: %.1f msg/s through the helper (%.2f s), %.1f msg/s straight to the sink "
        "(%.2f s), seal calls alone %.1f/s (%.2f s)\n"
        "  relay / direct = %.2fx; relay / (direct + seal calls alone) = %.2fx; peak RSS of this "
        "process %.1f MB (+%.1f MB in the sealed run)\n",
        rate, relay_s, direct, direct_s, sign, kMessages / sign, relay_s / direct_s,
        relay_s / unavoidable_s, static_cast<double>(peak_after) / 1024,
        static_cast<double>(peak_after - peak_before) / 1024);
    std::fflush(stdout);
  }
}

// The seal calls alone: the same 2000 messages signed by the stand-in from 8 threads at once,
// as the helper's connections would call it, with nothing else around them.
void BM_AutoSealSignCallsAlone(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  double seconds = 0;
  std::vector<double> times;
  for (auto _ : state) {
    std::vector<std::vector<double>> each(kConnections);
    std::vector<std::string> errors(kConnections);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        try {
          for (int i = c; i < kMessages; i += kConnections) {
            const auto begin = Clock::now();
            (void)orvane::agent::seal_raw_message(p->raws[static_cast<std::size_t>(i)],
                                                  p->standin.base_url(), "sender-token-1");
            each[static_cast<std::size_t>(c)].push_back(
                std::chrono::duration<double>(Clock::now() - begin).count());
          }
        } catch (const std::exception& error) {
          errors[static_cast<std::size_t>(c)] = error.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (const std::string& error : errors) {
      if (!error.empty()) {
        state.SkipWithError(("a seal call failed: " + error).c_str());
        return;
      }
    }
    for (const auto& some : each) times.insert(times.end(), some.begin(), some.end());
  }
  state.counters["calls/s"] =
      benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["p50_ms"] = percentile(times, 0.50) * 1e3;
  state.counters["p99_ms"] = percentile(times, 0.99) * 1e3;
  sign_rate = seconds > 0 ? static_cast<double>(state.iterations()) * kMessages / seconds : 0;
}

// Growth: the same 2000 messages through the helper over 1, 8 and 32 connections. The work is
// the same in each; the time per message should not grow with the connections.
void BM_AutoSealGrowth(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const int connections = static_cast<int>(state.range(0));
  const double rate = run_load(state, *p, p->helper_port, true, connections);
  if (rate == 0) return;
  state.counters["peak_rss_MB"] = static_cast<double>(status_kb("VmHWM")) / 1024;
  std::printf("auto-seal growth: %2d connection(s): %.1f msg/s\n", connections, rate);
  std::fflush(stdout);
}

// One mail program on one connection, a message at a time, as a person's mail program sends:
// what it waits for each message through the helper, next to what it waits through Postfix as
// the plain relay to the same sink (Postfix answers once the message is in its queue on disk
// and delivers it afterwards; the benchmark waits until the sink has them all). The figure is
// the p50 of the time per message (MAIL FROM to the 250 after the data).
constexpr int kOneConnectionMessages = 500;

std::vector<double> one_connection(benchmark::State& state, Peers& p, int port,
                                   const std::string& login) {
  std::vector<double> times;
  try {
    for (auto _ : state) {
      const std::size_t before = p.sink.received().size();
      std::vector<double> some = send_all(port, p.wires, login, 1, kOneConnectionMessages);
      times.insert(times.end(), some.begin(), some.end());
      state.PauseTiming();
      // Postfix hands the messages on after it answered; wait for the sink to have them all.
      const auto deadline = Clock::now() + std::chrono::minutes(2);
      while (p.sink.received().size() < before + kOneConnectionMessages) {
        if (Clock::now() > deadline) {
          state.SkipWithError("the sink did not receive every message within two minutes");
          return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      state.ResumeTiming();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(("the load failed: " + std::string(error.what())).c_str());
    return {};
  }
  state.counters["msg/s"] =
      benchmark::Counter(kOneConnectionMessages, benchmark::Counter::kIsIterationInvariantRate);
  std::vector<double> ms;
  for (const double t : times) ms.push_back(t * 1e3);
  orvane::bench::report_latency(state, std::move(ms));
  return times;
}

std::atomic<double> postfix_p50_ms{0};

void BM_RelayOneConnection(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const std::vector<double> times = one_connection(state, *p, p->helper_port, p->login);
  if (times.empty()) return;
  const double p50 = percentile(times, 0.50) * 1e3;
  if (postfix_p50_ms.load() > 0) {
    std::printf(
        "one connection: p50 %.2f ms through the helper vs %.2f ms through Postfix = %.2fx\n", p50,
        postfix_p50_ms.load(), p50 / postfix_p50_ms.load());
    std::fflush(stdout);
  }
}

void BM_RelayOneConnection_baseline(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  if (!p->postfix) {
    state.SkipWithError(("no Postfix to compare with: " + p->no_postfix).c_str());
    return;
  }
  const std::vector<double> times = one_connection(state, *p, p->postfix->port(), std::string());
  if (!times.empty()) postfix_p50_ms = percentile(times, 0.50) * 1e3;
}

void BM_AutoSeal2000x10K_baseline(benchmark::State& state) {
  Peers* p = peers_or_skip(state);
  if (p == nullptr) return;
  const double peers_cpu_before = orvane::bench::peers_cpu_seconds();
  direct_rate = run_load(state, *p, p->sink.port(), false);
  orvane::bench::report_peers_cpu(state, peers_cpu_before);
}

// The baseline runs first so the sealed run's summary line can put the two rates side by side.
// One iteration each: 2000 messages is already a long run, longer still on a busy machine.
BENCHMARK(BM_AutoSeal2000x10K_baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_AutoSealSignCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AutoSeal2000x10K)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_RelayOneConnection_baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_RelayOneConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AutoSealGrowth)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
