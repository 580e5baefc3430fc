#include "transcoder/payload_transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crypto_engine.h"
#include "common/secure_memory.h"
#include "test_support/log_capture.h"
#include "test_support/temp_registry.h"
#include "transcoder/block_compressor.h"

namespace {

using vex::ByteStream;
using vex::KeyStruct;

// A registry with the engine's folder and, when given, a password or a default key.
class Transcoder : public ::testing::Test {
 protected:
  void SetUp() override {
    Configure("", {});
    CE::Terminate();
    ASSERT_TRUE(CE::Initialize());
  }
  void TearDown() override { CE::Terminate(); }

  void Configure(const std::string& password, const std::vector<std::uint8_t>& default_key) {
    std::string hive =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
        "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n";
    if (!password.empty()) hive += "\"DorlePassword\"=\"" + password + "\"\r\n";
    if (!default_key.empty()) {
      hive += "\"DefaultTranscoderKey\"=hex:";
      char byte[4];
      for (std::size_t i = 0; i < default_key.size(); ++i) {
        std::snprintf(byte, sizeof(byte), i + 1 < default_key.size() ? "%02x," : "%02x", default_key[i]);
        hive += byte;
      }
      hive += "\r\n";
    }
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), hive);
  }

  static ByteStream StreamOf(const std::vector<std::uint8_t>& bytes) {
    ByteStream s;
    s.Write(bytes.data(), static_cast<int>(bytes.size()));
    s.Seek(0, ByteStream::Origin::kBegin);
    return s;
  }

  static std::vector<std::uint8_t> BytesOf(const ByteStream& s) { return {s.Data(), s.Data() + s.Size()}; }

  std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& plain, int* status = nullptr) {
    KeyStruct key;
    EXPECT_TRUE(vex::LoadTranscoderKey(key));
    ByteStream in = StreamOf(plain);
    ByteStream out;
    int result = vex::EncodePayload(key, in, out);
    if (status) *status = result;
    // The input is the same afterwards as before.
    EXPECT_EQ(BytesOf(in), plain);
    EXPECT_EQ(in.Position(), 0u);
    return BytesOf(out);
  }

  int Decode(const std::vector<std::uint8_t>& encoded, std::vector<std::uint8_t>* plain = nullptr) {
    KeyStruct key;
    vex::LoadTranscoderKey(key);
    ByteStream in = StreamOf(encoded);
    ByteStream out;
    int status = vex::DecodePayload(&key, 1, in, out);
    if (plain) *plain = BytesOf(out);
    return status;
  }

  test_support::TempRegistry registry_;
};

TEST(CheckValue, IsTheComplementOfCrc32) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(vex::PayloadCheckValue(abc), 0xCADBBE3Du);
  // Every length and alignment against the register shifted a bit at a time.
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + (i >> 3));
  for (std::size_t start : {0u, 1u, 5u}) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      std::uint32_t crc = 0xFFFFFFFFu;
      for (std::size_t i = start; i < start + length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
      }
      ASSERT_EQ(vex::PayloadCheckValue({bytes.data() + start, length}), crc) << start << "+" << length;
    }
  }
}

TEST_F(Transcoder, KeyIdentifierFollowsTheKeySource) {
  struct Case {
    std::string password;
    const char* identifier;
  } cases[] = {{std::string(10, 'p'), "0+G+a"},
               {std::string(31, 'p'), "0+G+v"},
               {std::string(36, 'p'), "0+G+10"},
               {std::string(62, 'p'), "0+G+1q"},
               {std::string(63, 'p'), "0+G+1q"}};  // cut to 62
  for (const auto& c : cases) {
    Configure(c.password, {});
    KeyStruct key;
    ASSERT_TRUE(vex::LoadTranscoderKey(key));
    EXPECT_STREQ(key.identifier(), c.identifier);
    EXPECT_EQ(key.type(), KeyStruct::kAes256);
    EXPECT_EQ(key.length(), 32);
    // The material is the password's bytes, zero-filled beyond them.
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(key.material()[i], i < static_cast<int>(c.password.size()) ? 'p' : 0);
    }
  }
  std::vector<std::uint8_t> default_key(32);
  for (int i = 0; i < 32; ++i) default_key[i] = static_cast<std::uint8_t>(i * 7);
  Configure("", default_key);
  KeyStruct key;
  ASSERT_TRUE(vex::LoadTranscoderKey(key));
  EXPECT_STREQ(key.identifier(), "0+G+w");
  EXPECT_EQ(std::memcmp(key.material(), default_key.data(), 32), 0);
}

