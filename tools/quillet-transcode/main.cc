// quillet-transcode: encodes and decodes payloads the way the service does (with the
// key from the registry that QUILLET_REGISTRY_DIR selects), and runs the block
// compressor on its own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.h"
#include "common/crypto_engine.h"
#include "common/log_hook.h"
#include "common/utf.h"
#include "transcoder/block_compressor.h"
#include "transcoder/payload_transcoder.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: quillet-transcode [--max-text-bytes N] COMMAND [IN [OUT]]\n"
               "  encode      IN holds UTF-8 text; OUT receives the payload bytes\n"
               "  decode      IN holds payload bytes; OUT receives the UTF-8 text\n"
               "  compress    OUT receives the compressed stream of IN's bytes\n"
               "  decompress  OUT receives the bytes of IN's compressed stream\n"
               "'-' or no argument means standard input or output.\n"
               "--max-text-bytes N: the most bytes a decoded text (UTF-16) or decompressed\n"
               "  stream may hold, as the service bounds a payload's text (default %zu).\n",
               vex::kDefaultMaxPayloadTextBytes);
}

// A decimal byte count of at least 1.
bool ParseByteCount(const char* text, std::size_t& value) {
  // Requires a digit up front because strtoull would also take leading spaces and a minus sign,
  // and would turn -1 into a huge count.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  // *end must be the terminator, so "10k" is refused. errno reports a number too large for
  // unsigned long long, and the last test matters where size_t is narrower than that.
  if (errno != 0 || *end != '\0' || parsed == 0 || parsed > std::numeric_limits<std::size_t>::max()) return false;
  value = static_cast<std::size_t>(parsed);
  return true;
}

// Log lines go to standard error, because standard output may be carrying the converted data.
void PrintLogLine(int, std::uint32_t, std::u16string_view text) {
  std::string line;
  vex::Utf16ToUtf8Replacing(text, line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Appends the whole input to data. A null path or "-" selects standard input, which is left open.
bool ReadAll(const char* path, std::vector<unsigned char>& data) {
  FILE* in = (path == nullptr || std::strcmp(path, "-") == 0) ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) data.insert(data.end(), buffer, buffer + n);
  // The error flag has to be read before fclose, since the stream may not be used after it. fread
  // returns 0 both at the end and on an error, and only this flag tells them apart.
  const bool ok = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (!ok) std::fprintf(stderr, "cannot read %s\n", path == nullptr ? "standard input" : path);
  return ok;
}

// Opening with "wb" empties an existing file at once, so callers come here only when the complete
// result is ready.
bool WriteAll(const char* path, const unsigned char* data, std::size_t size) {
  FILE* out = (path == nullptr || std::strcmp(path, "-") == 0) ? stdout : std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  // Buffered bytes may fail to reach the disk only now, so the result of the flush or close counts
  // as well. It stands before && ok so that the file is closed even after a failed write.
  ok = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path == nullptr ? "standard output" : path);
  return ok;
}

// Loads the engine and then asks for its status; both must succeed before EncodeText or DecodeText
// is called. Compress and decompress do not come through here.
bool StartEngine() {
  if (!CE::Initialize()) {
    std::fputs("cannot load the crypto engine (libCE.so); set CryptoLibraryPath under "
               "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher\n",
               stderr);
    return false;
  }
  if (int status = CE::CheckStatus(); status != 0) {
    std::fprintf(stderr, "the crypto engine failed its self-test (status %d)\n", status);
    return false;
  }
  return true;
}

bool WriteByte(unsigned char byte, void* context) {
  return static_cast<vex::ByteStream*>(context)->WriteByte(byte) == 1;
}
// Gives 0 when the stream has no byte left, as the return type has no room for an end mark.
unsigned char ReadByte(void* context) {
  unsigned char byte = 0;
  return static_cast<vex::ByteStream*>(context)->Read(&byte, 1) == 1 ? byte : 0;
}

// The decompressed stream, which refuses a block that would take it past its largest size.
struct BlockOutput {
  vex::ByteStream stream;
  bool too_large = false;
};

// Checks the size before writing, so a block goes in whole or not at all. With a maximum of 10 and
// 8 bytes held, a block of 2 fits and a block of 3 is refused. too_large lets main tell this
// refusal from other decompression errors.
bool WriteBlock(const unsigned char* data, int length, void* context) {
  auto* out = static_cast<BlockOutput*>(context);
  if (out->stream.Size() + static_cast<std::size_t>(length) > out->stream.MaxSize()) {
    out->too_large = true;
    return false;
  }
  return out->stream.Write(data, length) == length;
}

}  // namespace

