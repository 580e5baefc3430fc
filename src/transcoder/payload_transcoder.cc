/*
 * Turns plain bytes into the transport form and back. Encoding builds a session key, enciphers it
 * under the long-term key, then streams the input and its check value through the compressor into
 * a temporary stream and enciphers that into the output. Decoding parses the same fields in the
 * same order, so a change to either side must be mirrored in the other. The text functions wrap
 * both with UTF-16LE conversion and a key loaded from the registry. Callbacks carry the data
 * between streams, compressor and cipher, and the one state shared between calls is a flag that
 * limits logging.
 */
#include "transcoder/payload_transcoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "common/crypto_engine.h"
#include "common/log_hook.h"
#include "common/registry.h"
#include "common/secure_memory.h"
#include "transcoder/block_compressor.h"

namespace vex {
namespace {

constexpr const char* kDispatcherKey = "Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher";
// Buffers for the password need one byte more for the terminator, 63 in all.
constexpr int kMaxPassword = 62;
constexpr std::uint8_t kPayloadHeader = 0x19;  // compressed (0x10) | enciphered (0x09)
constexpr unsigned char kZeroIv[16] = {};

// Each entry is the register after eight single-bit steps, lowest bit first. For i = 128, seven
// plain shifts bring c to 1, and the eighth shifts out that bit and leaves 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// kCrcTables[k][b]: the register after byte b and k zero bytes, for eight bytes a step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  tables[0] = MakeCrcTable();
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      // Pushes the previous table's entry through one more zero byte, which is the ordinary
      // one-byte step with nothing mixed in.
      tables[k][b] = tables[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}
constexpr auto kCrcTables = MakeCrcTables();

// Wipes a fixed buffer when it goes out of scope.
template <std::size_t N>
struct WipedBuffer {
  unsigned char data[N] = {};
  // Runs on each way out of the scope, so the early error returns below need no wiping of their
  // own.
  ~WipedBuffer() { SecureZero(data, N); }
};

// The input stream from its position, then the check value (when there is one).
struct CheckedInput {
  ByteStream* input;
  unsigned char check_value[4];
  // Stays 0 for triple DES payloads, which carry no check value, and is 4 for AES.
  int check_value_length;
  // Kept between calls, because a small `max` may split the check value over several reads.
  int check_value_taken;
};

// Drains the input first and hands out the check value once a read yields nothing. One call never
// mixes the two, so a short count does not mean the end; 0 does.
int ReadCheckedInput(unsigned char* buffer, int max, void* context) {
  auto* reader = static_cast<CheckedInput*>(context);
  const int got = reader->input->Read(buffer, max);
  if (got > 0) return got;
  int n = 0;
  while (n < max && reader->check_value_taken < reader->check_value_length) {
    buffer[n++] = reader->check_value[reader->check_value_taken++];
  }
  return n;
}

bool WriteCompressedByte(unsigned char byte, void* context) {
  return static_cast<ByteStream*>(context)->WriteByte(byte) == 1;
}

// The return type leaves no room to signal the end, so reads past it give zero bytes. The
// decompressor must find its own end in the data.
unsigned char ReadByteFromStream(void* context) {
  unsigned char byte = 0;
  return static_cast<ByteStream*>(context)->Read(&byte, 1) == 1 ? byte : 0;
}

// The output of a decode, which may hold at most `limit` bytes; the stream cannot grow
// past it either, for as long as the decode runs.
class LimitedOutput {
 public:
  // `limit` is an absolute stream size, counting bytes that were there before the decode. The
  // maximum is never set below the current size.
  LimitedOutput(ByteStream& stream, std::size_t limit)
      : stream_(stream), limit_(limit), previous_max_(stream.MaxSize()) {
    stream_.SetMaxSize(std::max(limit, stream.Size()));
  }
  ~LimitedOutput() { stream_.SetMaxSize(previous_max_); }
  LimitedOutput(const LimitedOutput&) = delete;
  LimitedOutput& operator=(const LimitedOutput&) = delete;

