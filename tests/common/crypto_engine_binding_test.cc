#include "common/crypto_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/registry.h"
#include "test_support/log_capture.h"
#include "test_support/temp_registry.h"

namespace {

// Writes the hive file directly. QUILLET_REGISTRY_DIR must be set, so the tests create their
// TempRegistry first, and the folder is inserted without escaping, so it must hold no backslash or
// quote.
void PointRegistryAt(const std::string& folder) {
  test_support::TempRegistry::WriteFile(
      std::string(std::getenv("QUILLET_REGISTRY_DIR")) + "/HKEY_LOCAL_MACHINE.reg",
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
      "\"CryptoLibraryPath\"=\"" + folder + "\"\r\n");
}

class CryptoEngineBinding : public ::testing::Test {
 protected:
  void SetUp() override { CE::Terminate(); }
  void TearDown() override { CE::Terminate(); }
};

TEST_F(CryptoEngineBinding, CallsBeforeInitializeAreRefused) {
  test_support::LogCapture log;
  unsigned char buffer[4];
  EXPECT_FALSE(CE::IsInitialized());
  EXPECT_EQ(CE::GetRandomData(buffer, 4), CE::kNotAvailable);
  EXPECT_TRUE(log.Contains(u"CE.dll is not initialized. Please call CE::Initialize."));
  EXPECT_EQ(CE::CheckStatus(), 1);
}

TEST_F(CryptoEngineBinding, LoadsTheEngineFromTheConfiguredFolder) {
  test_support::TempRegistry registry;
  PointRegistryAt(std::string(QUILLET_BUILD_DIR) + "/lib");
  ASSERT_TRUE(CE::Initialize());
  EXPECT_TRUE(CE::Initialize());  // already loaded
  EXPECT_EQ(CE::LoadedPath(), std::string(QUILLET_BUILD_DIR) + "/lib/libCE.so");
  EXPECT_EQ(CE::CheckStatus(), 0);
  unsigned char digest[32];
  ASSERT_EQ(CE::SHA256_DigestMessage(reinterpret_cast<const unsigned char*>("abc"), 3, digest), 0);
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
  CE::Terminate();
  EXPECT_FALSE(CE::IsInitialized());
}

TEST_F(CryptoEngineBinding, FailedSelfTestShowsInTheCheck) {
  test_support::TempRegistry registry;
  PointRegistryAt(std::string(QUILLET_BUILD_DIR) + "/lib");
  // Set before Initialize, because the engine tests itself while it is being loaded.
  setenv("QUILLET_CE_FAIL_SELFTEST", "tdes", 1);
  ASSERT_TRUE(CE::Initialize());
  EXPECT_EQ(CE::CheckStatus(), 8);
  unsetenv("QUILLET_CE_FAIL_SELFTEST");
}

TEST_F(CryptoEngineBinding, StatusBitsAndMissingExports) {
  test_support::TempRegistry registry;
  // This folder ends in a slash and the one for the real engine does not; both forms must work.
  PointRegistryAt(std::string(QUILLET_BUILD_DIR) + "/tests/fake_ce/");
  ASSERT_TRUE(CE::Initialize());
  struct Case {
    const char* status;
    // The two lowest bits count as one value: 1 gives flag 4, 2 gives flag 2, and 3 gives none.
    // Either of 0x04 and 0x08 gives 8, and 0x40 gives 0x10, so 0x4E becomes 0x10 + 8 + 2 = 0x1A.
    int flags;
  } cases[] = {{"0", 0}, {"2", 2}, {"1", 4}, {"3", 0}, {"0x04", 8}, {"0x08", 8}, {"0x40", 0x10}, {"0x4E", 0x1A}};
  for (const auto& c : cases) {
    setenv("QUILLET_FAKE_CE_STATUS", c.status, 1);
    EXPECT_EQ(CE::CheckStatus(), c.flags) << c.status;
  }
  test_support::LogCapture log;
  unsigned char key[32] = {};
  // The null callbacks are never used: the export is missing, and the wrapper answers with the
  // same code as for an engine that is not loaded.
  EXPECT_EQ(CE::AES_CBC_Encode(key, 32, 16, key, nullptr, nullptr, nullptr, nullptr), CE::kNotAvailable);
  EXPECT_TRUE(log.Contains(u"Function AES_CBC_Encode not found in CE.dll."));
}

TEST_F(CryptoEngineBinding, MissingLibraryFailsToInitialize) {
  test_support::TempRegistry registry;
  PointRegistryAt("/nonexistent/folder");
  EXPECT_FALSE(CE::Initialize());
  EXPECT_FALSE(CE::IsInitialized());
}

}  // namespace
