// The service under a mixed load of many clients: every call answered as it was when the
// service was alone, the mails sent all in the outbox, resident memory flat after the
// warm-up; and the same load beside a thousand silent connections and clients that send
// a PDU one byte at a time, which hold nothing up and are still served afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "load/held_connections.h"
#include "load/load_driver.h"
#include "load/load_size.h"
#include "load/running_service.h"

namespace load_test {
namespace {

std::string Failures(const LoadOutcome& outcome) {
  std::string text;
  for (const auto& f : outcome.first_failures) text += "\n  " + f;
  return text;
}

class ServiceUnderLoad : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;
    ::setenv("QUILLET_REGISTRY_DIR", service_.demo().registry().c_str(), 1);
    driver_ = std::make_unique<LoadDriver>(service_.socket_path(), service_.pid());
    ASSERT_TRUE(driver_->Prepare(&error)) << error;
  }

  // The service stops cleanly after the load: status 0, the stop line, no crash report.
  void StopService() {
    service_.process().Signal(SIGTERM);
    EXPECT_EQ(service_.process().Wait(), 0) << service_.process().err();
    EXPECT_NE(service_.process().out().find("\tQuillet Stopped\n"), std::string::npos);
    EXPECT_EQ(service_.process().err().find("Exception code"), std::string::npos) << service_.process().err();
  }

  RunningService service_;
  std::unique_ptr<LoadDriver> driver_;
};

TEST_F(ServiceUnderLoad, EveryCallIsAnsweredRightAndMemoryStaysFlat) {
  const LoadSize& size = Size();
  const LoadOutcome warm_up = driver_->Run(size.clients, size.warm_up_calls);
  ASSERT_EQ(warm_up.wrong, 0u) << Failures(warm_up);
  const std::uint64_t rss_warm = service_.resident_kib();

  const LoadOutcome load = driver_->Run(size.clients, size.calls);
  const std::uint64_t rss_end = service_.resident_kib();
  EXPECT_EQ(load.wrong, 0u) << Failures(load);
  EXPECT_EQ(load.answered, static_cast<std::uint64_t>(size.clients) * static_cast<std::uint64_t>(size.calls));
  // Nothing sent is lost: each message answered with success is a file of the outbox.
  EXPECT_EQ(service_.OutboxMessages(), driver_->prepare_mails() + warm_up.mails_sent + load.mails_sent);

  const double growth = rss_warm == 0 ? 1.0
                                      : (static_cast<double>(rss_end) - static_cast<double>(rss_warm)) /
                                            static_cast<double>(rss_warm);
  RecordProperty("calls", std::to_string(load.answered));
  RecordProperty("rss_after_warm_up_kib", std::to_string(rss_warm));
  RecordProperty("rss_at_end_kib", std::to_string(rss_end));
  std::printf("resident memory: %llu KiB after the warm-up, %llu KiB after %llu more calls (%+.1f%%)\n",
              static_cast<unsigned long long>(rss_warm), static_cast<unsigned long long>(rss_end),
              static_cast<unsigned long long>(load.answered), growth * 100.0);
  // At the full size the growth must stay under 5%; the reduced run is too short for the
  // allocator to settle and is held to a loose bound that still catches a leak per call.
  EXPECT_LT(growth, size.full ? 0.05 : 0.25);
  StopService();
}

TEST_F(ServiceUnderLoad, IdleAndSlowClientsHoldNothingUp) {
  const LoadSize& size = Size();
  RecordProperty("open_file_limit", std::to_string(service_.open_file_limit()));
  ASSERT_GT(service_.open_file_limit(), static_cast<rlim_t>(2 * size.idle_connections + 256))
      << "the hard open-file limit leaves no room for the held connections";
  HeldConnections held;
  std::string error;
  ASSERT_TRUE(held.Open(service_.socket_path(), size.idle_connections, &error)) << error;
  SlowClient in_bind(service_.socket_path(), SlowClient::HoldBack::kLastByteOfBind);
  SlowClient in_call(service_.socket_path(), SlowClient::HoldBack::kLastByteOfCall);
  ASSERT_TRUE(in_bind.WaitUntilHolding(std::chrono::seconds(120))) << in_bind.Finish();
  ASSERT_TRUE(in_call.WaitUntilHolding(std::chrono::seconds(120))) << in_call.Finish();

  const LoadOutcome load = driver_->Run(size.clients, size.calls);
  EXPECT_EQ(load.wrong, 0u) << Failures(load);
  EXPECT_EQ(load.answered, static_cast<std::uint64_t>(size.clients) * static_cast<std::uint64_t>(size.calls));

  // The service holds idle connections open (nothing closes them while the client stays)
  // and half-sent PDUs wait for their rest: all of them are served now.
  in_bind.Release();
  in_call.Release();
  EXPECT_EQ(in_bind.Finish(), "");
  EXPECT_EQ(in_call.Finish(), "");
  std::string first_error;
  EXPECT_EQ(held.CallOnEach(&first_error), size.idle_connections) << first_error;
  StopService();
}

TEST_F(ServiceUnderLoad, ConnectionsBeyondTheLimitAreClosedAndTheRestServe) {
  // "RpcMaxConnections" caps the open connections; it is read at start, so the service is
  // restarted with a small value.
  service_.process().Signal(SIGTERM);
  ASSERT_EQ(service_.process().Wait(), 0);
  constexpr int kLimit = 40;
  ASSERT_EQ(service_.demo().Reg("add \"HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore\" -v "
                                "RpcMaxConnections -t REG_DWORD -d " +
                                std::to_string(kLimit) + " -f"),
            0);
  std::string error;
  ASSERT_TRUE(service_.Start(&error)) << error;

  HeldConnections within;
  ASSERT_TRUE(within.Open(service_.socket_path(), kLimit, &error)) << error;
  int refused = 0;
  for (int i = 0; i < 5; ++i) {
    vex::rpc::RpcClient beyond;
    ASSERT_EQ(beyond.ConnectUnix(service_.socket_path()), vex::rpc::RPC_S_OK);  // the backlog accepts
    vex::rpc::MailStoreClient client(beyond);
    if (client.Bind() == vex::rpc::RPC_S_CALL_FAILED) ++refused;  // then it is closed
  }
  EXPECT_EQ(refused, 5);
  std::string first_error;
  EXPECT_EQ(within.CallOnEach(&first_error), kLimit) << first_error;
  StopService();
}

}  // namespace
}  // namespace load_test