TEST_F(Transcoder, NoKeyAtAllFailsEveryCallWithOneLogLine) {
  test_support::LogCapture log;
  Configure("", {});
  KeyStruct key;
  EXPECT_FALSE(vex::LoadTranscoderKey(key));
  ByteStream in = StreamOf({1, 2, 3});
  ByteStream out;
  EXPECT_EQ(vex::EncodePayload(key, in, out), vex::kTranscodeNoCipher);
  int status = 0;
  vex::EncodeText(u"x", &status);
  EXPECT_EQ(status, vex::kTranscodeNoCipher);
  EXPECT_TRUE(log.Contains(u"neither \"DorlePassword\" nor \"DefaultTranscoderKey\""));
}

TEST_F(Transcoder, EmptyTextHasTheDocumentedLayout) {
  Configure("secret-password", {});  // 15 characters: identifier 0+G+f
  ByteStream payload = vex::EncodeText(u"");
  const std::vector<std::uint8_t> bytes = BytesOf(payload);
  const std::size_t k = 5;
  ASSERT_EQ(bytes.size(), 37 + k + 16);  // ten compressed bytes fill one cipher block
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[2])), "0+G+f");
  EXPECT_EQ(bytes[35 + k], 0);
  EXPECT_EQ(bytes[36 + k], 0x19);

  // Decipher by hand: the session key under the long-term key, then the payload.
  KeyStruct key;
  ASSERT_TRUE(vex::LoadTranscoderKey(key));
  const unsigned char iv[16] = {};
  unsigned char session[32];
  vex::BoundedBuffer session_in{const_cast<unsigned char*>(&bytes[3 + k]), 32, 0};
  vex::BoundedBuffer session_out{session, 32, 0};
  ASSERT_EQ(CE::AES_CBC_Decode(key.material(), 32, 16, iv, vex::BoundedReadCallback, &session_in,
                               vex::BoundedWriteCallback, &session_out),
            0);
  unsigned char plain[16];
  vex::BoundedBuffer payload_in{const_cast<unsigned char*>(&bytes[37 + k]), 16, 0};
  vex::BoundedBuffer payload_out{plain, 16, 0};
  ASSERT_EQ(CE::AES_CBC_Decode(session, 32, 16, iv, vex::BoundedReadCallback, &payload_in,
                               vex::BoundedWriteCallback, &payload_out),
            0);
  // Stored block of six bytes: the terminator and the check value of the two zero bytes.
  const std::uint32_t crc = vex::PayloadCheckValue(std::vector<std::uint8_t>{0, 0});
  const unsigned char expected[10] = {0xC0, 0x00, 0x06, 0, 0, static_cast<unsigned char>(crc >> 24),
                                      static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 8),
                                      static_cast<unsigned char>(crc), 0x10};
  EXPECT_EQ(std::memcmp(plain, expected, 10), 0);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(plain[i], 0);  // the engine's zero padding
}

TEST_F(Transcoder, RoundTripsOfManySizes) {
  Configure("round-trip-password", {});
  std::mt19937 random(7);
  std::vector<std::size_t> sizes = {0, 1, 2, 5, 15, 16, 17, 4095, 4096, 4097, 10000, 70000};
  for (std::size_t size : sizes) {
    for (int text = 0; text < 2; ++text) {
      std::vector<std::uint8_t> plain(size);
      for (auto& b : plain) b = static_cast<std::uint8_t>(text ? "<folder name=\"x\"/>\n"[random() % 19] : random());
      int status = -1;
      auto encoded = Encode(plain, &status);
      ASSERT_EQ(status, 0);
      std::vector<std::uint8_t> back;
      ASSERT_EQ(Decode(encoded, &back), 0) << size;
      EXPECT_EQ(back, plain) << size;
    }
  }
  const std::u16string document =
      u"<?xml version=\"1.0\"?><mailstoreFolderTree><folder><name><![CDATA[Posteingang \u00FC\u20AC "
      u"\U0001F600]]></name></folder></mailstoreFolderTree>";
  ByteStream payload = vex::EncodeText(document);
  std::vector<char16_t> units(payload.Size() / 2);
  std::memcpy(units.data(), payload.Data(), units.size() * 2);
  int status = -1;
  EXPECT_EQ(vex::DecodeText(units.data(), units.size(), &status), document);
  EXPECT_EQ(status, 0);
}

