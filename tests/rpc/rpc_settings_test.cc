// The transport settings read from the service key: defaults, every value honoured, and
// bad values answered with their default and one warning.
#include "rpc/rpc_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/temp_registry.h"

namespace rpc_test {
namespace {

using test_support::TempRegistry;
using vex::rpc::RuntimeSettings;

// Puts a machine hive into a temporary registry, reads the settings through the real reader and
// compares the whole result with an expected struct, so a value that strays into another field is
// noticed too. WriteServiceKey wraps value lines in the service key and passes them to WriteHive,
// which swaps the file; Read then returns the settings and leaves its warnings in warnings_. The
// hive must be written before the read it is meant for. A write replaces the hive completely, so
// values of an earlier step do not carry over.
class RpcSettingsTest : public ::testing::Test {
 protected:
  // A new machine hive file (a new file each time, so that no reader takes it for the
  // one it has already read).
  void WriteHive(const std::string& bytes) {
    TempRegistry::WriteFile(registry_.machine_hive() + ".new", bytes);
    std::filesystem::rename(registry_.machine_hive() + ".new", registry_.machine_hive());
  }
  // A machine hive whose service key holds `values` (lines of a .reg file).
  void WriteServiceKey(const std::string& values) {
    WriteHive("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore]\r\n" +
              values);
  }
  RuntimeSettings Read() {
    // Emptied first, so the list holds the warnings of the latest read only.
    warnings_.clear();
    return vex::rpc::ReadRpcSettings(&warnings_);
  }

