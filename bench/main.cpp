// Runs the benchmarks and adds one summary line per benchmark that has a baseline: a benchmark
// named "X_baseline" is the yardstick for "X", measured in the same run on the same machine, so
// the ratio means something even where the absolute figures do not. Each line carries both
// absolute figures, the latency percentiles where the benchmark measured them, and the peak
// resident memory of each side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/util/allocator.hpp"
#include "bench_figures.hpp"

namespace {

struct Figures {
  double seconds = 0;      // per iteration
  double cpu_seconds = 0;  // per iteration: all threads where the benchmark measures them all
  double peak_rss = 0;
  std::optional<double> p50_ms;
  std::optional<double> p99_ms;
  std::optional<double> peers_cpu_ms;  // per iteration, where the benchmark measured its peers
};

std::optional<double> counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto it = run.counters.find(name);
  if (it == run.counters.end()) return std::nullopt;
  return it->second.value;
}

std::string latency_text(const Figures& figures) {
  if (!figures.p50_ms || !figures.p99_ms) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f/%.1f ms", *figures.p50_ms, *figures.p99_ms);
  return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() { orvane::bench::reset_peak_rss(); }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // A benchmark that measured its own peak says so; for the others the process's high-water
    // mark since the last report stands in (it is reset after every report, so it covers this
    // benchmark and its set-up).
    const double peak_since_last = orvane::bench::peak_rss_bytes();
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      Figures figures;
      // Seconds per iteration, whatever time unit the benchmark prints in.
      figures.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      figures.cpu_seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      figures.peak_rss = counter(run, "peak_RSS").value_or(peak_since_last);
      figures.p50_ms = counter(run, "p50_ms");
      figures.p99_ms = counter(run, "p99_ms");
      figures.peers_cpu_ms = counter(run, "peers_cpu_ms");
      per_iteration_[run.benchmark_name()] = figures;
      // The function name carries "_baseline"; the full name goes on with the settings
      // ("/min_time:5.000/real_time"), which the partner shares.
      const std::string& function = run.run_name.function_name;
      if (function.size() > kSuffix.size() &&
          function.compare(function.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        benchmark::BenchmarkName partner = run.run_name;
        partner.function_name.resize(function.size() - kSuffix.size());
        baselines_[partner.str()] = figures;
      }
    }
    orvane::bench::reset_peak_rss();
  }

  void print_ratios() const {
    bool header = false;
    for (const auto& [name, baseline] : baselines_) {
      const auto measured = per_iteration_.find(name);
      if (measured == per_iteration_.end() || baseline.seconds <= 0) continue;
      const Figures& figures = measured->second;
      if (!header) {
        std::printf(
            "\nRatios to the baseline measured in this run (wall time per iteration; CPU time per "
            "iteration; p50/p99 latency where measured; peak resident memory):\n");
        header = true;
      }
      std::printf(
          "  %-40s %10.2f us vs %10.3f us baseline  = %8.1fx   CPU %.2f us vs %.3f us   p50/p99 "
          "%s vs %s   peak RSS %.1f MB vs %.1f MB\n",
          name.c_str(), figures.seconds * 1e6, baseline.seconds * 1e6,
          figures.seconds / baseline.seconds, figures.cpu_seconds * 1e6, baseline.cpu_seconds * 1e6,
          latency_text(figures).c_str(), latency_text(baseline).c_str(),
          figures.peak_rss / (1024.0 * 1024.0), baseline.peak_rss / (1024.0 * 1024.0));
      if (figures.peers_cpu_ms && baseline.peers_cpu_ms) print_floor(figures, baseline);
    }
  }

  // Where the peers share the machine's cores, the wall time cannot fall below all the CPU
  // spent (this process's and the peers') over the cores.
  static void print_floor(const Figures& figures, const Figures& baseline) {
    const unsigned cores = orvane::bench::usable_cores();
    const double all_ms = figures.cpu_seconds * 1e3 + *figures.peers_cpu_ms;
    const double floor_ms = all_ms / cores;
    std::printf(
        "    with the peers: CPU %.1f ms (this process %.1f + peers %.1f) vs %.1f ms (%.1f + "
        "%.1f); over %u cores the wall time is at least %.1f ms = %.2fx the baseline's\n",
        all_ms, figures.cpu_seconds * 1e3, *figures.peers_cpu_ms,
        baseline.cpu_seconds * 1e3 + *baseline.peers_cpu_ms, baseline.cpu_seconds * 1e3,
        *baseline.peers_cpu_ms, cores, floor_ms, floor_ms / (baseline.seconds * 1e3));
  }

 private:
  static constexpr std::string_view kSuffix = "_baseline";
  std::map<std::string, Figures> per_iteration_;
  std::map<std::string, Figures> baselines_;  // full name of the measured benchmark -> baseline
};

}  // namespace

int main(int argc, char** argv) {
  // The agent's paths run in this process, so it keeps freed memory as the agent's programs do.
  orvane::agent::util::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