  // The shape of both the block-write callback of the decompressor and the crypto
  // engine's write callback.
  static bool Write(const unsigned char* data, int length, void* context) {
    auto* out = static_cast<LimitedOutput*>(context);
    if (length < 0) return false;
    // The inner min keeps the unsigned subtraction from wrapping when the position is already past
    // the limit. With limit 100 and position 96, a block of 5 is refused whole, while a block of 4
    // fits exactly.
    if (static_cast<std::size_t>(length) > out->limit_ - std::min(out->limit_, out->stream_.Position())) {
      // Remembered apart from the false result, so the caller can tell an oversized text from
      // another write failure.
      out->exceeded_ = true;
      return false;
    }
    return length == 0 || out->stream_.Write(data, length) == length;
  }

  bool exceeded() const { return exceeded_; }

 private:
  ByteStream& stream_;
  std::size_t limit_;
  std::size_t previous_max_;
  bool exceeded_ = false;
};

// a + b, held at the largest size.
std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
  // Compares before adding, since the sum itself could wrap round to a small number and turn a
  // huge bound into a tiny one.
  return a > ByteStream::kUnlimited - b ? ByteStream::kUnlimited : a + b;
}

// Enciphers or deciphers with the key's cipher under a zero IV.
int Cipher(bool encode, int type, const unsigned char* key, CryptoReadCallback read, void* read_context,
           CryptoWriteCallback write, void* write_context) {
  // Any type other than AES-256 falls through to triple DES, so callers must have checked the
  // type. The IV is not part of the payload, so both directions have to use the same constant. A
  // result of 0 means success.
  if (type == KeyStruct::kAes256) {
    return encode ? CE::AES_CBC_Encode(key, 32, 16, kZeroIv, read, read_context, write, write_context)
                  : CE::AES_CBC_Decode(key, 32, 16, kZeroIv, read, read_context, write, write_context);
  }
  // Two-key triple DES: bytes 0-7 are the first and third DES key, 8-15 the second.
  return encode ? CE::TDES_CBC_Encode(key, key + 8, key, kZeroIv, read, read_context, write, write_context)
                : CE::TDES_CBC_Decode(key, key + 8, key, kZeroIv, read, read_context, write, write_context);
}

// True once the missing key has been logged; a later successful load resets it, so the next loss
// is logged again.
std::atomic<bool> g_reported_missing_key{false};

// Appends 16-bit units to a stream as UTF-16LE, a few thousand at a time. The staging
// buffer may hold plain text, so it is wiped.
void WriteUtf16Le(const char16_t* units, std::size_t count, ByteStream& out) {
  WipedBuffer<4096> staging;
  // 2048 units: a text of 5000 units goes out as 2048, 2048 and 904.
  constexpr std::size_t kUnitsPerChunk = sizeof(staging.data) / 2;
  for (std::size_t done = 0; done < count;) {
    const std::size_t chunk = std::min(count - done, kUnitsPerChunk);
    for (std::size_t i = 0; i < chunk; ++i) {
      // Splitting by value puts the low byte first whatever the byte order of the machine.
      staging.data[2 * i] = static_cast<unsigned char>(units[done + i] & 0xFF);
      staging.data[2 * i + 1] = static_cast<unsigned char>(units[done + i] >> 8);
    }
    out.Write(staging.data, static_cast<int>(2 * chunk));
    done += chunk;
  }
}

}  // namespace