  TempRegistry registry_;
  std::vector<std::string> warnings_;
};

TEST_F(RpcSettingsTest, ThePackagedRegistryAndAMissingKeyGiveTheDefaults) {
  // No service key has been written yet: its absence is normal and brings no warning.
  EXPECT_EQ(Read(), RuntimeSettings{});
  EXPECT_TRUE(warnings_.empty());

  WriteHive(TempRegistry::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/packaging/registry/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_EQ(Read(), RuntimeSettings{});
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

TEST_F(RpcSettingsTest, TheBoundOnAPayloadsText) {
  // One list serves all reads of this test: it must still be empty after the good values, and the
  // single bad one then makes its size 1.
  std::vector<std::string> warnings;
  // 64 << 20 is 67108864, the number that the warning below names as the default.
  EXPECT_EQ(vex::rpc::ReadOperationSettings(&warnings).max_payload_text_bytes, 64u << 20);
  WriteHive(TempRegistry::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/packaging/registry/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_EQ(vex::rpc::ReadOperationSettings(&warnings), vex::rpc::OperationSettings{});
  WriteServiceKey("\"MaxPayloadTextBytes\"=dword:00100000\r\n");
  EXPECT_EQ(vex::rpc::ReadOperationSettings(&warnings).max_payload_text_bytes, 1u << 20);
  EXPECT_TRUE(warnings.empty()) << warnings.front();

  // Hexadecimal 10 is 16, below the minimum of 4096. The value is not raised to the minimum; the
  // default takes its place.
  WriteServiceKey("\"MaxPayloadTextBytes\"=dword:00000010\r\n");
  EXPECT_EQ(vex::rpc::ReadOperationSettings(&warnings), vex::rpc::OperationSettings{});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"MaxPayloadTextBytes\" = 16 is out of range (4096 to 4294967295); using 67108864"),
            std::string::npos)
      << warnings[0];
}

TEST_F(RpcSettingsTest, EveryValueIsHonoured) {
  // The dword values are hexadecimal: 1388 is 5000 and 598 is 1432. The user list mixes a comma
  // with a space and a semicolon, and both separators must split it.
  WriteServiceKey(
      "\"RpcPipeFolder\"=\"/srv/quillet/sockets/\"\r\n"
      "\"RpcPipeGroup\"=\"0\"\r\n"
      "\"RpcAllowedUsers\"=\"0, 4711;4712\"\r\n"
      "\"RpcAllowedGroups\"=\"0\"\r\n"
      "\"RpcTcpPort\"=dword:00001388\r\n"
      "\"RpcTcpAddress\"=\"::1\"\r\n"
      "\"RpcTcpAllowedClients\"=\"10.1.2.3,::1\"\r\n"
      "\"RpcMaxFragment\"=dword:00000598\r\n"
      "\"RpcMaxRequestBytes\"=dword:00100000\r\n"
      "\"RpcMaxOutBufferBytes\"=dword:00200000\r\n"
      "\"RpcMaxConnections\"=dword:00000010\r\n"
      "\"RpcWorkerIdleSeconds\"=dword:00000005\r\n"
      "\"RpcWorkerLingerMilliseconds\"=dword:00000000\r\n"
      "\"RpcMaxBufferedBytes\"=dword:00800000\r\n");
  RuntimeSettings expected;
  // The slash at the end of the configured folder is dropped.
  expected.rpc_pipe_folder = "/srv/quillet/sockets";
  expected.rpc_pipe_group = "0";
  expected.rpc_allowed_users = {"0", "4711", "4712"};
  expected.rpc_allowed_groups = {"0"};
  expected.rpc_tcp_port = 5000;
  expected.rpc_tcp_address = "::1";
  expected.rpc_tcp_allowed_clients = {"10.1.2.3", "::1"};
  // The smallest fragment size allowed, so this also shows that the lower limit itself is
  // accepted.
  expected.rpc_max_fragment = 1432;
  expected.rpc_max_request_bytes = 1u << 20;
  expected.rpc_max_out_buffer_bytes = 2u << 20;
  expected.rpc_max_connections = 16;
  expected.rpc_worker_idle_seconds = 5;
  // Zero is a valid linger time, while zero idle seconds are refused in the next test.
  expected.rpc_worker_linger_ms = 0;
  expected.rpc_max_buffered_bytes = 8u << 20;
  EXPECT_EQ(Read(), expected);
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

TEST_F(RpcSettingsTest, BadValuesKeepTheirDefaultsWithAWarning) {
  const RuntimeSettings defaults;
  struct Case {
    std::string values;
    std::string warning;
    // Changes the expected settings where a bad value does not lead back to the plain default;
    // without it a case expects the defaults.
    std::function<void(RuntimeSettings&)> kept = [](RuntimeSettings&) {};
  };
  // Several numbers lie just past a limit: 10000 hexadecimal is 65536, one above the highest port,
  // and fff is 4095. The folder of 101 characters leaves almost no room for an endpoint name in
  // the 108 bytes that Linux gives a socket path. A list loses only its unknown names: "0" stays
  // among the users, while the group list has nothing left and equals its default.
  const Case cases[] = {
      {"\"RpcTcpPort\"=dword:00010000\r\n", "\"RpcTcpPort\" = 65536 is out of range (0 to 65535); using 0"},
      {"\"RpcTcpPort\"=\"5000\"\r\n", "\"RpcTcpPort\" is not a REG_DWORD value; using 0"},
      {"\"RpcMaxFragment\"=dword:00000100\r\n", "\"RpcMaxFragment\" = 256 is out of range (1432 to 65535); using 5840"},
      {"\"RpcMaxRequestBytes\"=dword:00000000\r\n", "\"RpcMaxRequestBytes\" = 0 is out of range"},
      {"\"RpcMaxOutBufferBytes\"=dword:00000010\r\n", "\"RpcMaxOutBufferBytes\" = 16 is out of range"},
      {"\"RpcMaxConnections\"=dword:00000000\r\n", "\"RpcMaxConnections\" = 0 is out of range"},
      {"\"RpcWorkerIdleSeconds\"=dword:00000000\r\n", "\"RpcWorkerIdleSeconds\" = 0 is out of range"},
      {"\"RpcWorkerLingerMilliseconds\"=dword:00002710\r\n", "\"RpcWorkerLingerMilliseconds\" = 10000 is out of range"},
      {"\"RpcMaxBufferedBytes\"=dword:00000fff\r\n", "\"RpcMaxBufferedBytes\" = 4095 is out of range"},
      {"\"RpcPipeFolder\"=\"run/quillet\"\r\n", "\"RpcPipeFolder\" = \"run/quillet\" is not an absolute path; using \"/run/quillet/pipe\""},
      {"\"RpcPipeFolder\"=\"/" + std::string(100, 'p') + "\"\r\n", "is too long for a socket path"},
      {"\"RpcPipeFolder\"=dword:00000001\r\n", "\"RpcPipeFolder\" is not a text value; using \"/run/quillet/pipe\""},
      {"\"RpcPipeGroup\"=\"no-such-group-quillet\"\r\n", "\"RpcPipeGroup\" = \"no-such-group-quillet\" is not a known group"},
      {"\"RpcTcpAddress\"=\"localhost\"\r\n", "\"RpcTcpAddress\" = \"localhost\" is not a numeric IPv4 or IPv6 address"},
      {"\"RpcTcpAllowedClients\"=\"10.0.0.300\"\r\n", "\"RpcTcpAllowedClients\": \"10.0.0.300\" is not a numeric"},
      {"\"RpcAllowedUsers\"=\"0,no-such-user-quillet\"\r\n", "\"RpcAllowedUsers\": \"no-such-user-quillet\" is not a known user; it is left out",
       [](RuntimeSettings& s) { s.rpc_allowed_users = {"0"}; }},
      {"\"RpcAllowedGroups\"=\"no-such-group-quillet\"\r\n", "\"no-such-group-quillet\" is not a known group; it is left out"},
  };
  for (const auto& c : cases) {
    // One value per hive, so exactly one warning can be expected and it belongs to this case.
    WriteServiceKey(c.values);
    RuntimeSettings expected = defaults;
    c.kept(expected);
    EXPECT_EQ(Read(), expected) << c.values;
    ASSERT_EQ(warnings_.size(), 1u) << c.values;
    // A search rather than a comparison, as some cases give only the telling part of the message.
    EXPECT_NE(warnings_[0].find(c.warning), std::string::npos) << warnings_[0];
  }

  // A hive that cannot be parsed: the defaults and one line that says so.
  WriteHive("not a registry file\r\n");
  // Unlike a missing key, which is silent, a hive that cannot be read must be reported.
  EXPECT_EQ(Read(), defaults);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("the service key cannot be read (error 1009)"), std::string::npos) << warnings_[0];
}

}  // namespace
}  // namespace rpc_test
