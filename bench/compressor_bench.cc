// The block compressor against zlib level 6 and libbz2 level 9 (the same block-sorting
// family) on the same inputs: folder-tree documents as UTF-16LE of 1 KB, 64 KB, 1 MB and
// 12.8 MB and a 64 KB repetitive document, in MB/s of plain bytes (the input of a
// compression, the output of a decompression); and the time of single 4096-byte blocks,
// the worst of which should stay below 1 ms. EncodeText and DecodeText (check value,
// compressor and AES-256 through the crypto engine) run on the same documents.
//
// Goals: decompression at least 4 times libbz2's; EncodeText at least twice libbz2's
// level 9 compression, and at least zlib level 6 on documents of 64 KB and more.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/crypto_engine.h"
#include "transcoder/block_compressor.h"
#include "transcoder/payload_transcoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Utf16(const std::string& text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

Bytes FolderDocument(std::size_t target, bool repetitive) {
  static const char* const kNames[] = {"Inbox", "Sent Items", "Deleted Items", "Projects", "Archive 2023",
                                       "Customers", "Invoices", "Travel", "Newsletters", "Team Meetings"};
  std::mt19937 random(42);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<mailstoreFolderTree user=\"jdoe\">\n";
  int id = 1000;
  while (xml.size() * 2 < target) {
    if (repetitive) {
      xml += "  <folder name=\"Inbox\" type=\"mail\" redirect=\"false\"/>\n";
      continue;
    }
    xml += std::string(static_cast<std::size_t>(2 + 2 * (random() % 4)), ' ');
    xml += "<folder id=\"" + std::to_string(id++) + "\" name=\"" + kNames[random() % 10] + " " +
           std::to_string(random() % 500) + "\" type=\"" + (random() % 3 == 0 ? "contacts" : "mail") +
           "\" redirect=\"" + (random() % 2 ? "true" : "false") + "\" unread=\"" + std::to_string(random() % 100) +
           "\" entryId=\"" + std::to_string(random()) + std::to_string(random()) + "\"/>\n";
  }
  Bytes out = Utf16(xml);
  out.resize(target);
  return out;
}

struct Reader {
  const Bytes* data;
  std::size_t position = 0;
};

int ReadChunk(unsigned char* buffer, int max, void* context) {
  auto* r = static_cast<Reader*>(context);
  const std::size_t n = std::min(r->data->size() - r->position, static_cast<std::size_t>(max));
  std::copy_n(r->data->data() + r->position, n, buffer);
  r->position += n;
  return static_cast<int>(n);
}

unsigned char ReadByte(void* context) {
  auto* r = static_cast<Reader*>(context);
  return r->position < r->data->size() ? (*r->data)[r->position++] : 0;
}

bool AppendByte(unsigned char byte, void* context) {
  static_cast<Bytes*>(context)->push_back(byte);
  return true;
}

Bytes Compress(const Bytes& input) {
  Reader reader{&input};
  Bytes out;
  out.reserve(input.size() + 16);
  vex::CompressStream(ReadChunk, &reader, AppendByte, &out);
  return out;
}

const Bytes& Input(int which) {
  static const Bytes inputs[] = {FolderDocument(1024, false), FolderDocument(64 * 1024, false),
                                 FolderDocument(1024 * 1024, false), FolderDocument(64 * 1024, true),
                                 FolderDocument(12800 * 1024, false)};
  return inputs[which];
}

const char* const kInputNames[] = {"document_1KB", "document_64KB", "document_1MB", "repetitive_64KB",
                                   "document_12.8MB"};
constexpr int kLastInput = 4;

void Label(benchmark::State& state, const Bytes& input, std::size_t compressed) {
  state.SetLabel(kInputNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
}

// A plain buffer of known size that the decoders fill.
struct Output {
  Bytes* bytes;
  std::size_t position = 0;
};

bool WriteBlock(const unsigned char* data, int length, void* context) {
  auto* out = static_cast<Output*>(context);
  if (static_cast<std::size_t>(length) > out->bytes->size() - out->position) return false;
  std::memcpy(out->bytes->data() + out->position, data, static_cast<std::size_t>(length));
  out->position += static_cast<std::size_t>(length);
  return true;
}

bool Decompress(const Bytes& compressed, Bytes& out) {
  Reader reader{&compressed};
  Output output{&out};
  return vex::DecompressStream(ReadByte, &reader, WriteBlock, &output) == vex::kDecompressOk &&
         output.position == out.size();
}

Bytes Deflate(const Bytes& input) {
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  Bytes out(size);
  compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6);
  out.resize(size);
  return out;
}

