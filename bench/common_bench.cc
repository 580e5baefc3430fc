// Conversion and formatting speed of the string support code. The formatter is measured
// against snprintf on the same narrow format in the same run; the ratio is reported as
// the counter "vs_snprintf" of the formatter's run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/code_page.h"
#include "common/text_format.h"
#include "common/utf.h"

namespace {

// Repeats a 49-unit piece and cuts it to exactly `units`. The piece mixes characters that take 1,
// 2, 3 and 4 bytes in UTF-8, so the converters meet every length.
std::u16string SampleWide(std::size_t units) {
  const std::u16string piece = u"<folder name=\"Inbox \u00FC\u20AC\" id=\"42\">\U0001F600 text</folder>\n";
  std::u16string out;
  while (out.size() < units) out += piece;
  out.resize(units);
  // The cut can split the emoji's surrogate pair, as a length of 33 would. A lone high surrogate
  // at the end becomes 'x', which keeps the text valid and the length unchanged.
  if (out.size() > 0 && (out.back() >= 0xD800 && out.back() <= 0xDBFF)) out.back() = u'x';
  return out;
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  const std::u16string text = SampleWide(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    // Three bytes per unit is the most UTF-8 needs, since a surrogate pair takes 4 bytes for 2
    // units. The buffer therefore does not have to grow while being measured.
    out.reserve(text.size() * 3);
    vex::Utf16ToUtf8Replacing(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string utf8;
  vex::Utf16ToUtf8Replacing(SampleWide(static_cast<std::size_t>(state.range(0))), utf8);
  for (auto _ : state) {
    std::u16string out;
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so this is enough.
    out.reserve(utf8.size());
    vex::Utf8ToUtf16Replacing(utf8, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(64)->Arg(4096)->Arg(1 << 20);

constexpr const char* kFormat = "%s - Error in OpenMsgStore, user=%s, result=0x%08x, count=%d, size=%I64d.";
// Must match kFormat except for the 64-bit conversion, which the C library spells %lld; otherwise
// the ratio compares different work.
constexpr const char* kLibcFormat = "%s - Error in OpenMsgStore, user=%s, result=0x%08x, count=%d, size=%lld.";

// Nanoseconds per call, left by BM_Snprintf for BM_FormatNarrow. This relies on BM_Snprintf being
// registered, and so run, first.
double g_snprintf_ns = 0;

void BM_Snprintf(benchmark::State& state) {
  char out[1024];
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof(out), kLibcFormat, "MailStoreExchange::SetRedirectionFolders",
                          "someone@example.org", 0x80004005u, 12345, 9876543210LL);
    benchmark::DoNotOptimize(n);
  }
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  g_snprintf_ns = elapsed / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Snprintf);

void BM_FormatNarrow(benchmark::State& state) {
  char out[1024];
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::size_t n = vex::FormatTo(out, sizeof(out), kFormat, "MailStoreExchange::SetRedirectionFolders",
                                  "someone@example.org", 0x80004005u, 12345, 9876543210LL);
    benchmark::DoNotOptimize(n);
  }
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // The value is still 0 if BM_Snprintf was filtered out, and then no ratio is reported. Otherwise
  // 300 ns against 200 ns gives 1.5.
  if (g_snprintf_ns > 0) {
    state.counters["vs_snprintf"] = (elapsed / static_cast<double>(state.iterations())) / g_snprintf_ns;
  }
}
BENCHMARK(BM_FormatNarrow);

void BM_FormatWide(benchmark::State& state) {
  char16_t out[1024];
  for (auto _ : state) {
    // The size counts char16_t units here; sizeof(out) would be twice as much.
    std::size_t n = vex::FormatTo(out, 1024, u"%s - Error in OpenMsgStore, user=%s, result=0x%08x, count=%d, size=%I64d.",
                                  u"MailStoreExchange::SetRedirectionFolders", u"someone@example.org", 0x80004005u,
                                  12345, 9876543210LL);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FormatWide);

}  // namespace

BENCHMARK_MAIN();
