// quillet-transcode: encodes and decodes payloads the way the service does (with the
// key from the registry that QUILLET_REGISTRY_DIR selects), and runs the block
// compressor on its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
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
  std::fputs(
      "usage: quillet-transcode COMMAND [IN [OUT]]\n"
      "  encode      IN holds UTF-8 text; OUT receives the payload bytes\n"
      "  decode      IN holds payload bytes; OUT receives the UTF-8 text\n"
      "  compress    OUT receives the compressed stream of IN's bytes\n"
      "  decompress  OUT receives the bytes of IN's compressed stream\n"
      "'-' or no argument means standard input or output.\n",
      stderr);
}

void PrintLogLine(int, std::uint32_t, std::u16string_view text) {
  std::string line;
  vex::Utf16ToUtf8Replacing(text, line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool ReadAll(const char* path, std::vector<unsigned char>& data) {
  FILE* in = (path == nullptr || std::strcmp(path, "-") == 0) ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) data.insert(data.end(), buffer, buffer + n);
  const bool ok = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (!ok) std::fprintf(stderr, "cannot read %s\n", path == nullptr ? "standard input" : path);
  return ok;
}

bool WriteAll(const char* path, const unsigned char* data, std::size_t size) {
  FILE* out = (path == nullptr || std::strcmp(path, "-") == 0) ? stdout : std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  ok = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path == nullptr ? "standard output" : path);
  return ok;
}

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
unsigned char ReadByte(void* context) {
  unsigned char byte = 0;
  return static_cast<vex::ByteStream*>(context)->Read(&byte, 1) == 1 ? byte : 0;
}
bool WriteBlock(const unsigned char* data, int length, void* context) {
  return static_cast<vex::ByteStream*>(context)->Write(data, length) == length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    Usage();
    return 1;
  }
  const std::string_view command = argv[1];
  const char* in_path = argc > 2 ? argv[2] : nullptr;
  const char* out_path = argc > 3 ? argv[3] : nullptr;
  vex::SetLogHook(PrintLogLine);

  std::vector<unsigned char> input;
  if (command != "encode" && command != "decode" && command != "compress" && command != "decompress") {
    Usage();
    return 1;
  }
  if (!ReadAll(in_path, input)) return 1;

  if (command == "compress" || command == "decompress") {
    vex::ByteStream in, out;
    in.Write(input.data(), static_cast<int>(input.size()));
    in.Seek(0, vex::ByteStream::Origin::kBegin);
    if (command == "compress") {
      vex::CompressStream(vex::StreamReadCallback, &in, WriteByte, &out);
    } else if (int status = vex::DecompressStream(ReadByte, &in, WriteBlock, &out); status != 0) {
      std::fprintf(stderr, "decompress failed: %d\n", status);
      return 1;
    }
    return WriteAll(out_path, out.Data(), out.Size()) ? 0 : 1;
  }

  if (!StartEngine()) return 1;
  if (command == "encode") {
    std::u16string text;
    vex::Utf8ToUtf16Replacing(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), text);
    int status = 0;
    vex::ByteStream payload = vex::EncodeText(text, &status);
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
    units[i] = static_cast<char16_t>(input[2 * i] | (input[2 * i + 1] << 8));
  }
  int status = 0;
  std::u16string text = vex::DecodeText(units.data(), units.size(), &status);
  if (status != 0) {
    std::fprintf(stderr, "decode failed: %d (%s)\n", status, vex::TranscodeStatusText(status));
    return 1;
  }
  std::string utf8;
  vex::Utf16ToUtf8Replacing(text, utf8);
  return WriteAll(out_path, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) ? 0 : 1;
}
