// Figures some benchmarks add to their row: latency percentiles, and the peak resident memory
// of this process during the benchmark (the kernel's high-water mark is reset before the
// benchmark and read after it; Linux only, elsewhere the figure is 0).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::bench {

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
