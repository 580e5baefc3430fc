// Clients that hold the service's connections without using them, beside a load:
// HeldConnections opens many connections that stay silent (half of them bound, half not
// even that) and, afterwards, makes one call on each to show it was kept and still
// serves. SlowClient sends a bind and a call one byte at a time and keeps back the last
// byte of one of them until it is released, so that the service holds a PDU that is not
// complete for as long as the load runs. Each object belongs to the thread that made it;
// SlowClient's Release may come from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dcerpc/rpc_client.h"

namespace load_test {

class HeldConnections {
 public:
  // Opens `count` connections; every second one is bound. False (with why) when one fails.
  bool Open(const std::string& socket_path, int count, std::string* error);
  // One call of operation 0 on every connection (binding those that are not); the number
  // of connections that answered it rightly.
  int CallOnEach(std::string* first_error);
  std::size_t size() const { return connections_.size(); }

 private:
  std::vector<vex::rpc::RpcClient> connections_;
  std::vector<bool> bound_;
};

class SlowClient {
 public:
  enum class HoldBack { kLastByteOfBind, kLastByteOfCall };

  SlowClient(std::string socket_path, HoldBack hold_back);
  ~SlowClient();
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  // Blocks until the client has sent everything but the byte it keeps back.
  bool WaitUntilHolding(std::chrono::seconds limit);
  // Lets it send the rest and read the answers.
  void Release();
  // After Release: empty when the bind and the call were answered rightly.
  std::string Finish();

 private:
  void Run();

  std::string socket_path_;
  HoldBack hold_back_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::string outcome_;
  std::thread thread_;
};

}  // namespace load_test
