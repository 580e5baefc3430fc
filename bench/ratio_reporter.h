// The console reporter of the benchmarks that print ratios: it keeps the adjusted real
// time of every run by name (in the run's time unit) for the lines printed afterwards.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the first run whose name begins with `prefix` (0 when there is none).
  double TimeOf(const std::string& prefix) const {
    for (const auto& [name, time] : times) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return 0.0;
  }
  std::map<std::string, double> times;
};

}  // namespace bench_support
