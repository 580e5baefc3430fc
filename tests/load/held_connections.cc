/*
 * Keeps connections to the mail store service occupied in two ways beside a load, and checks
 * afterwards that they get right answers. HeldConnections works on the caller's thread: Open fills
 * two parallel vectors, and CallOnEach later walks them with one call apiece. SlowClient runs on a
 * thread of its own and meets its owner through one mutex and one condition variable, which guard
 * the holding, released and outcome state. Its owner calls WaitUntilHolding, Release and Finish in
 * that order. CallServiceName and Finish report success as an empty string.
 */
#include "load/held_connections.h"

#include <algorithm>
#include <chrono>

#include "load/load_driver.h"
#include "platform/dcerpc/ndr_engine.h"
#include "platform/dcerpc/pdu.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_interface.h"

namespace load_test {
namespace {

using vex::rpc::RPC_S_OK;
using vex::rpc::RpcStatus;

constexpr char kServiceLabel[] = "Quillet Mail Store Service";
// The pause between two bytes of a slow client.
constexpr std::chrono::milliseconds kBytePause{5};

std::string CallServiceName(vex::rpc::RpcClient& connection) {
  vex::rpc::MailStoreClient client(connection);
  std::string name;
  mailstore::MailStoreResult result{};
  const RpcStatus status = client.GetServiceName(199, name, result);
  if (status != RPC_S_OK) return "status " + std::to_string(status);
  if (result != mailstore::MailStoreResult::kSuccess || name != kServiceLabel) {
    return "result " + std::to_string(static_cast<int>(result)) + " name \"" + name + "\"";
  }
  return {};
}

}  // namespace

// Even positions are bound and odd ones just connected: a count of 5 binds 0, 2 and 4.
bool HeldConnections::Open(const std::string& socket_path, int count, std::string* error) {
  connections_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    vex::rpc::RpcClient& c = connections_.emplace_back();
    const bool bind = i % 2 == 0;
    const RpcStatus status = bind ? ConnectAndBind(socket_path, c) : c.ConnectUnix(socket_path);
    // Recorded before the status is tested, so both vectors keep the same length even when Open
    // gives up.
    bound_.push_back(bind);
    if (status != RPC_S_OK) {
      *error = "held connection " + std::to_string(i) + ": status " + std::to_string(status);
      return false;
    }
  }
  return true;
}

int HeldConnections::CallOnEach(std::string* first_error) {
  int answered = 0;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    std::string problem;
    if (!bound_[i]) {
      vex::rpc::MailStoreClient client(connections_[i]);
      if (RpcStatus s = client.Bind(); s != RPC_S_OK) problem = "bind: status " + std::to_string(s);
    }
    if (problem.empty()) problem = CallServiceName(connections_[i]);
    if (problem.empty()) {
      ++answered;
    } else if (first_error->empty()) {
      *first_error = "held connection " + std::to_string(i) + ": " + problem;
    }
  }
  return answered;
}

// thread_ is the last member declared, so the mutex, condition variable and flags exist before Run
// starts on the new thread. A member added after it could be used before it is built.
SlowClient::SlowClient(std::string socket_path, HoldBack hold_back)
    : socket_path_(std::move(socket_path)), hold_back_(hold_back), thread_([this] { Run(); }) {}

// The release comes first, because Run may be waiting at the held byte and join would then never
// return.
SlowClient::~SlowClient() {
  Release();
  thread_.join();
}

// Also wakes when Run ends early with an outcome, so a failed connect gives false at once and not
// after the whole limit.
bool SlowClient::WaitUntilHolding(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return holding_ || !outcome_.empty(); }) && holding_;
}

void SlowClient::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// Waits without a limit. Run cannot reach "ok" before Release, so calling this first would block
// unless the client had failed.
std::string SlowClient::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !outcome_.empty(); });
  return outcome_ == "ok" ? std::string() : outcome_;
}

void SlowClient::Run() {
  const auto done = [this](std::string outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    changed_.notify_all();
  };
  vex::rpc::RpcClient connection;
  if (RpcStatus s = connection.ConnectUnix(socket_path_); s != RPC_S_OK) {
    return done("slow client: cannot connect: status " + std::to_string(s));
  }
  const auto& iface = vex::rpc::MailStoreInterface();
  std::vector<std::uint8_t> bytes;
  const vex::rpc::pdu::ContextElement element{0, iface.syntax, {vex::rpc::NdrTransferSyntax()}};
  vex::rpc::pdu::BuildBind(bytes, vex::rpc::pdu::kBind, 1, 5840, 5840, 0, std::span(&element, 1));
  // Bind and request lie one after the other in `bytes`, so the end of the bind is noted before
  // the request is appended. With a bind of 72 bytes and 160 in all, the held index is 71 or 159.
  const std::size_t bind_size = bytes.size();
  vex::rpc::NdrFrame frame;
  frame.args.resize(iface.operations[vex::rpc::kGetServiceName].params.size());
  frame.args[1].number = 199;
  std::vector<std::uint8_t> stub;
  vex::rpc::MarshalRequest(iface.operations[vex::rpc::kGetServiceName], frame, stub);
  vex::rpc::pdu::BuildRequests(bytes, 2, 0, vex::rpc::kGetServiceName, stub, vex::rpc::pdu::kMinFragment);
  const std::size_t held = hold_back_ == HoldBack::kLastByteOfBind ? bind_size - 1 : bytes.size() - 1;

  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == held) {
      std::unique_lock lock(mutex_);
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    } else if (i > 0) {
      // A pause that a release cuts short: once the last byte of the bind is let go, the whole
      // call follows without the 5 ms between bytes.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kBytePause, [this] { return released_; });
    }
    if (RpcStatus s = connection.Send(std::span(&bytes[i], 1)); s != RPC_S_OK) {
      return done("slow client: byte " + std::to_string(i) + " not sent: status " + std::to_string(s));
    }
  }
  std::vector<std::uint8_t> pdu;
  vex::rpc::pdu::Header header;
  // Answers are read after all the bytes are out, even if the bind was complete long before: first
  // the bind_ack, then the response.
  if (RpcStatus s = connection.ReceivePdu(pdu, header);
      s != RPC_S_OK || header.type != vex::rpc::pdu::kBindAck) {
    return done("slow client: no bind_ack (status " + std::to_string(s) + ", type " +
                std::to_string(header.type) + ")");
  }
  if (RpcStatus s = connection.ReceivePdu(pdu, header);
      s != RPC_S_OK || header.type != vex::rpc::pdu::kResponse) {
    return done("slow client: no response (status " + std::to_string(s) + ", type " +
                std::to_string(header.type) + ")");
  }
  vex::rpc::NdrFrame answer;
  answer.args.resize(frame.args.size());
  const std::span<const std::uint8_t> body(pdu.data() + vex::rpc::pdu::kResponseHeaderSize,
                                           pdu.size() - vex::rpc::pdu::kResponseHeaderSize);
  if (vex::rpc::UnmarshalResponse(iface.operations[vex::rpc::kGetServiceName], body, header.big_endian(), {},
                                  answer) != RPC_S_OK) {
    return done("slow client: the response does not unmarshal");
  }
  const auto& chars = answer.args[0].chars;
  const std::string name(chars.begin(), std::find(chars.begin(), chars.end(), '\0'));
  if (answer.result != 0 || name != kServiceLabel) {
    return done("slow client: result " + std::to_string(answer.result) + " name \"" + name + "\"");
  }
  done("ok");
}

}  // namespace load_test