bool Inflate(const Bytes& compressed, Bytes& out) {
  uLongf size = static_cast<uLongf>(out.size());
  return uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) == Z_OK &&
         size == out.size();
}

Bytes Bzip2(const Bytes& input) {
  auto size = static_cast<unsigned int>(input.size() + input.size() / 100 + 600);
  Bytes out(size);
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                           const_cast<char*>(reinterpret_cast<const char*>(input.data())),
                           static_cast<unsigned int>(input.size()), 9, 0, 0);
  out.resize(size);
  return out;
}

bool Bunzip2(const Bytes& compressed, Bytes& out) {
  auto size = static_cast<unsigned int>(out.size());
  return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                    const_cast<char*>(reinterpret_cast<const char*>(compressed.data())),
                                    static_cast<unsigned int>(compressed.size()), 0, 0) == BZ_OK &&
         size == out.size();
}

using Compressor = Bytes (*)(const Bytes&);
// Fills `out`, sized to the plain bytes; false when the stream does not give them.
using Decompressor = bool (*)(const Bytes& compressed, Bytes& out);

void MeasureCompression(benchmark::State& state, Compressor compress) {
  const Bytes& input = Input(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    Bytes out = compress(input);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, input, size);
}

void MeasureDecompression(benchmark::State& state, Compressor compress, Decompressor decompress) {
  const Bytes& input = Input(static_cast<int>(state.range(0)));
  const Bytes compressed = compress(input);
  for (auto _ : state) {
    Bytes out(input.size());
    if (!decompress(compressed, out) || out != input) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, input, compressed.size());
}

void BM_Compress(benchmark::State& state) { MeasureCompression(state, Compress); }
void BM_Decompress(benchmark::State& state) { MeasureDecompression(state, Compress, Decompress); }
void BM_ZlibDeflate6(benchmark::State& state) { MeasureCompression(state, Deflate); }
void BM_ZlibInflate(benchmark::State& state) { MeasureDecompression(state, Deflate, Inflate); }
void BM_Bzip2Compress9(benchmark::State& state) { MeasureCompression(state, Bzip2); }
void BM_Bzip2Decompress(benchmark::State& state) { MeasureDecompression(state, Bzip2, Bunzip2); }