// Settles the options and the command first, then reads all input, converts it in memory and opens
// the output last. A failed conversion therefore leaves an existing OUT untouched, and IN and OUT
// may name the same file. The exit status is 0 on success and 1 on every failure.
int main(int argc, char** argv) {
  std::size_t max_text_bytes = vex::kDefaultMaxPayloadTextBytes;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    // The option is recognized at any position, even after the command, and the last one given
    // wins. Its number is skipped below so that it does not count as a command or path.
    if (std::strcmp(argv[i], "--max-text-bytes") == 0) {
      if (i + 1 >= argc || !ParseByteCount(argv[i + 1], max_text_bytes)) {
        std::fputs("--max-text-bytes takes a number of bytes of at least 1\n", stderr);
        return 1;
      }
      ++i;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 3) {
    Usage();
    return 1;
  }
  const std::string_view command = args[0];
  // A path left out stays null, which ReadAll and WriteAll take as the standard stream.
  const char* in_path = args.size() > 1 ? args[1] : nullptr;
  const char* out_path = args.size() > 2 ? args[2] : nullptr;
  vex::SetLogHook(PrintLogLine);

  std::vector<unsigned char> input;
  // Checked before the input is read, so a mistyped command does not wait for standard input.
  if (command != "encode" && command != "decode" && command != "compress" && command != "decompress") {
    Usage();
    return 1;
  }
  if (!ReadAll(in_path, input)) return 1;
  // Byte streams count in int.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    std::fprintf(stderr, "%s is too large (at most %d bytes)\n", in_path == nullptr ? "standard input" : in_path,
                 std::numeric_limits<int>::max());
    return 1;
  }

  if (command == "compress" || command == "decompress") {
    vex::ByteStream in;
    in.Write(input.data(), static_cast<int>(input.size()));
    // Writing and reading share one stream here, so it is set back to the start for the callbacks
    // to read from the first byte.
    in.Seek(0, vex::ByteStream::Origin::kBegin);
    if (command == "compress") {
      vex::ByteStream out;
      vex::CompressStream(vex::StreamReadCallback, &in, WriteByte, &out);
      return WriteAll(out_path, out.Data(), out.Size()) ? 0 : 1;
    }
    BlockOutput out;
    // The bound has to be set before decompression starts, because WriteBlock compares against
    // MaxSize() for each block.
    out.stream.SetMaxSize(max_text_bytes);
    if (int status = vex::DecompressStream(ReadByte, &in, WriteBlock, &out); status != 0) {
      if (out.too_large) {
        std::fprintf(stderr, "decompress failed: the data grows past %zu bytes (--max-text-bytes raises it)\n",
                     max_text_bytes);
      } else {
        std::fprintf(stderr, "decompress failed: %d\n", status);
      }
      return 1;
    }
    return WriteAll(out_path, out.stream.Data(), out.stream.Size()) ? 0 : 1;
  }

  if (!StartEngine()) return 1;
  if (command == "encode") {
    std::u16string text;
    vex::Utf8ToUtf16Replacing(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), text);
    int status = 0;
    vex::ByteStream payload = vex::EncodeText(text, &status);
    // The payload is written out only with status 0, so an error produces a message and no output
    // file.
    if (status != 0) {
      std::fprintf(stderr, "encode failed: %d (%s)\n", status, vex::TranscodeStatusText(status));
      return 1;
    }
    return WriteAll(out_path, payload.Data(), payload.Size()) ? 0 : 1;
  }
  // A payload of an odd length travels with one zero byte added to fill its last unit.
  if (input.size() % 2 != 0) input.push_back(0);
  std::u16string units(input.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Joins two bytes into one unit, low byte first, whatever the machine's own order: 34 12
    // becomes 0x1234. The padding above guarantees that the second byte exists.
    units[i] = static_cast<char16_t>(input[2 * i] | (input[2 * i + 1] << 8));
  }
  int status = 0;
  // The bound applies to the decoded UTF-16 text, so the UTF-8 written at the end can have a
  // different size. Encode and compress do not use it.
  std::u16string text = vex::DecodeText(units.data(), units.size(), &status, max_text_bytes);
  if (status != 0) {
    std::fprintf(stderr, "decode failed: %d (%s)%s\n", status, vex::TranscodeStatusText(status),
                 status == vex::kTranscodeTextTooLarge ? "; --max-text-bytes raises the bound" : "");
    return 1;
  }
  std::string utf8;
  vex::Utf16ToUtf8Replacing(text, utf8);
  // Passes the length explicitly, so zero characters inside the text are written too.
  return WriteAll(out_path, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) ? 0 : 1;
}
