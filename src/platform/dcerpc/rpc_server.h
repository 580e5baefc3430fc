// RpcServer: the server side of the RPC runtime, with calls shaped like the runtime calls
// the service makes and answering their status values.
//
// Endpoints are opened with UseProtseqEp and stay open until the server is destroyed.
// Listen starts one I/O thread, which waits with epoll on every endpoint and connection
// (an idle connection costs its buffers, no thread), and the worker pool that runs the
// calls. StopServerListening ends listening: the endpoints stop accepting, idle
// connections close, calls already running finish on their workers and send their
// answers. The destructor stops and joins everything. Any thread may call any method;
// the routines registered must outlive no call (the registration keeps them alive).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dcerpc/association.h"
#include "platform/dcerpc/byte_budget.h"
#include "platform/dcerpc/endpoint.h"
#include "platform/dcerpc/peer_policy.h"
#include "platform/dcerpc/rpc_interface.h"
#include "platform/dcerpc/runtime_settings.h"

namespace vex::rpc {

class WorkerPool;
class IoLoop;

class RpcServer {
 public:
  static constexpr unsigned kDefaultMaxCalls = 1234;

  explicit RpcServer(RuntimeSettings settings = {});
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;
  ~RpcServer();

  // The process's own server, used by the free functions below.
  static RpcServer& Process();
  // Replaces the settings; endpoints opened later and the next Listen use them.
  void Configure(const RuntimeSettings& settings);

  // "ncacn_np" with "\pipe\NAME", or "ncacn_ip_tcp" with a port. `max_calls` is the
  // endpoint's backlog of connections not yet accepted.
  RpcStatus UseProtseqEp(std::string_view protseq, unsigned max_calls, std::string_view endpoint);
  RpcStatus RegisterIf(const RpcInterface& iface, std::shared_ptr<RpcManager> manager, unsigned max_calls);
  // `iface` null: every interface. Calls already running are not waited for unless asked.
  RpcStatus UnregisterIf(const RpcInterface* iface, bool wait_for_calls);
  RpcStatus Listen(unsigned min_threads, unsigned max_calls, bool dont_wait);
  RpcStatus WaitServerListen();
  RpcStatus StopServerListening();
  // Context handles are not serialised: this runtime has none, so there is nothing to do.
  RpcStatus DontSerializeContext() { return RPC_S_OK; }

  bool listening() const;
  RuntimeSettings settings() const;
  // What the calls above were given: the listening call limit, an endpoint's backlog
  // (-1 for an unknown endpoint), an interface's call limit (0 when not registered).
  unsigned max_calls() const;
  int endpoint_backlog(std::string_view endpoint) const;
  std::uint32_t interface_max_calls(const RpcInterface& iface) const;
  // The port of the first TCP endpoint (useful when it was opened as "0").
  std::uint16_t tcp_port() const;
  std::size_t connection_count() const;
  std::size_t running_calls() const { return running_calls_.load(); }
  // Bytes of the "RpcMaxBufferedBytes" budget that connections hold now.
  std::uint64_t buffered_bytes() const { return budget_.used(); }

 private:
  friend class IoLoop;
  struct Connection;

  void OnAccept(const Endpoint& endpoint);
  void OnConnectionEvent(Connection* conn, std::uint32_t events);
  void RunCall(const std::shared_ptr<Connection>& conn);
  void Rearm(Connection& conn, bool close);
  bool Flush(Connection& conn);
  void CloseConnection(Connection* conn);
  void DropAllConnections();
  AssociationConfig ConfigFor(const Endpoint& endpoint) const;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  RuntimeSettings settings_;
  PeerPolicy policy_;
  InterfaceRegistry registry_;
  mutable ByteBudget budget_;  // atomic; connections take from it through a const server
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  int epoll_fd_ = -1;
  UniqueFd reserve_fd_;
  unsigned max_calls_ = 0;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<IoLoop> io_;
  bool listening_ = false;
  bool unwaited_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> running_calls_{0};
  // Owned by the I/O thread while listening; taken under mutex_ when listening ends.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
  mutable std::mutex connections_mutex_;
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
};

// The process-wide calls, as the service's start-up and RPC thread make them.
RpcStatus RpcServerUseProtseqEp(std::string_view protseq, unsigned max_calls, std::string_view endpoint);
RpcStatus RpcServerRegisterIf(const RpcInterface& iface, std::shared_ptr<RpcManager> manager, unsigned max_calls);
RpcStatus RpcServerUnregisterIf(const RpcInterface* iface, bool wait_for_calls);
RpcStatus RpcServerListen(unsigned min_threads, unsigned max_calls, bool dont_wait);
RpcStatus RpcMgmtWaitServerListen();
RpcStatus RpcMgmtStopServerListening();
RpcStatus RpcSsDontSerializeContext();

}  // namespace vex::rpc
