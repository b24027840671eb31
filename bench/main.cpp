// Runs the benchmarks and adds one summary line per benchmark that has a baseline: a benchmark
// named "X_baseline" is the yardstick for "X", measured in the same run on the same machine, so
// the ratio means something even where the absolute figures do not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // Seconds per iteration, whatever time unit the benchmark prints in.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      per_iteration_[run.benchmark_name()] = seconds;
      // The function name carries "_baseline"; the full name goes on with the settings
      // ("/min_time:5.000/real_time"), which the partner shares.
      const std::string& function = run.run_name.function_name;
      if (function.size() > kSuffix.size() &&
          function.compare(function.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        benchmark::BenchmarkName partner = run.run_name;
        partner.function_name.resize(function.size() - kSuffix.size());
        baselines_[partner.str()] = seconds;
      }
    }
  }

  void print_ratios() const {
    bool header = false;
    for (const auto& [name, seconds] : baselines_) {
      const auto measured = per_iteration_.find(name);
      if (measured == per_iteration_.end() || seconds <= 0) continue;
      if (!header) {
        std::printf("\nRatios to the baseline measured in this run:\n");
        header = true;
      }
      std::printf("  %-40s %10.2f us vs %10.3f us baseline  = %8.1fx\n", measured->first.c_str(),
                  measured->second * 1e6, seconds * 1e6, measured->second / seconds);
    }
  }

 private:
  static constexpr std::string_view kSuffix = "_baseline";
  std::map<std::string, double> per_iteration_;
  std::map<std::string, double> baselines_;  // full name of the measured benchmark -> its baseline
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
