// Caller-side cost of a log call, writer throughput to the file, and many threads
// logging at once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "logging/debug_logger.h"
#include "logging/log_call.h"

namespace {

// Holds the log open for as long as the object lives: the constructor starts it on a fresh
// directory, the destructor stops it before deleting that directory.
struct Writer {
  Writer() {
    char pattern[] = "/tmp/quillet-bench-XXXXXX";
    dir = mkdtemp(pattern);
    std::string key = vex::kMailStoreLoggingKey;
    // LogRoot is stored under the parent key, while the two values below go under the key itself.
    store.WriteString(vex::ParentKey(key), "LogRoot", dir);
    store.WriteDword(key, "DebugLogSize", 0);
    store.WriteDword(key, "EventLogEnabled", 0);
    vex::StartDebugLog("MAST", "Bench", key, store, "", nullptr);
  }
  ~Writer() {
    vex::StopDebugLog();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  vex::MemoryLogSettingsStore store;
};

// The local static is built once, even when eight threads arrive together, and destroyed at exit.
// Callers run this before their timed loop, so starting the log is not measured.
Writer& TheWriter() {
  static Writer writer;
  return writer;
}

void BM_LogCallThreeArguments(benchmark::State& state) {
  TheWriter();
  int i = 0;
  for (auto _ : state) {
    vex::LogMessage(vex::kLogLevelWarning, "%s - Error in OpenMsgStore, result=0x%08x, attempt %d",
                    "MailStoreExchange::Open", 0x80004005u, ++i);
    // True on every 4,096th call (i = 4096, 8192 and so on); the drain happens with the timer
    // paused, so only the caller's cost counts.
    if ((i & 4095) == 0) {
      state.PauseTiming();
      vex::DebugLogger::Instance().Flush(60000);  // keep the queue from growing without bound
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_LogCallThreeArguments)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WriterThroughput(benchmark::State& state) {
  TheWriter();
  const int lines = 100000;
  for (auto _ : state) {
    for (int i = 0; i < lines; ++i)
      vex::LogMessage(vex::kLogLevelWarning, "throughput line %d of %s", i, "the benchmark");
    // Flushing inside the timed loop makes the result cover draining the queue, not just filling
    // it.
    vex::DebugLogger::Instance().Flush(600000);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ThreadsLogging(benchmark::State& state) {
  TheWriter();
  const int lines = 20000;
  for (auto _ : state) {
    for (int i = 0; i < lines; ++i)
      vex::LogMessage(vex::kLogLevelWarning, "thread line %d of %s", i, "the benchmark");
  }
  // Runs after the timed loop and on one thread only, so the rate describes the callers. Counters
  // are summed over threads: eight threads of five iterations give 800,000 lines.
  if (state.thread_index() == 0) vex::DebugLogger::Instance().Flush(600000);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadsLogging)->Threads(1)->Threads(8)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
