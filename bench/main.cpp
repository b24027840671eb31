// Runs the benchmarks and adds one summary line per benchmark that has a baseline: a benchmark
// named "X_baseline" is the yardstick for "X", measured in the same run on the same machine, so
// the ratio means something even where the absolute figures do not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // Seconds per iteration, whatever time unit the benchmark prints in.
      per_iteration_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void print_ratios() const {
    const std::string suffix = "_baseline";
    bool header = false;
    for (const auto& [name, seconds] : per_iteration_) {
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const auto measured = per_iteration_.find(name.substr(0, name.size() - suffix.size()));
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
  std::map<std::string, double> per_iteration_;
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
