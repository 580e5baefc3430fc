// Registry speed: open + ReadDword + close through the wrapper on an unchanged hive of
// 1,000 values (goal: 200,000 per second or more), and parsing a hive of 10,000 values
// (goal: under 20 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/registry.h"
#include "platform/registry/reg_format.h"

namespace {

namespace pr = platform::registry;

// A hive text with `keys` keys of `per_key` values each, of mixed types.
std::string MakeHive(int keys, int per_key) {
  pr::Hive hive;
  for (int k = 0; k < keys; ++k) {
    bool created;
    pr::Key* key =
        pr::CreateKey(hive.top, {"Software", "Tovarin", "Bench", "Key" + std::to_string(k)}, &created);
    for (int v = 0; v < per_key; ++v) {
      // Four zero-padded digits make v = 500 "Value0500", the name the read benchmark asks for. A
      // new format here needs the same change there.
      char name[32];
      std::snprintf(name, sizeof name, "Value%04d", v);
      pr::Value value;
      // The type follows v % 4, and 500 % 4 = 0 makes Value0500 a DWORD, as ReadDword needs.
      switch (v % 4) {
        case 0:
          value.type = pr::kRegDword;
          // Low byte first, and only that byte is filled, so numbers wrap at 256: v = 500 is
          // stored as 244.
          value.data = {static_cast<uint8_t>(v), 0, 0, 0};
          break;
        case 1:
          value.type = pr::kRegSz;
          value.data = pr::UnitsToUtf16LeBytes(u"Some setting text of a usual length", true);
          break;
        case 2:
          value.type = pr::kRegExpandSz;
          value.data = pr::UnitsToUtf16LeBytes(u"%QUILLET_HOME%\\logs\\mailstore", true);
          break;
        default:
          value.type = pr::kRegBinary;
          value.data.assign(24, static_cast<uint8_t>(v));
          break;
      }
      key->values.emplace(name, std::move(value));
    }
  }
  return pr::SerializeHive(hive);
}

void BM_OpenReadDwordClose(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quillet-registry-bench";
  std::filesystem::create_directories(folder);
  ::setenv("QUILLET_REGISTRY_DIR", folder.c_str(), 1);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // hive before the first Open.
  std::ofstream(folder / "HKEY_LOCAL_MACHINE.reg") << MakeHive(1, 1000);
  uint32_t sum = 0;
  for (auto _ : state) {
    // Built inside the loop, so constructing and destroying the wrapper count towards the time of
    // each item.
    vex::Registry key("Software\\Tovarin\\Bench\\Key0");
    if (!key.Open()) state.SkipWithError("open failed");
    uint32_t value = 0;
    if (!key.ReadDword("Value0500", value)) state.SkipWithError("read failed");
    key.Close();
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenReadDwordClose);

void BM_ParseHive10000Values(benchmark::State& state) {
  // 100 keys of 100 values give the 10,000 items per iteration counted below; change both
  // together. The text is built once, outside the timed loop.
  const std::string text = MakeHive(100, 100);
  for (auto _ : state) {
    // A new hive each time keeps one parse from adding to the last; its destruction is timed too.
    pr::Hive hive;
    pr::RegParseError error;
    if (!pr::ParseHive(text, &hive, &error)) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(hive);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseHive10000Values)->Unit(benchmark::kMillisecond);

void BM_WriteDword(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "quillet-registry-bench-write";
  std::filesystem::create_directories(folder);
  ::setenv("QUILLET_REGISTRY_DIR", folder.c_str(), 1);
  std::ofstream(folder / "HKEY_LOCAL_MACHINE.reg") << MakeHive(1, 1000);
  // One key stays open for the whole run, so the loop times writes alone.
  vex::Registry key("Software\\Tovarin\\Bench\\Key0");
  if (!key.Open(true)) state.SkipWithError("open failed");
  uint32_t n = 0;
  for (auto _ : state) {
    // The increment comes before the mask, giving 1, 0, 1, 0, so each write differs from the one
    // before it.
    if (!key.WriteDword("ServerIsRunning", ++n & 1)) state.SkipWithError("write failed");
  }
  key.Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteDword)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
