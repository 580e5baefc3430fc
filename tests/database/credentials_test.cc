// The stored database credentials: written by quillet-dbauth, read back by DbConfig
// through the crypto engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto_engine.h"
#include "common/registry.h"
#include "database/db_config.h"
#include "database/reg_encryption.h"
#include "db_test_support.h"
#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

using database::DbConfig;

// The tool runs as a separate process on the same registry folder, so what it stores can be read
// here. The crypto engine is stopped before and after each test, so none inherits an engine
// started with another test's registry.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::TempRegistry::WriteFile(
        registry_.machine_hive(),
        dbtest::MachineHive(dbtest::Text("DBMS", "PostgreSQL") + dbtest::Text("DatabaseServerMachineName", "pg")));
    CE::Terminate();
  }
  void TearDown() override { CE::Terminate(); }
  test_support::ToolRun DbAuth(std::vector<std::string> args, const std::string& input) {
    return test_support::RunTool(QUILLET_DBAUTH_PATH, std::move(args), input, registry_.folder());
  }

  test_support::TempRegistry registry_;
};

TEST_F(Credentials, WrittenByTheToolAndDecodedByTheService) {
  // The semicolon and the last blank show that the value is neither split nor trimmed. The two
  // UTF-8 bytes of the umlaut must come back as one character.
  const std::string password = "P\xC3\xA4ss;word with blanks ";  // UTF-8 "Päss;word with blanks "
  auto run = DbAuth({"--login", "svc_quillet"}, password + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // A piece of the password is enough to show that the tool does not echo it.
  EXPECT_EQ(run.err.find("word with"), std::string::npos);

  // The installation's cipher settings were made on first use and stay as they are.
  const std::string machine = test_support::TempRegistry::ReadFile(registry_.machine_hive());
  EXPECT_NE(machine.find("\"AuthKeyPad\"=dword:"), std::string::npos);
  EXPECT_NE(machine.find("\"AuthIV\"=hex:"), std::string::npos);
  // This run uses the other option form and a CR LF line end. Its password is the one decoded
  // below, so a CR left in would show at the end of the string. New cipher values would make
  // credentials stored earlier unreadable, so the hive must not change.
  ASSERT_EQ(DbAuth({"--login=svc_quillet"}, password + "\r\n").status, 0);
  EXPECT_EQ(test_support::TempRegistry::ReadFile(registry_.machine_hive()), machine);

  dbtest::LogFile log;
  ASSERT_TRUE(log.started());
  DbConfig config;
  // No port was configured, so 5432 is filled in for PostgreSQL.
  const std::u16string expected = u"Provider=PostgreSQL;Server=pg,5432;Database=KelvMgmt;uid=svc_quillet;pwd=P\u00E4ss;word with blanks ";
  EXPECT_EQ(config.getConnectionString().view(), expected);
  EXPECT_FALSE(log.Contains("SQL Auth"));
}

TEST_F(Credentials, ThePasswordNeverComesFromTheCommandLine) {
  // The extra option is refused with the usage text instead of being ignored.
  auto run = DbAuth({"--login", "a", "--password", "secret"}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("usage:"), std::string::npos);
  run = DbAuth({"--login", "a"}, "");  // no password on standard input
  EXPECT_EQ(run.status, 1);
}

TEST_F(Credentials, MissingOversizedAndEmptyValues) {
  // Stores a good pair first, so that each step below spoils just one value.
  ASSERT_EQ(DbAuth({"--login", "svc"}, "pw\n").status, 0);
  {
    vex::Registry auth(database::kAuthKeyPath, true);
    ASSERT_TRUE(auth.Open(true));
    // A value of 257 bytes is treated as not found; it is not cut to fit and decoded.
    std::vector<std::uint8_t> oversized(257, 0x41);
    ASSERT_TRUE(auth.WriteBinary("Password", oversized));
  }
  dbtest::LogFile log;
  ASSERT_TRUE(log.started());
  {
    DbConfig config;
    // The login is still read; the password is not found and stays empty.
    EXPECT_EQ(config.getConnectionString().view(), u"Provider=PostgreSQL;Server=pg,5432;Database=KelvMgmt;uid=svc;pwd=");
    EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} SQL Auth Password not found"));
  }
  {
    vex::Registry auth(database::kAuthKeyPath, true);
    ASSERT_TRUE(auth.Open(true));
    // The oversized password is still stored, but without a login it does not matter: the string
    // falls back to the integrated login.
    ASSERT_TRUE(auth.WriteBinary("Login", std::vector<std::uint8_t>{}));
  }
  {
    DbConfig config;
    EXPECT_EQ(config.getConnectionString().view(), u"Provider=PostgreSQL;Server=pg,5432;Database=KelvMgmt;Trusted_Connection=Yes");
    EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} SQL Auth Login no bytes read"));
  }
}

