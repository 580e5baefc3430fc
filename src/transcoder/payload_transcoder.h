// Payload transcoding: the enciphered, compressed, checked form in which XML documents
// cross the RPC interface.
//
// EncodePayload appends a check value (the complement of CRC-32) to the plain bytes,
// compresses them with the block compressor and enciphers the result with AES-256 CBC
// under a fresh random session key; the session key travels along, enciphered under the
// long-term key, named by the key's identifier. DecodePayload reverses it. The format is
// shared with the suite's other services and is fixed to the byte.
//
// The long-term key comes from the registry on every call (LoadTranscoderKey), so a
// changed password takes effect at once. Every call owns its key, streams and work area;
// keys and plain text are wiped before their memory is freed. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_stream.h"

namespace vex {

// The bound on a payload's decoded text that DecodeText applies unless told otherwise.
inline constexpr std::size_t kDefaultMaxPayloadTextBytes = std::size_t{64} << 20;

// Status codes of EncodePayload and DecodePayload.
enum TranscodeStatus : int {
  kTranscodeOk = 0,
  kTranscodeBadVariant = 1,
  kTranscodeNotEnciphered = 100,
  kTranscodeWriteFailed = 400,
  kTranscodeWriteVariantFailed = 401,
  kTranscodeWriteHeaderFailed = 402,
  kTranscodeWriteKeyFailed = 404,
  kTranscodeNoVariant = 501,
  kTranscodeNoHeader = 502,
  kTranscodeBadIdentifier = 504,
  kTranscodeShortSessionKey = 505,
  kTranscodeNoKeyType = 514,
  kTranscodeEncipherFailed = 600,
  kTranscodeDecipherFailed = 601,
  kTranscodeUnknownIdentifier = 604,
  kTranscodeBadKeyType = 605,
  kTranscodeNoCipher = 606,
  kTranscodeKeyTypeMismatch = 607,
  kTranscodeCheckValueFailed = 608,
  kTranscodeCheckValueMismatch = 609,
  kTranscodeTextTooLarge = 610,  // the plain bytes would pass the caller's bound: a damaged payload
  kTranscodeEmptyIdentifier = 800,
  kTranscodeBadTdesSessionKey = 801,
  kTranscodeRandomFailed = 901,
};

// A short English meaning of a status code, for operators' tools.
const char* TranscodeStatusText(int status);

// A transcoder key: type 1 two-key triple DES, type 2 AES-256 (0 when empty).
class KeyStruct {
 public:
  static constexpr int kTripleDes = 1;
  static constexpr int kAes256 = 2;

  KeyStruct() = default;
  KeyStruct(const KeyStruct&) = delete;
  KeyStruct& operator=(const KeyStruct&) = delete;
  virtual ~KeyStruct();

  // 1 -> 16, 2 -> 32, 16 -> 22, 32 -> 32, any other -> 0.
  virtual int KeyLengthForType(int type) const;
  // Stores the type and copies as many bytes of `material` as the type's length.
  void SetKey(int type, const std::uint8_t* material);
  // Copies at most 31 characters; empty or null clears it.
  void SetIdentifier(const char* identifier);
  void Clear();

  int type() const { return type_; }
  int length() const { return length_; }
  const std::uint8_t* material() const { return material_; }
  const char* identifier() const { return identifier_; }

 private:
  int type_ = 0;
  int length_ = 0;
  std::uint8_t material_[32] = {};
  char identifier_[32] = {};
};

// Builds the long-term key: the "DorlePassword" of the Dispatcher key (at most 62
// characters; a password shorter than 32 characters fills the rest of the key material
// with zero bytes), else the 32-byte "DefaultTranscoderKey" binary value. With neither
// the key stays empty (and every encode and decode fails with 606). The identifier is
// "0+G+" and the key source's length in base 36.
bool LoadTranscoderKey(KeyStruct& key);

// Encodes `input` from its position to its end and writes the encoded form at the
// output's position; the input is as before afterwards.
int EncodePayload(const KeyStruct& key, ByteStream& input, ByteStream& output);
// Decodes `input` from its position with one of `keys` and writes the plain bytes at the
// output's position. Plain bytes beyond `max_plain_bytes` (the check value not counted)
// make the payload a damaged one: decoding stops at the first block past the bound with
// kTranscodeTextTooLarge, and the output never grows past the bound.
int DecodePayload(const KeyStruct* keys, int key_count, ByteStream& input, ByteStream& output,
                  std::size_t max_plain_bytes = ByteStream::kUnlimited);

// The text's UTF-16LE units and a zero terminator, encoded with the registry's key.
ByteStream EncodeText(std::u16string_view text, int* status = nullptr);
// Decodes `count` 16-bit units (as the RPC layer received them). A failed decode, a
// failed check value included, gives an empty text: an unverified text is never handed
// on as if it were the client's document. A text of more than `max_text_bytes` bytes
// (UTF-16, its terminator not counted) fails with kTranscodeTextTooLarge.
std::u16string DecodeText(const char16_t* units, std::size_t count, int* status = nullptr,
                          std::size_t max_text_bytes = kDefaultMaxPayloadTextBytes);

// The check value: CRC-32 (reflected IEEE polynomial, register started at all ones, not
// inverted at the end), i.e. the complement of the usual CRC-32.
std::uint32_t PayloadCheckValue(std::span<const std::uint8_t> bytes);

}  // namespace vex