// The texts are string literals, so the caller frees nothing, and an unlisted code still gives a
// printable string.
const char* TranscodeStatusText(int status) {
  switch (status) {
    case kTranscodeOk: return "success";
    case kTranscodeBadVariant: return "format variant not 0";
    case kTranscodeNotEnciphered: return "payload header does not say enciphered";
    case kTranscodeWriteFailed: return "writing the key-type code or plain bytes failed";
    case kTranscodeWriteVariantFailed: return "writing the variant byte failed";
    case kTranscodeWriteHeaderFailed: return "writing the zero byte or the payload header failed";
    case kTranscodeWriteKeyFailed: return "writing the identifier or the enciphered session key failed";
    case kTranscodeNoVariant: return "no variant byte";
    case kTranscodeNoHeader: return "no payload header";
    case kTranscodeBadIdentifier: return "key identifier or separator byte malformed";
    case kTranscodeShortSessionKey: return "enciphered session key too short";
    case kTranscodeNoKeyType: return "no key-type code";
    case kTranscodeEncipherFailed: return "enciphering failed";
    case kTranscodeDecipherFailed: return "deciphering failed";
    case kTranscodeUnknownIdentifier: return "no key has the identifier";
    case kTranscodeBadKeyType: return "unknown key-type code";
    case kTranscodeNoCipher: return "no usable key";
    case kTranscodeKeyTypeMismatch: return "key type differs from the key-type code";
    case kTranscodeCheckValueFailed: return "appending the check value failed";
    case kTranscodeCheckValueMismatch: return "check value missing or different";
    case kTranscodeTextTooLarge: return "plain text larger than the bound";
    case kTranscodeEmptyIdentifier: return "empty key identifier";
    case kTranscodeBadTdesSessionKey: return "triple DES session key malformed";
    case kTranscodeRandomFailed: return "the random source failed";
    default: return "unknown status";
  }
}

// ---- KeyStruct ----

KeyStruct::~KeyStruct() { SecureZero(material_, sizeof(material_)); }

// SetKey copies this many bytes into a 32-byte array, so an override must not return more than 32.
int KeyStruct::KeyLengthForType(int type) const {
  switch (type) {
    case 1: return 16;
    case 2: return 32;
    case 16: return 22;
    case 32: return 32;
    default: return 0;
  }
}

// `material` must hold at least as many bytes as the type's length. Wiping first means a shorter
// new key leaves no tail of the old one. An unknown type is stored with length 0, and null
// material leaves zero bytes.
void KeyStruct::SetKey(int type, const std::uint8_t* material) {
  SecureZero(material_, sizeof(material_));
  type_ = type;
  length_ = KeyLengthForType(type);
  if (material != nullptr && length_ > 0) std::memcpy(material_, material, static_cast<std::size_t>(length_));
}

void KeyStruct::SetIdentifier(const char* identifier) {
  std::memset(identifier_, 0, sizeof(identifier_));
  if (identifier == nullptr) return;
  // The array was just zeroed and the copy stops at 31 characters, so the identifier is terminated
  // even when it is cut.
  std::strncpy(identifier_, identifier, sizeof(identifier_) - 1);
}

// Type 0 matches neither cipher, so EncodePayload refuses a cleared key with kTranscodeNoCipher.
void KeyStruct::Clear() {
  SecureZero(material_, sizeof(material_));
  type_ = 0;
  length_ = 0;
  std::memset(identifier_, 0, sizeof(identifier_));
}

// Takes eight bytes a step and the rest one by one. For the nine bytes "123456789" the first eight
// go through the tables together and the last through the tail loop, giving 0x340BC6D9, the
// complement of the usual 0xCBF43926. An empty span gives 0xFFFFFFFF.
std::uint32_t PayloadCheckValue(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    // Assembling the word from single bytes makes it independent of the machine's byte order and
    // of alignment.
    const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
    // A byte's table number is the count of bytes that follow it in the step: seven for the first,
    // none for the last. The register overlaps only the first four bytes, so p[4] to p[7] are
    // looked up as they are.
    crc = kCrcTables[7][low & 0xFF] ^ kCrcTables[6][(low >> 8) & 0xFF] ^ kCrcTables[5][(low >> 16) & 0xFF] ^
          kCrcTables[4][low >> 24] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^
          kCrcTables[0][p[7]];
  }
  for (; left > 0; --left, ++p) crc = kCrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Clears the key before anything can fail, so a false result never leaves an earlier key in place.
