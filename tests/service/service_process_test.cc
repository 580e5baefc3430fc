// The service itself, run as a process against a demo environment of its own: console
// mode through a pseudo-terminal (H, U, X and Ctrl+C), the fall-back to console mode with
// input that is not a terminal (served until SIGTERM; SIGHUP is one configuration update),
// the run under a real notification socket, the start failures with their service-specific
// codes, and the "ServerIsRunning" marker.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>

#include "common/registry.h"
#include "service/notify_listener.h"
#include "service/service_process.h"
#include "test_support/run_tool.h"

namespace {

using service_test::Demo;
using service_test::ServiceProcess;

// Runs the built quillet-mailstore as a child process and judges it from outside: by its output,
// exit status, notification messages and the ServerIsRunning value in the demo's registry. The
// fixture gives each test a fresh demo, while the failure test prepares one per case because each
// case damages its own. Waits on output and on notifications continue after the previous match, so
// they have to follow the order in which the service reports. Checks on out() search all the text
// collected so far.
constexpr char kServiceKey[] = "Software\\Tovarin\\Quillet Enterprise Server\\MailStore";
// Carries the HKLM prefix because it goes into quillet-reg command lines; kServiceKey, without it,
// is opened through vex::Registry.
constexpr char kSuite[] = "HKLM\\Software\\Tovarin\\Quillet Enterprise Server";

// Reads the marker in the test process, which therefore has to point at the demo's registry for
// the duration of the call.
std::uint32_t ServerIsRunning(const Demo& demo) {
  ::setenv("QUILLET_REGISTRY_DIR", demo.registry().c_str(), 1);
  vex::Registry key(kServiceKey);
  std::uint32_t value = 99;
  // A key or value that cannot be read gives 98, so a missing marker matches neither the expected
  // 1 nor the expected 0.
  if (!key.Open(false) || !key.ReadDword("ServerIsRunning", value)) value = 98;
  ::unsetenv("QUILLET_REGISTRY_DIR");
  return value;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // Advances one character per match, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ServiceRun : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a half-prepared demo.
  void SetUp() override { ASSERT_TRUE(demo_.ok()) << test_support::ReadWholeFile(demo_.folder() + "/prepare.log"); }
  Demo demo_;
};

TEST_F(ServiceRun, ConsoleKeysThroughATerminal) {
  ServiceProcess service(demo_, {"-console"}, true);
  ASSERT_TRUE(service.WaitForOutput("Quillet Started")) << service.out() << service.err();
  EXPECT_EQ(ServerIsRunning(demo_), 1u);
  EXPECT_NE(service.out().find("'Quillet Mail Store Service' - console mode (enter 'x' or 'X' to exit)"),
            std::string::npos);
  EXPECT_NE(service.out().find("QuilletMailstoreSrvr Version 5.0.3.12"), std::string::npos);

  service.Type("h");
  EXPECT_TRUE(service.WaitForOutput("Health report passed"));
  service.Type("U");
  EXPECT_TRUE(service.WaitForOutput("Updating configuration"));
  EXPECT_TRUE(service.WaitForOutput("Configuration update complete"));
  service.Type("x");
  EXPECT_TRUE(service.WaitForOutput("'Quillet Mail Store Service' - exiting debug mode"));
  // Wait() also collects the remaining output, so the search for the stop message comes after it.
  EXPECT_EQ(service.Wait(), 0) << service.err();
  EXPECT_NE(service.out().find("Quillet Stopped"), std::string::npos);
  EXPECT_EQ(ServerIsRunning(demo_), 0u);
}

TEST_F(ServiceRun, CtrlCStopsTheConsole) {
  ServiceProcess service(demo_, {"-console"}, true);
  ASSERT_TRUE(service.WaitForOutput("Quillet Started")) << service.out() << service.err();
  // Byte 3 is what a terminal sends for Ctrl+C. Typing it, rather than sending SIGINT, takes the
  // path through the pseudo-terminal.
  service.Type("\x03");
  EXPECT_TRUE(service.WaitForOutput("exiting debug mode"));
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_EQ(ServerIsRunning(demo_), 0u);
}

TEST_F(ServiceRun, WithoutSystemdAndWithoutATerminalItServesUntilSigterm) {
  ServiceProcess service(demo_, {}, false);
  // Line ends can be matched exactly because output is a pipe here; a terminal would normally turn
  // \n into \r\n.
  ASSERT_TRUE(service.WaitForOutput("Starting ...\nCould not connect to Service Control Manager. Using console mode ...\n"));
  ASSERT_TRUE(service.WaitForOutput("\tQuillet Started\n")) << service.err();
  // Standard input is at its end: only a signal stops the service. SIGHUP is an update.
  service.Signal(SIGHUP);
  // The update has to be finished before SIGTERM is sent, or the stop could overtake it.
  ASSERT_TRUE(service.WaitForOutput("Configuration update complete\n"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.err();
  EXPECT_EQ(Count(service.out(), "Updating configuration\n"), 1);
  EXPECT_NE(service.out().find("\tStopping Quillet MailStore service...\n"), std::string::npos);
}

TEST_F(ServiceRun, UnderSystemdNotifications) {
  service_test::NotifyListener listener;
  ServiceProcess service(demo_, {}, false, listener.path());
  ASSERT_TRUE(listener.WaitFor("EXTEND_TIMEOUT_USEC=15000000")) << service.err();
  ASSERT_TRUE(listener.WaitFor("READY=1\nSTATUS=Running")) << service.err();
  EXPECT_EQ(ServerIsRunning(demo_), 1u);

  // The RPC interface answers (operation 0: the service's label).
  const test_support::ToolRun call = test_support::RunTool(
      "/usr/bin/env", {"QUILLET_REGISTRY_DIR=" + demo_.registry(), service_test::BuildDir() + "/bin/quillet-mailstore-cli", "service-name"},
      "", demo_.folder());
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.out.find("Quillet Mail Store Service"), std::string::npos) << call.out;

  service.Signal(SIGHUP);
  ASSERT_TRUE(listener.WaitFor("RELOADING=1"));
  // The wait above has already consumed the READY of the start, so this one must come after
  // RELOADING.
  ASSERT_TRUE(listener.WaitFor("READY=1"));
  service.Signal(SIGTERM);
  ASSERT_TRUE(listener.WaitFor("STOPPING=1"));
  ASSERT_TRUE(listener.WaitFor("STATUS=Stopped"));
  EXPECT_EQ(service.Wait(), 0) << service.err();
  EXPECT_EQ(listener.Count("RELOADING=1"), 1);
  EXPECT_EQ(ServerIsRunning(demo_), 0u);
}

// The exit status is 1 in every case; only the code in the error text tells the failures apart.
struct FailureCase {
  const char* name;
  std::uint32_t code;
  // Breaks the demo: a quillet-reg command line, or a file to remove.
  std::string reg_args;
  std::string remove;
};

TEST(ServiceStart, FailuresEndWithTheirServiceSpecificCode) {
  // The folder exists but this test puts nothing into it, so the path is valid and just the engine
  // is absent.
  const std::string empty_folder = testing::TempDir() + "/no-crypto-engine";
  std::filesystem::create_directories(empty_folder);
  // The quotes inside reg_args are for the shell that Demo::Reg runs: the key contains spaces, and
  // without them the empty Name would vanish as an argument.
  const FailureCase cases[] = {
      {"no server name", 5401, std::string("add \"") + kSuite + "\\MailStore\" -v Name -d \"\" -f", ""},
      {"crypto engine missing", 5003,
       std::string("add \"") + kSuite + "\\Dispatcher\" -v CryptoLibraryPath -d \"" + empty_folder + "\" -f", ""},
      {"database unreachable", 5009,
       std::string("add \"") + kSuite + "\\Database\" -v DatabaseName -d /nonexistent/quillet/KelvMgmt.sqlite3 -f", ""},
      {"mail system file missing", 5406, "", "mail/demo.mailsys"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Demo demo;
    ASSERT_TRUE(demo.ok());
    // Written before the process starts, like the damage itself, so that it is in place when the
    // service comes up.
    if (c.code == 5009) {
      ASSERT_EQ(demo.Reg(std::string("add \"") + kSuite +
                         "\\Database\" -v ConnectionPoolInitializeAttemptCount -t REG_DWORD -d 1 -f"),
                0);
    }
    if (!c.reg_args.empty()) {
      ASSERT_EQ(demo.Reg(c.reg_args), 0);
    }
    if (!c.remove.empty()) {
      // remove() answers false when there was no such file, so a changed demo layout fails here
      // instead of leaving the demo undamaged.
      ASSERT_TRUE(std::filesystem::remove(demo.folder() + "/" + c.remove));
    }
    ServiceProcess service(demo, {"-console"}, false);
    // No signal is sent and Wait() has no time limit: it returns because the failed start ends the
    // process by itself, even with -console.
    EXPECT_EQ(service.Wait(), 1);
    EXPECT_NE(service.err().find("start failed, service-specific exit code " + std::to_string(c.code)),
              std::string::npos)
        << service.err();
    if (c.code == 5401) {
      EXPECT_NE(service.out().find("\t\tUnable to identify the server name, exiting...\n"), std::string::npos);
    }
    EXPECT_NE(service.out().find("Failure, see log for details\n"), std::string::npos) << service.out();
  }
}

}  // namespace