TEST_F(Credentials, NoAuthKeyMeansIntegratedLogin) {
  // The tool has not run in this test, so there is no stored login or password to find.
  dbtest::LogFile log;
  ASSERT_TRUE(log.started());
  DbConfig config;
  EXPECT_EQ(config.getConnectionString().view(), u"Provider=PostgreSQL;Server=pg,5432;Database=KelvMgmt;Trusted_Connection=Yes");
  EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} No Encoded SQL Auth keys found"));
  EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} No SQL Auth keys found"));
}

// Without the crypto engine no credential decodes: each says why, and the service logs in
// as its account.
TEST_F(Credentials, AnEngineThatCannotStartIsNamed) {
  // The library path names a folder that does not exist, so the engine cannot start. The pad and
  // IV are given, so the failure comes from the engine and not from missing cipher settings.
  test_support::TempRegistry::WriteFile(
      registry_.machine_hive(),
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
      "\"CryptoLibraryPath\"=\"" +
          registry_.folder() +
          "/no-engine-here\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Database]\r\n" +
          dbtest::Text("DBMS", "PostgreSQL") + dbtest::Text("DatabaseServerMachineName", "pg") +
          dbtest::Dword("AuthKeyPad", 0x5A) +
          "\"AuthIV\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\r\n");
  {
    vex::Registry auth(database::kAuthKeyPath, true);
    // Create is needed here, because the tool has not run and the key does not exist yet.
    ASSERT_TRUE(auth.Create());
    // 16 bytes are one whole AES block, so the length gives no reason to refuse the value.
    const std::vector<std::uint8_t> block(16, 0x41);
    ASSERT_TRUE(auth.WriteBinary("Login", block));
    ASSERT_TRUE(auth.WriteBinary("Password", block));
  }
  dbtest::LogFile log;
  ASSERT_TRUE(log.started());
  DbConfig config;
  EXPECT_EQ(config.getConnectionString().view(),
            u"Provider=PostgreSQL;Server=pg,5432;Database=KelvMgmt;Trusted_Connection=Yes");
  EXPECT_TRUE(log.Contains("{CRegEncryption::DecodeFromAES256} CE failed to initialize"));
  // Result 1 stands for the engine failure. The password is still tried after the login has
  // failed, so both lines appear.
  EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} Unexpected 1 when decoding login"));
  EXPECT_TRUE(log.Contains("{DbConfig::setConfigValues} Unexpected 1 when decoding password"));
}

TEST_F(Credentials, CipherRoundTripUsesTheHostKeyAndTheInstallationIv) {
  database::AuthCipherSettings settings;
  ASSERT_TRUE(database::LoadAuthCipherSettings(settings));
  // Both objects share the settings and differ only in the host name, so any difference in the
  // result comes from the key made with that name.
  database::CDBRegEncryption here(settings, "alpha.example");
  database::CDBRegEncryption elsewhere(settings, "beta.example");
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(here.Encode("secret", bytes), 0);
  // The 6 bytes of "secret" are padded to one AES block of 16.
  EXPECT_EQ(bytes.size(), 16u);
  vex::SecretText text;
  ASSERT_EQ(here.Decode(bytes.data(), bytes.size(), text), 0);
  EXPECT_EQ(text.view(), "secret");
  // Decoding with another host's key still returns 0 here and gives different text, so a result of
  // 0 does not prove that the key was right.
  ASSERT_EQ(elsewhere.Decode(bytes.data(), bytes.size(), text), 0);
  EXPECT_NE(text.view(), "secret");
  // Empty input has its own result, 2, apart from the 1 of an engine that cannot start.
  EXPECT_EQ(here.Decode(nullptr, 0, text), 2);
}

}  // namespace