bool LoadTranscoderKey(KeyStruct& key) {
  key.Clear();
  WipedBuffer<64> source;  // at most 62 password characters, or the 32-byte default
  int source_length = 0;
  Registry dispatcher(kDispatcherKey);
  if (dispatcher.Open(false)) {
    WipedBuffer<kMaxPassword + 1> password;
    if (dispatcher.ReadString("DorlePassword", std::span<char>(reinterpret_cast<char*>(password.data), kMaxPassword + 1))) {
      source_length = static_cast<int>(std::strlen(reinterpret_cast<char*>(password.data)));
      std::memcpy(source.data, password.data, static_cast<std::size_t>(source_length));
    }
    // Also reached when the password value exists but is empty, which therefore counts as not set.
    if (source_length == 0) {
      WipedBuffer<64> binary;
      std::size_t length = 0;
      // A binary value of any length but 32 is ignored, as if it were absent.
      if (dispatcher.ReadBinary("DefaultTranscoderKey", std::span<std::uint8_t>(binary.data, 64), length) &&
          length == 32) {
        std::memcpy(source.data, binary.data, 32);
        source_length = 32;
      }
    }
    dispatcher.Close();
  }
  if (source_length == 0) {
    // The exchange returns the old value in one atomic step, so of several threads failing
    // together just one writes the message.
    if (!g_reported_missing_key.exchange(true)) {
      CommonLog(kLogLevelError,
                u"LoadTranscoderKey - neither \"DorlePassword\" nor \"DefaultTranscoderKey\" is set under "
                u"HKLM\\%hs; payloads cannot be encoded or decoded.",
                kDispatcherKey);
    }
    return false;
  }
  g_reported_missing_key.store(false);
  // Identifier: "0+G+" and the source's length in base 36, lower-case digits.
  char identifier[16] = "0+G+";
  char digits[8];
  int n = 0;
  // Digits come out lowest first and the next loop reverses them. A source of 62 bytes gives 'q'
  // (26), then '1', and so the identifier "0+G+1q"; one of 32 bytes gives "0+G+w".
  for (int value = source_length; value > 0; value /= 36) digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
  for (int i = 0; i < n; ++i) identifier[4 + i] = digits[n - 1 - i];
  identifier[4 + n] = '\0';
  key.SetKey(KeyStruct::kAes256, source.data);  // the first 32 bytes; a shorter source is zero-filled
  key.SetIdentifier(identifier);
  return true;
}

