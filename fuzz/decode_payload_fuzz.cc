// Payloads arrive from any client of the RPC interface: DecodePayload must refuse every
// malformed one with a status, and whatever it accepts must be the plain bytes of a
// payload that encodes and decodes back to the same bytes. Under a bound on the plain
// bytes it must give the same answer when they fit and refuse the payload (with nothing
// in the output) when they do not; and its work, the bytes its streams copy and wipe,
// stays in proportion to the payload and the plain bytes. The seeds are payloads encoded
// with the password below.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/byte_stream.h"
#include "common/crypto_engine.h"
#include "transcoder/payload_transcoder.h"

namespace {
vex::KeyStruct* g_key = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("quillet-fuzz-registry-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/HKEY_LOCAL_MACHINE.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
         "\"CryptoLibraryPath\"=\"" QUILLET_FUZZ_LIB_DIR "\"\r\n"
         "\"DorlePassword\"=\"fuzz-password\"\r\n";
  setenv("QUILLET_REGISTRY_DIR", folder.c_str(), 1);
  if (!CE::Initialize()) std::abort();
  static vex::KeyStruct key;
  if (!vex::LoadTranscoderKey(key)) std::abort();
  g_key = &key;
  std::filesystem::remove_all(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_key == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  vex::ByteStream in;
  in.Write(data, static_cast<int>(size));
  in.Seek(0, vex::ByteStream::Origin::kBegin);
  vex::ByteStream out;
  const std::uint64_t before = vex::ByteStream::ThreadBytesMoved();
  const int status = vex::DecodePayload(g_key, 1, in, out);
  if (vex::ByteStream::ThreadBytesMoved() - before > 16 * (size + out.Size()) + 4096) std::abort();

  // A bound of a few kilobytes, taken from the payload's last byte.
  const std::size_t bound = size == 0 ? 0 : std::size_t{data[size - 1]} * 64;
  in.Seek(0, vex::ByteStream::Origin::kBegin);
  vex::ByteStream bounded;
  const int bounded_status = vex::DecodePayload(g_key, 1, in, bounded, bound);
  const bool fits = out.Size() <= bound + (status == vex::kTranscodeCheckValueMismatch ? 4 : 0);
  if (bounded_status == vex::kTranscodeTextTooLarge) {
    if (bounded.Size() != 0 || (status == 0 && fits)) std::abort();
  } else if (bounded_status != status || bounded.Size() != out.Size() || (status == 0 && !fits) ||
             (out.Size() > 0 && std::memcmp(bounded.Data(), out.Data(), out.Size()) != 0)) {
    std::abort();
  }

  if (status == 0 && out.Size() < 65536) {
    vex::ByteStream plain = out.Copy();
    vex::ByteStream encoded;
    if (vex::EncodePayload(*g_key, plain, encoded) != 0) std::abort();
    encoded.Seek(0, vex::ByteStream::Origin::kBegin);
    vex::ByteStream again;
    if (vex::DecodePayload(g_key, 1, encoded, again) != 0 || again.Size() != out.Size() ||
        (out.Size() > 0 && std::memcmp(again.Data(), out.Data(), out.Size()) != 0)) {
      std::abort();
    }
  }
  return 0;
}