TEST_F(Transcoder, OddLengthPayloadDecodesWithAndWithoutAPadByte) {
  Configure(std::string(40, 'k'), {});  // identifier 0+G+14: an odd total length
  const std::vector<std::uint8_t> plain = {'h', 0, 'i', 0, 0, 0};
  auto encoded = Encode(plain);
  ASSERT_EQ(encoded.size() % 2, 1u);
  std::vector<std::uint8_t> back;
  EXPECT_EQ(Decode(encoded, &back), 0);
  EXPECT_EQ(back, plain);
  encoded.push_back(0);
  EXPECT_EQ(Decode(encoded, &back), 0);
  EXPECT_EQ(back, plain);
}

TEST_F(Transcoder, DecodeStatuses) {
  Configure(std::string(10, 'a'), {});
  const std::vector<std::uint8_t> plain = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const auto good = Encode(plain);
  const std::size_t k = 5;  // "0+G+a"
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto copy = good;
    copy[at] = value;
    return copy;
  };
  std::vector<std::uint8_t> out;
  EXPECT_EQ(Decode(with(0, 1)), vex::kTranscodeBadVariant);
  EXPECT_EQ(Decode(with(1, 0)), vex::kTranscodeKeyTypeMismatch);  // names triple DES
  EXPECT_EQ(Decode(with(1, 7)), vex::kTranscodeBadKeyType);
  EXPECT_EQ(Decode(with(2, 0)), vex::kTranscodeEmptyIdentifier);
  EXPECT_EQ(Decode(with(4, 'X')), vex::kTranscodeUnknownIdentifier);
  EXPECT_EQ(Decode(with(35 + k, 1)), vex::kTranscodeBadIdentifier);
  EXPECT_EQ(Decode(with(36 + k, 0x10)), vex::kTranscodeNotEnciphered);
  EXPECT_EQ(Decode({}), vex::kTranscodeNoVariant);
  EXPECT_EQ(Decode({0}), vex::kTranscodeNoKeyType);
  EXPECT_EQ(Decode(std::vector<std::uint8_t>(good.begin(), good.begin() + 20)), vex::kTranscodeShortSessionKey);
  EXPECT_EQ(Decode(std::vector<std::uint8_t>(good.begin(), good.begin() + 36 + k)), vex::kTranscodeNoHeader);
  std::vector<std::uint8_t> unterminated = {0, 2};
  unterminated.insert(unterminated.end(), 40, 'z');
  EXPECT_EQ(Decode(unterminated), vex::kTranscodeBadIdentifier);

  // A changed byte of the compressed data is caught by the check value (or the cipher).
  // (A change in the last cipher block may only touch the padding after the end byte.)
  const int status = Decode(with(37 + k, good[37 + k] ^ 0x01), &out);
  EXPECT_TRUE(status == vex::kTranscodeCheckValueMismatch || status == vex::kTranscodeDecipherFailed) << status;

  // Another password of another length: another identifier.
  Configure(std::string(11, 'a'), {});
  EXPECT_EQ(Decode(good), vex::kTranscodeUnknownIdentifier);
  // Another password of the same length: the check value fails.
  Configure(std::string(10, 'b'), {});
  const int wrong = Decode(good, &out);
  EXPECT_TRUE(wrong == vex::kTranscodeCheckValueMismatch || wrong == vex::kTranscodeDecipherFailed) << wrong;
}

TEST_F(Transcoder, DecodeTextHandsOnNothingAfterAFailure) {
  Configure(std::string(10, 'a'), {});
  ByteStream payload = vex::EncodeText(u"<mailstoreFolderTree/>");
  std::vector<char16_t> units(payload.Size() / 2 + payload.Size() % 2, 0);
  std::memcpy(units.data(), payload.Data(), payload.Size());
  units[21] ^= 0x0001;  // byte 42: the first byte of the enciphered payload
  int status = 0;
  EXPECT_EQ(vex::DecodeText(units.data(), units.size(), &status), u"");
  EXPECT_NE(status, 0);
}

// A text as the RPC layer receives its payload: 16-bit units, an odd byte padded.
std::vector<char16_t> PayloadUnits(std::u16string_view text) {
  ByteStream payload = vex::EncodeText(text);
  std::vector<char16_t> units((payload.Size() + 1) / 2, 0);
  std::memcpy(units.data(), payload.Data(), payload.Size());
  return units;
}

std::size_t g_largest_freed = 0;
void RecordLargest(const void*, std::size_t size) { g_largest_freed = std::max(g_largest_freed, size); }