// Writes, in order, a zero variant byte, the key-type code, the terminated identifier, the
// enciphered session key, a zero separator, the payload header and the enciphered data. Nothing is
// rolled back, so after a failure the output keeps the bytes written so far.
int EncodePayload(const KeyStruct& key, ByteStream& input, ByteStream& output) {
  if (output.WriteByte(0) != 1) return kTranscodeWriteVariantFailed;
  std::uint8_t type_code;
  if (key.type() == KeyStruct::kAes256) {
    type_code = 2;
  } else if (key.type() == KeyStruct::kTripleDes) {
    type_code = 0;
  } else {
    return kTranscodeNoCipher;
  }
  if (output.WriteByte(type_code) != 1) return kTranscodeWriteFailed;

  const int key_length = key.length();
  WipedBuffer<32> session;
  if (CE::GetRandomData(session.data, key_length) != 0) return kTranscodeRandomFailed;
  // Clears the top bit of each byte. DecodeInto tests for this, which gives the triple DES form,
  // having no check value, a way to notice a wrongly deciphered session key.
  if (key.type() == KeyStruct::kTripleDes) {
    for (int i = 0; i < key_length; ++i) session.data[i] &= 0x7F;
  }
  WipedBuffer<32> enciphered;
  BoundedBuffer session_in{session.data, key_length, 0};
  BoundedBuffer session_out{enciphered.data, 32, 0};
  // The session key is two whole cipher blocks, 2 x 16 bytes for AES or 2 x 8 for triple DES, so
  // its enciphered form must have the same length. DecodeInto reads exactly that many bytes.
  if (Cipher(true, key.type(), key.material(), BoundedReadCallback, &session_in, BoundedWriteCallback,
             &session_out) != 0 ||
      session_out.offset != key_length) {
    return kTranscodeEncipherFailed;
  }
  // Counts the terminator, by which the decoder finds the end of the identifier.
  const int id_length = static_cast<int>(std::strlen(key.identifier())) + 1;
  if (output.Write(key.identifier(), id_length) != id_length) return kTranscodeWriteKeyFailed;
  if (output.Write(enciphered.data, key_length) != key_length) return kTranscodeWriteKeyFailed;
  if (output.WriteByte(0) != 1) return kTranscodeWriteHeaderFailed;

  // The check value follows the input's bytes into the compressor. The input itself is
  // left as it is: appending to it and cutting it back would copy the whole document.
  const std::size_t start = input.Position();
  CheckedInput reader{&input, {}, 0, 0};
  if (type_code != 0) {
    const std::uint32_t crc = PayloadCheckValue({input.Data() + start, input.Size() - start});
    // Highest byte first, the order in which DecodeInto puts the value together again.
    reader.check_value[0] = static_cast<unsigned char>(crc >> 24);
    reader.check_value[1] = static_cast<unsigned char>(crc >> 16);
    reader.check_value[2] = static_cast<unsigned char>(crc >> 8);
    reader.check_value[3] = static_cast<unsigned char>(crc);
    reader.check_value_length = 4;
  }
  int status = kTranscodeOk;
  // From here on failures are stored in `status` instead of returned, so that the input's position
  // is restored and the check value wiped below.
  if (output.WriteByte(kPayloadHeader) != 1) {
    status = kTranscodeWriteHeaderFailed;
  } else {
    // Documents compress to a fifth of their size or less; room for a quarter is made
    // at once, and more only for data that does not compress that well.
    const std::size_t plain_size = input.Size() - start + 4;
    ByteStream compressed;
    compressed.Reserve(plain_size / 4 + 4096);
    CompressStream(ReadCheckedInput, &reader, WriteCompressedByte, &compressed);
    output.Reserve(output.Size() + compressed.Size() + 64);
    // A size that divides by 8, zero included, gets eight more zero bytes: 24 becomes 32, while 25
    // stays 25. They are enciphered with the rest, so leaving them out would change the payload.
    if (compressed.Size() % 8 == 0) {
      static constexpr unsigned char kPad[8] = {};
      compressed.Write(kPad, 8);
    }
    // Writing left the position at the end, and the cipher's read callback starts from the
    // position.
    compressed.Seek(0, ByteStream::Origin::kBegin);
    if (Cipher(true, key.type(), session.data, StreamReadCallback, &compressed, StreamWriteCallback, &output) != 0) {
      status = kTranscodeEncipherFailed;
    }
  }
  // The compressor has read the input to its end; this puts the position back where the caller had
  // it.
  input.Seek(static_cast<std::int64_t>(start), ByteStream::Origin::kBegin);
  SecureZero(reader.check_value, sizeof(reader.check_value));
  return status;
}

