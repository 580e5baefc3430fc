// SIGTERM while 64 clients keep the service busy: the service stops cleanly before its
// shutdown watchdog would end it (exit status 0, not the watchdog's 255 nor a crash's
// 254), says "Quillet Stopped", writes no crash report, and every client gets either a
// right answer or a clean loss of its connection, never a wrong answer or a broken PDU.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "load/load_driver.h"
#include "load/running_service.h"

namespace load_test {
namespace {

std::string LogText(const std::string& folder) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(StopUnderLoad, SigtermWhileSixtyFourClientsAreBusyStopsCleanly) {
  RunningService service;
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  ::setenv("QUILLET_REGISTRY_DIR", service.demo().registry().c_str(), 1);
  LoadDriver driver(service.socket_path(), service.pid());
  ASSERT_TRUE(driver.Prepare(&error)) << error;

  constexpr int kClients = 64;
  LoadOutcome outcome;
  std::thread load([&] { outcome = driver.Run(kClients, 1 << 30, LoadDriver::Mode::kUntilConnectionLost); });
  // Every client is under way before the signal.
  const bool busy = driver.WaitForAnswered(kClients * 4, std::chrono::seconds(300));
  service.process().Signal(SIGTERM);
  const bool stopped = service.process().WaitForOutput("\tQuillet Stopped", std::chrono::seconds(120));
  const int status = service.process().Wait();
  load.join();

  ASSERT_TRUE(busy) << "the clients did not get going";
  EXPECT_TRUE(stopped) << service.process().out();
  EXPECT_EQ(status, 0) << service.process().err();
  EXPECT_EQ(service.process().out().find("(terminated)"), std::string::npos);
  EXPECT_EQ(outcome.wrong, 0u) << [&] {
    std::string text;
    for (const auto& f : outcome.first_failures) text += "\n  " + f;
    return text;
  }();
  EXPECT_EQ(outcome.disconnects, static_cast<std::uint64_t>(kClients));
  RecordProperty("calls_answered_before_the_stop", std::to_string(outcome.answered));
  const std::string log = LogText(service.log_folder());
  const std::size_t report = log.find("Exception code");
  EXPECT_EQ(report, std::string::npos) << log.substr(report == std::string::npos ? 0 : report, 20000);
  EXPECT_EQ(service.process().err().find("Exception code"), std::string::npos) << service.process().err();
}

}  // namespace
}  // namespace load_test