TEST_F(Transcoder, TextBeyondTheBoundIsADamagedPayload) {
  Configure("bound-password", {});
  // At the bound, one byte beyond it, and far beyond it (48 MB of text in a payload of
  // about 4 MB, stopped after the first block past the bound).
  struct Case {
    std::size_t units;
    std::size_t bound;
    int status;
  } cases[] = {{5000, 10000, vex::kTranscodeOk},
               {5000, 9999, vex::kTranscodeTextTooLarge},
               {0, 0, vex::kTranscodeOk},
               {24u << 20, 1u << 20, vex::kTranscodeTextTooLarge}};
  for (const auto& c : cases) {
    const std::u16string text(c.units, u'q');
    const std::vector<char16_t> units = PayloadUnits(text);
    g_largest_freed = 0;
    vex::testing::SetSecureFreeHook(RecordLargest);
    int status = -1;
    const std::u16string decoded = vex::DecodeText(units.data(), units.size(), &status, c.bound);
    vex::testing::SetSecureFreeHook(nullptr);
    EXPECT_EQ(status, c.status) << c.units << " / " << c.bound;
    EXPECT_EQ(decoded, c.status == vex::kTranscodeOk ? text : u"");
    // No buffer grew past the bound (with its terminator and check value) or the payload.
    EXPECT_LE(g_largest_freed, std::max(c.bound + 6, units.size() * 2 + 1024)) << c.units << " / " << c.bound;
  }

  // A payload that says it is not compressed: the bytes after its header count as they are.
  const std::vector<std::uint8_t> plain(3000, 'z');
  std::vector<std::uint8_t> encoded = Encode(plain);
  const std::size_t header = 36 + std::strlen("0+G+e");
  ASSERT_EQ(encoded[header], 0x19);
  encoded[header] = 0x09;
  KeyStruct key;
  ASSERT_TRUE(vex::LoadTranscoderKey(key));
  for (std::size_t bound : {std::size_t{0}, std::size_t{8}}) {
    ByteStream in = StreamOf(encoded);
    ByteStream out;
    EXPECT_EQ(vex::DecodePayload(&key, 1, in, out, bound), vex::kTranscodeTextTooLarge) << bound;
    EXPECT_EQ(out.Size(), 0u);
  }
  ByteStream in = StreamOf(encoded);
  ByteStream out;
  EXPECT_EQ(vex::DecodePayload(&key, 1, in, out, 4096), vex::kTranscodeCheckValueMismatch);
}

// Decoding costs work in proportion to the payload and the text it gives: the bytes the
// streams copy and wipe are counted, for documents, repetitive text and random units of
// many sizes, with payloads of up to 4 MB.
TEST_F(Transcoder, DecodingWorkIsLinearInPayloadAndText) {
  Configure("linear-password", {});
  std::mt19937 random(11);
  const char16_t* const kWords[] = {u"<mailstoreFolder>", u"<folderName>Inbox ", u"</folderName>",
                                    u"<folderKey>00A1B2C3D4E5F6</folderKey>", u"</mailstoreFolder>\n"};
  for (int kind = 0; kind < 3; ++kind) {
    // Random units come out stored, so their payload is as large as the text.
    for (std::size_t units = 512; units <= (kind == 0 ? (2u << 20) : (8u << 20)); units *= 4) {
      std::u16string text;
      text.reserve(units);
      while (text.size() < units) {
        switch (kind) {
          case 0: text.push_back(static_cast<char16_t>(1 + random() % 0xD7FF)); break;
          case 1: text += kWords[random() % 5]; break;
          default: text.push_back(u'a'); break;
        }
      }
      text.resize(units);
      const std::vector<char16_t> payload = PayloadUnits(text);
      const std::uint64_t before = ByteStream::ThreadBytesMoved();
      int status = -1;
      const std::u16string decoded = vex::DecodeText(payload.data(), payload.size(), &status);
      const std::uint64_t work = ByteStream::ThreadBytesMoved() - before;
      ASSERT_EQ(status, 0) << kind << " " << units;
      ASSERT_TRUE(decoded == text) << kind << " " << units;
      const std::uint64_t sizes = payload.size() * 2 + text.size() * 2;
      EXPECT_LE(work, 12 * sizes) << kind << " " << units << ": payload " << payload.size() * 2;
      if (kind == 0) {
        EXPECT_GE(payload.size() * 2, text.size() * 2) << "random units do not compress";
      }
    }
  }
}

TEST_F(Transcoder, EngineNotLoadedFailsTheEncode) {
  Configure(std::string(10, 'a'), {});
  CE::Terminate();
  int status = 0;
  vex::EncodeText(u"x", &status);
  EXPECT_EQ(status, vex::kTranscodeRandomFailed);
}

}  // namespace