namespace {

// Returns from many places and may leave partial plain bytes in the output; DecodePayload cuts
// them off.
int DecodeInto(const KeyStruct* keys, int key_count, ByteStream& input, ByteStream& output, std::size_t out_start,
               std::size_t max_plain_bytes) {
  unsigned char variant;
  if (input.Read(&variant, 1) != 1) return kTranscodeNoVariant;
  if (variant != 0) return kTranscodeBadVariant;
  unsigned char type_code;
  if (input.Read(&type_code, 1) != 1) return kTranscodeNoKeyType;
  int type;
  if (type_code == 0) {
    type = KeyStruct::kTripleDes;
  } else if (type_code == 2) {
    type = KeyStruct::kAes256;
  } else {
    return kTranscodeBadKeyType;
  }
  char identifier[32];
  int id_length = 0;
  for (;;) {
    // Stops before index 32 would be written, so an identifier has at most 31 characters and its
    // terminator, as in KeyStruct.
    if (id_length == 32) return kTranscodeBadIdentifier;
    unsigned char c;
    if (input.Read(&c, 1) != 1) return kTranscodeBadIdentifier;
    identifier[id_length] = static_cast<char>(c);
    if (c == 0) break;
    ++id_length;
  }
  // A cleared key has an empty identifier too, and without this test an empty one in the payload
  // would match it.
  if (id_length == 0) return kTranscodeEmptyIdentifier;
  const KeyStruct* key = nullptr;
  // The first key with the identifier wins, even if a later duplicate has the fitting type.
  for (int i = 0; i < key_count && key == nullptr; ++i) {
    if (std::strcmp(keys[i].identifier(), identifier) == 0) key = &keys[i];
  }
  if (key == nullptr) return kTranscodeUnknownIdentifier;
  // Past this point the key is of one of the two supported types, whose 16 or 32 bytes fit the
  // buffers below.
  if (key->type() != type) return kTranscodeKeyTypeMismatch;

  const int key_length = key->length();
  WipedBuffer<32> enciphered;
  if (input.Read(enciphered.data, key_length) != key_length) return kTranscodeShortSessionKey;
  WipedBuffer<32> session;
  BoundedBuffer session_in{enciphered.data, key_length, 0};
  BoundedBuffer session_out{session.data, 32, 0};
  if (Cipher(false, type, key->material(), BoundedReadCallback, &session_in, BoundedWriteCallback, &session_out) !=
          0 ||
      session_out.offset != key_length) {
    return kTranscodeDecipherFailed;
  }
  if (type == KeyStruct::kTripleDes) {
    for (int i = 0; i < key_length; ++i) {
      // EncodePayload clears these bits, so a set one means that the session key was damaged or
      // deciphered under a different key.
      if (session.data[i] >= 0x80) return kTranscodeBadTdesSessionKey;
    }
  }
  unsigned char zero;
  if (input.Read(&zero, 1) != 1 || zero != 0) return kTranscodeBadIdentifier;
  unsigned char header;
  if (input.Read(&header, 1) != 1) return kTranscodeNoHeader;
  // For 0x19 the low half is 9, enciphered, and the high half is 1, compressed. Any other high
  // half is taken as not compressed.
  if ((header & 0x0F) != 0x09) return kTranscodeNotEnciphered;
  const bool compressed = (header >> 4) == 1;
  // Must be taken now, before deciphering moves the input's position.
  const std::size_t payload_bytes = input.Size() - input.Position();

  // The plain bytes, their check value and (not compressed) the padding cut off below.
  const std::size_t limit = SaturatingAdd(out_start, SaturatingAdd(max_plain_bytes, 4 + 8));
  if (compressed) {
    ByteStream plain;
    plain.Reserve(payload_bytes + 64);
    if (Cipher(false, type, session.data, StreamReadCallback, &input, StreamWriteCallback, &plain) != 0) {
      return kTranscodeDecipherFailed;
    }
    plain.Seek(0, ByteStream::Origin::kBegin);
    // Leaves out the 8 bytes allowed for padding, which this path does not cut. With an empty
    // output and a bound of 100, `limit` is 112 and this one 104: the text and its check value.
    LimitedOutput limited(output, limit - 8);
    // Guesses eight times the payload's size; the min keeps the multiplication from overflowing.
    output.Reserve(out_start + std::min(payload_bytes, ByteStream::kUnlimited / 8) * 8);
    // The decompressor's own status is not needed: the check value catches damage.
    DecompressStream(ReadByteFromStream, &plain, LimitedOutput::Write, &limited);
    if (limited.exceeded()) return kTranscodeTextTooLarge;
  } else {
    {
      // The inner scope ends before the padding is cut, so the stream has its old maximum back by
      // then.
      LimitedOutput limited(output, limit);
      if (Cipher(false, type, session.data, StreamReadCallback, &input, LimitedOutput::Write, &limited) != 0) {
        // A refused write also makes the cipher call fail, so the bound is asked about first.
        return limited.exceeded() ? kTranscodeTextTooLarge : kTranscodeDecipherFailed;
      }
    }
    // Ranges from 1 to 8 and is never 0: a payload of 24 bytes loses 8, one of 21 bytes loses 3.
    // If no more than that was written, nothing is left.
    const std::size_t cut = 8 - payload_bytes % 8;
    const std::size_t written = output.Size() - out_start;
    output.SetSize(out_start + (written > cut ? written - cut : 0));
    // The padding allowance could have held text bytes, so the bound is tested again without it.
    if (output.Size() > limit - 8) return kTranscodeTextTooLarge;
  }
  if (type_code != 0) {
    const std::size_t end = output.Size();
    // Fewer than four new bytes cannot hold a check value, and `end - 4` would reach into what the
    // output held before.
    if (end < out_start + 4) return kTranscodeCheckValueMismatch;
    const std::uint8_t* data = output.Data();
    const std::uint32_t stored = (std::uint32_t(data[end - 4]) << 24) | (std::uint32_t(data[end - 3]) << 16) |
                                 (std::uint32_t(data[end - 2]) << 8) | data[end - 1];
    if (PayloadCheckValue({data + out_start, end - 4 - out_start}) != stored) return kTranscodeCheckValueMismatch;
    // Reached only on a match; after a mismatch the last four bytes stay in the output.
    output.SetSize(end - 4);
  }
  return kTranscodeOk;
}

}  // namespace