// The transcoder reads its key from the registry and needs the engine: both are set up
// once, in a registry folder of the benchmark's own.
bool EnsureTranscoder() {
  static const bool ready = [] {
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("quillet-bench-registry-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/HKEY_LOCAL_MACHINE.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
           "\"CryptoLibraryPath\"=\"" QUILLET_BENCH_LIB_DIR "\"\r\n"
           "\"DorlePassword\"=\"benchmark-password\"\r\n";
    setenv("QUILLET_REGISTRY_DIR", folder.c_str(), 1);
    return CE::Initialize();
  }();
  return ready;
}

std::u16string TextOf(const Bytes& utf16) {
  std::u16string text(utf16.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(utf16[2 * i] | (utf16[2 * i + 1] << 8));
  return text;
}

void BM_EncodeText(benchmark::State& state) {
  if (!EnsureTranscoder()) {
    state.SkipWithError("the crypto engine could not be loaded");
    return;
  }
  const Bytes& input = Input(static_cast<int>(state.range(0)));
  const std::u16string text = TextOf(input);
  std::size_t size = 0;
  for (auto _ : state) {
    vex::ByteStream payload = vex::EncodeText(text);
    size = payload.Size();
    benchmark::DoNotOptimize(payload.Data());
  }
  Label(state, input, size);
}

// What every EncodeText call costs besides compressing: the key from the registry, the
// session key, both ciphers, the check value and the streams (an empty text).
void BM_EncodeTextFixedCost(benchmark::State& state) {
  if (!EnsureTranscoder()) {
    state.SkipWithError("the crypto engine could not be loaded");
    return;
  }
  for (auto _ : state) {
    vex::ByteStream payload = vex::EncodeText(u"");
    benchmark::DoNotOptimize(payload.Data());
  }
}

void BM_DecodeText(benchmark::State& state) {
  if (!EnsureTranscoder()) {
    state.SkipWithError("the crypto engine could not be loaded");
    return;
  }
  const Bytes& input = Input(static_cast<int>(state.range(0)));
  vex::ByteStream payload = vex::EncodeText(TextOf(input));
  std::u16string units((payload.Size() + 1) / 2, u'\0');
  std::memcpy(units.data(), payload.Data(), payload.Size());
  for (auto _ : state) {
    std::u16string text = vex::DecodeText(units.data(), units.size());
    benchmark::DoNotOptimize(text.data());
  }
  Label(state, input, payload.Size());
}

// Single blocks of 4096 bytes: text, patterns of 1, 2 and 3 bytes (LZ form), patterns of
// 17 and 1000 bytes (BWT form with many identical rotations), random bytes (stored).
Bytes Block(int kind) {
  Bytes block(4096);
  std::mt19937 random(7);
  auto pattern = [&](int period) {
    Bytes p(static_cast<std::size_t>(period));
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = p[i % p.size()];
  };
  switch (kind) {
    case 0: {
      const Bytes& doc = Input(2);
      block.assign(doc.begin() + 8192, doc.begin() + 8192 + 4096);
      break;
    }
    case 1: pattern(1); break;
    case 2: pattern(2); break;
    case 3: pattern(3); break;
    case 4: pattern(17); break;
    case 5: pattern(1000); break;
    default:
      for (auto& b : block) b = static_cast<std::uint8_t>(random());
  }
  return block;
}

const char* const kBlockNames[] = {"text",       "pattern_1", "pattern_2", "pattern_3",
                                   "pattern_17", "pattern_1000", "random"};

void BM_CompressBlock(benchmark::State& state) {
  const Bytes block = Block(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Bytes out = Compress(block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kBlockNames[state.range(0)]);
}

void BM_DecompressBlock(benchmark::State& state) {
  const Bytes block = Block(static_cast<int>(state.range(0)));
  const Bytes compressed = Compress(block);
  for (auto _ : state) {
    Bytes out(block.size());
    Decompress(compressed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kBlockNames[state.range(0)]);
}

// The slowest single block of the 1 MB document, compressed alone. Each block is timed
// over several calls and keeps its quickest: a single call of ~100 us is too short for
// the thread CPU clock here and easily stretched by other processes, while the quickest
// of several is what the block itself costs.
void BM_WorstBlockOfDocument(benchmark::State& state) {
  constexpr int kCallsPerBlock = 8;
  const Bytes& doc = Input(2);
  double worst = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < doc.size(); at += 4096) {
      const Bytes block(doc.begin() + static_cast<long>(at), doc.begin() + static_cast<long>(at + 4096));
      double quickest = 1e18;
      for (int call = 0; call < kCallsPerBlock; ++call) {
        const auto start = std::chrono::steady_clock::now();
        Bytes out = Compress(block);
        benchmark::DoNotOptimize(out.data());
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        quickest = std::min(quickest, took.count());
      }
      worst = std::max(worst, quickest);
    }
  }
  state.counters["worst_block_us"] = worst;
}

BENCHMARK(BM_Compress)->DenseRange(0, kLastInput);
BENCHMARK(BM_ZlibDeflate6)->DenseRange(0, kLastInput);
BENCHMARK(BM_Bzip2Compress9)->DenseRange(0, kLastInput);
BENCHMARK(BM_Decompress)->DenseRange(0, kLastInput);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, kLastInput);
BENCHMARK(BM_Bzip2Decompress)->DenseRange(0, kLastInput);
BENCHMARK(BM_EncodeText)->DenseRange(0, kLastInput);
BENCHMARK(BM_EncodeTextFixedCost);
BENCHMARK(BM_DecodeText)->DenseRange(0, kLastInput);
BENCHMARK(BM_CompressBlock)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecompressBlock)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstBlockOfDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
