// impacket, an independent DCE/RPC client, calls every operation over the Unix socket
// and over TCP (tests/rpc/impacket_client.py checks the answers); here we check what
// arrived at the routines.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rpc/mail_store_server.h"
#include "rpc/service_identity.h"

namespace rpc_test {
namespace {

// The client is a separate process, and std::system waits for it, so the recorded calls are read
// only after the last one was made.
TEST(Impacket, CallsEveryOperationOverBothTransports) {
  MailStoreServer server(true, true);
  ASSERT_EQ(server.status, vex::rpc::RPC_S_OK);
  // The label is a process-wide setting that the script is told to expect. It is cleared before
  // the assertions, so a failure does not leave it to other tests.
  vex::rpc::SetServiceLabel("Quillet Mail Store Service");
  std::string script = std::string(QUILLET_SOURCE_DIR) + "/tests/rpc/impacket_client.py";
  std::string command = "/usr/bin/python3 " + script + " --unix '" + server.socket_path() + "' --tcp " +
                        std::to_string(server.tcp_port()) + " --label 'Quillet Mail Store Service' --pid " +
                        std::to_string(::getpid());
  int status = std::system(command.c_str());
  vex::rpc::SetServiceLabel("");
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << command;

  // The zero is added as a string of its own because a literal converted to a string ends at its
  // first zero. The last character takes two UTF-16 units, so a text cut at zero or counted in
  // characters would not match.
  const std::u16string payload = u"<x a=\"1\"/>" + std::u16string(1, u'\0') + u"after zero \U0001F600";
  // Indexed by operation number, 0 to 14.
  int seen[15] = {};
  for (const auto& c : server.routines->calls()) {
    ++seen[c.opnum];
    switch (c.opnum) {
      case 4:
        EXPECT_EQ(c.number, 17);
        EXPECT_EQ(c.texts, std::vector<std::u16string>{payload});
        break;
      case 5:
        EXPECT_EQ(c.texts, (std::vector<std::u16string>{u"Subject \u00e9", u"", u"a@x;b@y"}));
        break;
      case 6:
        EXPECT_EQ(c.texts, std::vector<std::u16string>{u"ignored"});
        break;
      case 7:
        EXPECT_EQ(c.texts, std::vector<std::u16string>{payload});
        break;
      case 9:
        EXPECT_EQ(c.texts, (std::vector<std::u16string>{u"first", u"second"}));
        break;
      case 11:
        EXPECT_EQ(c.texts, std::vector<std::u16string>{u"srv"});
        break;
      case 12:
        EXPECT_EQ(c.texts, std::vector<std::u16string>{u"a@x"});
        break;
      case 13:
        EXPECT_EQ(c.texts, std::vector<std::u16string>{u"book"});
        break;
      default:
        break;
    }
  }
  // Operations 2 to 14 must each have arrived at least once, including those whose arguments the
  // switch does not compare.
  for (int op = 2; op < 15; ++op) EXPECT_GT(seen[op], 0) << "operation " << op;
}

}  // namespace
}  // namespace rpc_test