// New bytes are measured from the output's size at entry, so its position should be at its end.
// After a check value mismatch the decoded bytes are kept, so callers must look at the status
// before using them; other failures cut the output back to its old size.
int DecodePayload(const KeyStruct* keys, int key_count, ByteStream& input, ByteStream& output,
                  std::size_t max_plain_bytes) {
  const std::size_t out_start = output.Size();
  const int status = DecodeInto(keys, key_count, input, output, out_start, max_plain_bytes);
  if (status != kTranscodeOk && status != kTranscodeCheckValueMismatch && output.Size() > out_start) {
    output.SetSize(out_start);
  }
  return status;
}

ByteStream EncodeText(std::u16string_view text, int* status) {
  ByteStream plain;
  plain.Reserve(text.size() * 2 + 8);
  WriteUtf16Le(text.data(), text.size(), plain);
  const unsigned char terminator[2] = {0, 0};
  plain.Write(terminator, 2);
  plain.Seek(0, ByteStream::Origin::kBegin);
  KeyStruct key;
  // The result needs no test: a failed load leaves the key empty, and EncodePayload then reports
  // kTranscodeNoCipher through `status`.
  LoadTranscoderKey(key);
  ByteStream encoded;
  const int result = EncodePayload(key, plain, encoded);
  if (status != nullptr) *status = result;
  return encoded;
}

std::u16string DecodeText(const char16_t* units, std::size_t count, int* status, std::size_t max_text_bytes) {
  ByteStream encoded;
  encoded.Reserve(count * 2 + 8);
  // The units are merely carriers of payload bytes, two in each, low byte first. A first unit of
  // 0x0200 becomes 00 02, the variant byte and the AES key-type code.
  WriteUtf16Le(units, count, encoded);
  encoded.Seek(0, ByteStream::Origin::kBegin);
  KeyStruct key;
  LoadTranscoderKey(key);
  ByteStream plain;
  // The text travels with its terminator.
  const int result = DecodePayload(&key, 1, encoded, plain, SaturatingAdd(max_text_bytes, 2));
  if (status != nullptr) *status = result;
  if (result != kTranscodeOk) return {};
  std::u16string text;
  // Whole units only; an odd last byte is dropped.
  const std::size_t n = plain.Size() / 2;
  text.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = static_cast<char16_t>(plain.Data()[2 * i] | (plain.Data()[2 * i + 1] << 8));
    // The text ends at the first zero unit, so the terminator is not returned, nor is anything
    // behind an embedded zero. Without a terminator all units are taken.
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace vex
