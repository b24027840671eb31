// Figures some benchmarks add to their row: latency percentiles, the peak resident memory
// of this process during the benchmark (the kernel's high-water mark is reset before the
// benchmark and read after it), and the CPU time its peers (the stand-in, Dovecot, the SMTP
// sink: every process this one started, and theirs) spent meanwhile. Linux only; elsewhere the
// figures are 0.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace orvane::bench {

// The cores this process may run on: its CPU affinity (taskset, a container's cpuset) where the
// system tells it, else every core of the machine.
inline unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

inline void reset_peak_rss() {
#ifdef __linux__
  std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

// VmHWM in bytes, or 0 when it cannot be read.
inline double peak_rss_bytes() {
#ifdef __linux__
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
#endif
  return 0;
}

inline void report_peak_rss(benchmark::State& state) {
  state.counters["peak_RSS"] = benchmark::Counter(peak_rss_bytes(), benchmark::Counter::kDefaults,
                                                  benchmark::Counter::OneK::kIs1024);
}

// CPU seconds (user and system) of the processes descended from this one that are alive now.
// A peer that ended in between is not counted, so the figure is a floor.
inline double peers_cpu_seconds() {
  double total = 0;
#ifdef __linux__
  struct Process {
    long parent = 0;
    double cpu = 0;
  };
  std::map<long, Process> processes;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name is in parentheses and may hold spaces: the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    Process process;
    fields >> state >> process.parent;
    std::string skip;
    for (int field = 5; field < 14; ++field) fields >> skip;  // to utime, the 14th field
    double user = 0, system = 0;
    fields >> user >> system;
    process.cpu = (user + system) / ticks;
    processes[std::stol(name)] = process;
  }
  const long self = static_cast<long>(getpid());
  for (const auto& [pid, process] : processes) {
    for (long up = process.parent; up > 1;) {
      if (up == self) {
        total += process.cpu;
        break;
      }
      const auto parent = processes.find(up);
      up = parent == processes.end() ? 0 : parent->second.parent;
    }
  }
#endif
  return total;
}

// peers_cpu_ms: the peers' CPU time per iteration since `before` (a peers_cpu_seconds()).
inline void report_peers_cpu(benchmark::State& state, double before) {
  if (state.iterations() == 0) return;
  state.counters["peers_cpu_ms"] =
      (peers_cpu_seconds() - before) * 1000.0 / static_cast<double>(state.iterations());
}

// p50_ms and p99_ms of a set of durations in milliseconds.
inline void report_latency(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

}  // namespace orvane::bench
