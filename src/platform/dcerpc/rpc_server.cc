/*
 * Serves RPC calls with one I/O thread that waits in epoll and a pool of workers that run the
 * calls. The I/O thread accepts the peers the policy allows, reads their bytes and feeds them to
 * the connection's association. When that yields a call, the connection passes to a worker, which
 * runs it, sends the answer and hands the connection back by rearming it. One-shot events and the
 * connection's mutex keep the two from working on it together. Listen needs an endpoint first;
 * StopServerListening only asks for the end, which the I/O thread completes as its last act.
 */
#include "platform/dcerpc/rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "common/log_hook.h"
#include "common/thread.h"
#include "platform/dcerpc/worker_pool.h"

namespace vex::rpc {

namespace {
// Tags share the 64-bit epoll data field with Connection pointers. This works because no
// Connection lies at an address below kEndpointTagLimit.
constexpr std::uint64_t kStopTag = 0;
constexpr std::uint64_t kEndpointTagLimit = 4096;  // tags below this name endpoints (index + 1)
constexpr std::size_t kReadChunk = 64 * 1024;
// A connection buffer that has grown beyond this gives its memory back once it is empty, so idle
// connections stay small.
constexpr std::size_t kKeptCapacity = 16 * 1024;
}  // namespace

// One client. The connections_ map holds one reference and a submitted call holds another, so the
// descriptor stays open until both are gone.
struct RpcServer::Connection {
  Connection(UniqueFd f, const InterfaceRegistry& registry, const AssociationConfig& config)
      : fd(std::move(f)), association(registry, config) {}

  UniqueFd fd;
  std::mutex mutex;  // held by the I/O thread or the worker that works on the connection
  Association association;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  // Bytes of output before this position are sent; the rest still waits for the socket.
  std::size_t output_pos = 0;
  bool close_after_flush = false;
  PendingCall call;
  // Set while a worker has the connection. Atomic because DropAllConnections reads it without
  // taking the connection's mutex, which a worker may hold for a whole call.
  std::atomic<bool> busy{false};
};

class IoLoop : public vex::Thread {
 public:
  explicit IoLoop(RpcServer& server) : vex::Thread("RpcServerIo"), server_(server) {}
  // Stops the thread here, while the members that ThreadProc uses still exist.
  ~IoLoop() override { Stop(); }

 protected:
  void ThreadProc() override {
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    epoll_ctl(server_.epoll_fd_, EPOLL_CTL_ADD, stop_event().fd(), &stop);
    epoll_event events[64];
    bool running = true;
    while (running) {
      int n = epoll_wait(server_.epoll_fd_, events, 64, -1);
      // An interrupted wait leaves n at -1, so the loop below does nothing and the wait starts
      // again.
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        std::uint64_t tag = events[i].data.u64;
        if (tag == kStopTag) {
          running = false;
        } else if (tag < kEndpointTagLimit) {
          const Endpoint* endpoint = nullptr;
          {
            // The lock covers only the lookup, since UseProtseqEp may grow the vector meanwhile.
            // The Endpoint itself sits behind a unique_ptr and does not move, so the pointer stays
            // good after the unlock.
            std::lock_guard lock(server_.mutex_);
            if (tag - 1 < server_.endpoints_.size()) endpoint = server_.endpoints_[tag - 1].get();
          }
          if (endpoint != nullptr) server_.OnAccept(*endpoint);
        } else {
          server_.OnConnectionEvent(static_cast<RpcServer::Connection*>(events[i].data.ptr), events[i].events);
        }
      }
    }
    // The epoll descriptor is kept for the next Listen, so this thread's stop event has to be
    // taken out of it.
    epoll_ctl(server_.epoll_fd_, EPOLL_CTL_DEL, stop_event().fd(), nullptr);
    server_.DropAllConnections();
  }

 private:
  RpcServer& server_;
};

RpcServer::RpcServer(RuntimeSettings settings) { Configure(settings); }

// The order matters: the I/O thread submits to the pool, and workers rearm connections in epoll.
// So the I/O thread goes first, then the pool, and the epoll descriptor last.
RpcServer::~RpcServer() {
  StopServerListening();
  WaitServerListen();
  io_.reset();
  if (pool_) pool_->Shutdown();
  pool_.reset();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

RpcServer& RpcServer::Process() {
  static RpcServer server;
  return server;
}

void RpcServer::Configure(const RuntimeSettings& settings) {
  std::vector<std::string> unresolved;
  // Resolved before the lock is taken, so that slow user and group lookups do not hold up other
  // callers.
  PeerPolicy policy = PeerPolicy::FromSettings(settings, &unresolved);
  for (const auto& name : unresolved) {
    std::u16string wide(name.begin(), name.end());
    vex::CommonLog(kLogLevelWarning,
                   u"RPC runtime: the allowed user or group \"%s\" is unknown and is left out", wide.c_str());
  }
  std::lock_guard lock(mutex_);
  settings_ = settings;
  policy_ = std::move(policy);
  budget_.set_limit(settings.rpc_max_buffered_bytes);
}

RpcStatus RpcServer::UseProtseqEp(std::string_view protseq, unsigned max_calls, std::string_view endpoint) {
  std::lock_guard lock(mutex_);
  // An endpoint text is unique across both protocol sequences; endpoint_backlog relies on this
  // when it searches by text alone.
  for (const auto& e : endpoints_) {
    if (e->text() == endpoint) return RPC_S_DUPLICATE_ENDPOINT;
  }
  // The new endpoint would get the tag size + 1, so 4095 is the highest tag handed out.
  if (endpoints_.size() + 1 >= kEndpointTagLimit) return RPC_S_OUT_OF_RESOURCES;
  // A max_calls of 0 gives a backlog of 1, and 10000 gives 4096.
  int backlog = static_cast<int>(std::clamp(max_calls, 1u, 4096u));
  auto ep = std::make_unique<Endpoint>();
  RpcStatus status;
  if (protseq == "ncacn_np") {
    status = Endpoint::OpenPipe(settings_, endpoint, backlog, *ep);
  } else if (protseq == "ncacn_ip_tcp") {
    status = Endpoint::OpenTcp(settings_, endpoint, backlog, *ep);
  } else {
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
  }
  if (status != RPC_S_OK) return status;
  ep->set_backlog(backlog);
  // While listening, the endpoint goes live at once; otherwise Listen adds it. A client may
  // connect before the push_back below, but the I/O thread then waits for mutex_ and finds the
  // endpoint in its place.
  if (listening_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = endpoints_.size() + 1;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, ep->fd(), &ev);
  }
  endpoints_.push_back(std::move(ep));
  return RPC_S_OK;
}

RpcStatus RpcServer::RegisterIf(const RpcInterface& iface, std::shared_ptr<RpcManager> manager, unsigned max_calls) {
  if (!manager) return RPC_S_INVALID_ARG;
  RpcStatus s = registry_.Register(iface, std::move(manager), max_calls == 0 ? kDefaultMaxCalls : max_calls);
  return s == RPC_S_TYPE_ALREADY_REGISTERED ? RPC_S_ALREADY_REGISTERED : s;
}

// A null interface removes all of them. The wait is for every running call on the server, not just
// those of this interface, so a manager routine must not ask for it: it would wait for its own
// call to end.
RpcStatus RpcServer::UnregisterIf(const RpcInterface* iface, bool wait_for_calls) {
  RpcStatus status = RPC_S_OK;
  if (iface != nullptr) {
    status = registry_.Unregister(*iface);
  } else {
    registry_.Clear();
  }
  if (status == RPC_S_OK && wait_for_calls) {
    std::unique_lock lock(calls_mutex_);
    calls_done_.wait(lock, [this] { return running_calls_.load() == 0; });
  }
  return status;
}

RpcStatus RpcServer::Listen(unsigned min_threads, unsigned max_calls, bool dont_wait) {
  {
    std::unique_lock lock(mutex_);
    if (listening_) return RPC_S_ALREADY_LISTENING;
    if (endpoints_.empty()) return RPC_S_NO_PROTSEQS_REGISTERED;
    if (max_calls == 0) max_calls = kDefaultMaxCalls;
    io_.reset();  // the thread of a previous listening period has ended
    if (!reserve_fd_.valid()) reserve_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (epoll_fd_ < 0) {
      epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
      if (epoll_fd_ < 0) return RPC_S_OUT_OF_RESOURCES;
    }
    // DropAllConnections took the endpoints out of epoll at the end of the previous period, so
    // each is added again under its old tag, index + 1.
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i + 1;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, endpoints_[i]->fd(), &ev);
    }
    // The old pool is shut down before stopping_ is cleared, so workers left from the previous
    // period still see the stop and do not rearm their connections.
    if (pool_) pool_->Shutdown();
    pool_ = std::make_unique<WorkerPool>(std::max(min_threads, 1u), max_calls,
                                         std::chrono::seconds(settings_.rpc_worker_idle_seconds));
    stopping_ = false;
    // The I/O thread starts while mutex_ is held, so it cannot look up an endpoint until
    // listening_ and the rest are set. It needs pool_, which is therefore made first.
    io_ = std::make_unique<IoLoop>(*this);
    if (!io_->Start()) {
      io_.reset();
      return RPC_S_OUT_OF_RESOURCES;
    }
    listening_ = true;
    unwaited_ = true;
    max_calls_ = max_calls;
  }
  return dont_wait ? RPC_S_OK : WaitServerListen();
}

// After Listen with dont_wait and a stop, the first wait returns RPC_S_OK even if the period is
// already over; a second one returns RPC_S_NOT_LISTENING.
RpcStatus RpcServer::WaitServerListen() {
  std::unique_lock lock(mutex_);
  // A listening period that ended before anyone waited still counts as waited for.
  if (!listening_ && !unwaited_) return RPC_S_NOT_LISTENING;
  stopped_.wait(lock, [this] { return !listening_; });
  unwaited_ = false;
  return RPC_S_OK;
}

// Returns before the period has ended. Until DropAllConnections clears listening_, a second stop
// also succeeds and Listen still answers RPC_S_ALREADY_LISTENING.
RpcStatus RpcServer::StopServerListening() {
  std::lock_guard lock(mutex_);
  if (!listening_) return RPC_S_NOT_LISTENING;
  stopping_ = true;
  io_->SignalStop();
  return RPC_S_OK;
}

bool RpcServer::listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

std::uint16_t RpcServer::tcp_port() const {
  std::lock_guard lock(mutex_);
  for (const auto& e : endpoints_) {
    if (e->kind() == Endpoint::Kind::kTcp) return e->port();
  }
  return 0;
}

RuntimeSettings RpcServer::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

unsigned RpcServer::max_calls() const {
  std::lock_guard lock(mutex_);
  return max_calls_;
}

int RpcServer::endpoint_backlog(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : endpoints_) {
    if (e->text() == endpoint) return e->backlog();
  }
  return -1;
}

std::uint32_t RpcServer::interface_max_calls(const RpcInterface& iface) const {
  auto reg = registry_.Find(iface.syntax);
  return reg ? reg->max_calls : 0;
}

std::size_t RpcServer::connection_count() const {
  std::lock_guard lock(connections_mutex_);
  return connections_.size();
}

// The limits are copied when a connection is accepted, so a later Configure leaves open
// connections with their old ones. The budget is passed by pointer and shared by all connections,
// so its new limit counts at once.
AssociationConfig RpcServer::ConfigFor(const Endpoint& endpoint) const {
  AssociationConfig c;
  // Clamped before the cast: 70000 becomes 65535, where a plain cast to 16 bits would give 4464.
  c.max_fragment = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(settings_.rpc_max_fragment, pdu::kMinFragment, 65535));
  c.max_request_bytes = settings_.rpc_max_request_bytes;
  c.ndr.max_out_array_bytes = settings_.rpc_max_out_buffer_bytes;
  c.ndr.budget = &budget_;
  c.secondary_address = endpoint.secondary_address();
  return c;
}

// Accepts until accept4 fails, so one event can bring in several waiting clients. Each continue
// after a successful accept drops the UniqueFd and so closes a refused client.
void RpcServer::OnAccept(const Endpoint& endpoint) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    UniqueFd fd(::accept4(endpoint.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if ((errno == EMFILE || errno == ENFILE) && reserve_fd_.valid()) {
        // Out of descriptors: take the waiting connection with the one kept in reserve and
        // close it, so that the endpoint does not stay readable forever.
        reserve_fd_.Reset();
        UniqueFd dropped(::accept4(endpoint.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        dropped.Reset();
        // If this open fails, the reserve stays empty and the next shortage simply ends the loop.
        reserve_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        continue;
      }
      return;  // EAGAIN, or a connection that went away
    }
    bool allowed;
    if (endpoint.kind() == Endpoint::Kind::kPipe) {
      allowed = policy_.AllowsLocalPeer(fd.get());
      if (!allowed)
        vex::CommonLog(kLogLevelInfo,
                       u"RPC runtime: refused a local client whose user and groups may not call");
    } else {
      char text[INET6_ADDRSTRLEN] = "";
      if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
      } else if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
      }
      allowed = policy_.AllowsAddress(text);
      if (!allowed) {
        std::u16string wide(text, text + std::char_traits<char>::length(text));
        vex::CommonLog(kLogLevelInfo, u"RPC runtime: refused a TCP client from %s", wide.c_str());
      }
    }
    if (!allowed) continue;
    std::lock_guard lock(connections_mutex_);
    if (connections_.size() >= settings_.rpc_max_connections) continue;
    auto conn = std::make_shared<Connection>(std::move(fd), registry_, ConfigFor(endpoint));
    epoll_event ev{};
    // One-shot: after a single event the connection is silent until Rearm, so no second event
    // arrives while a worker has it.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = conn.get();
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, conn->fd.get(), &ev) != 0) continue;
    connections_.emplace(conn.get(), std::move(conn));
  }
}

// True does not mean that everything went out: a full socket also returns true and leaves
// output_pos short of the end, so callers compare the two. False means the connection is lost.
bool RpcServer::Flush(Connection& conn) {
  while (conn.output_pos < conn.output.size()) {
    ssize_t n = ::send(conn.fd.get(), conn.output.data() + conn.output_pos, conn.output.size() - conn.output_pos,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      conn.output_pos += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  conn.output.clear();
  conn.output_pos = 0;
  // Told only once the whole output has left, not after a partial send.
  conn.association.AnswersSent();
  if (conn.output.capacity() > kKeptCapacity) conn.output.shrink_to_fit();
  return true;
}

// Waits for one direction at a time. While output is unsent only EPOLLOUT is asked for, so a
// client that does not read its answers gets no further requests read. With close set and nothing
// left to send, the shutdown makes epoll report the socket again, and OnConnectionEvent then
// closes it.
void RpcServer::Rearm(Connection& conn, bool close) {
  if (close) {
    conn.close_after_flush = true;
    if (conn.output_pos >= conn.output.size()) ::shutdown(conn.fd.get(), SHUT_RDWR);
  }
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLONESHOT | (conn.output_pos < conn.output.size() ? EPOLLOUT : EPOLLIN);
  ev.data.ptr = &conn;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, conn.fd.get(), &ev);
}

void RpcServer::CloseConnection(Connection* conn) {
  // Declared outside the locked block, so the last reference may go, and the descriptor close,
  // after connections_mutex_ is released and after the epoll removal below.
  std::shared_ptr<Connection> keep;
  {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(conn);
    if (it == connections_.end()) return;
    keep = std::move(it->second);
    connections_.erase(it);
  }
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, keep->fd.get(), nullptr);
}

// The pointer from epoll serves only as a key until the map confirms that the connection still
// exists; self then keeps it alive to the end of the method.
void RpcServer::OnConnectionEvent(Connection* conn, std::uint32_t events) {
  std::shared_ptr<Connection> self;
  {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(conn);
    if (it == connections_.end()) return;
    self = it->second;
  }
  std::unique_lock lock(conn->mutex);
  // Unsent output comes first, and this event then reads nothing. Once all is sent the connection
  // either closes or is rearmed for reading.
  if (conn->output_pos < conn->output.size()) {
    if (!Flush(*conn)) {
      lock.unlock();
      CloseConnection(conn);
      return;
    }
    if (conn->output_pos >= conn->output.size() && conn->close_after_flush) {
      lock.unlock();
      CloseConnection(conn);
      return;
    }
    Rearm(*conn, false);
    return;
  }
  if (conn->close_after_flush) {
    lock.unlock();
    CloseConnection(conn);
    return;
  }
  std::uint8_t chunk[kReadChunk];
  ssize_t n = ::recv(conn->fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    Rearm(*conn, false);
    return;
  }
  if (n <= 0) {
    lock.unlock();
    CloseConnection(conn);
    return;
  }
  conn->input.insert(conn->input.end(), chunk, chunk + n);
  Association::Step step = conn->association.Process(conn->input, conn->output, conn->call);
  if (conn->input.empty() && conn->input.capacity() > kKeptCapacity) conn->input.shrink_to_fit();
  if (step == Association::Step::kCall) {
    // Set before the call is submitted, because the worker clears it; set afterwards, it could
    // overwrite that and stay true.
    conn->busy = true;
    // RunCall locks this mutex first, so it is released here. The connection is not rearmed: from
    // now on it belongs to the worker, and the captured self keeps it alive.
    lock.unlock();
    if (!pool_->Submit([this, self] { RunCall(self); })) {
      CloseConnection(conn);
    }
    return;
  }
  bool ok = Flush(*conn);
  if (!ok || (step == Association::Step::kClose && conn->output_pos >= conn->output.size())) {
    lock.unlock();
    CloseConnection(conn);
    return;
  }
  // When the association wants to close but output is left, the flag set in Rearm makes a later
  // event send the rest and then close.
  Rearm(*conn, step == Association::Step::kClose);
}

// Runs the call that OnConnectionEvent found, then any further calls already in the input, and
// holds the connection's mutex throughout. running_calls_ covers the linger time as well.
void RpcServer::RunCall(const std::shared_ptr<Connection>& conn) {
  running_calls_.fetch_add(1);
  std::unique_lock lock(conn->mutex);
  const int linger_ms = static_cast<int>(settings_.rpc_worker_linger_ms);
  Association::Step step = Association::Step::kCall;
  bool ok = true;
  for (;;) {
    while (step == Association::Step::kCall && !stopping_) {
      // A copy of its own, because conn->call is replaced below before the active count is taken
      // back.
      auto registration = conn->call.registration;
      bool counted = false;
      if (registration) {
        // fetch_add returns the count before this call. With max_calls 2 and two calls active it
        // returns 2, so the addition is undone and the call is answered with the busy fault.
        if (registration->active.fetch_add(1) >= registration->max_calls) {
          registration->active.fetch_sub(1);
          conn->call.registration.reset();
          conn->call.fault = nca_s_server_too_busy;
        } else {
          counted = true;
        }
      }
      conn->association.Execute(conn->call, conn->output);
      conn->call = PendingCall{};
      if (counted) registration->active.fetch_sub(1);
      step = conn->association.Process(conn->input, conn->output, conn->call);
    }
    ok = Flush(*conn);
    // A client that calls again at once is served by this thread without a trip through
    // the I/O thread; after the linger time the connection goes back to waiting in epoll.
    if (!ok || step != Association::Step::kContinue || stopping_ || linger_ms <= 0 ||
        conn->output_pos < conn->output.size()) {
      break;
    }
    pollfd pfd{conn->fd.get(), POLLIN, 0};
    if (::poll(&pfd, 1, linger_ms) != 1 || (pfd.revents & POLLIN) == 0 || stopping_) break;
    // Longer requests arrive over several rounds: 10000 bytes can come as 4096, 4096 and 1808,
    // with Process asking for more in between.
    std::uint8_t chunk[4096];
    ssize_t n = ::recv(conn->fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;  // the I/O thread sees the end or the error again and closes
    conn->input.insert(conn->input.end(), chunk, chunk + n);
    step = conn->association.Process(conn->input, conn->output, conn->call);
  }
  conn->busy = false;
  // When stopping, nobody will wait in epoll for this connection any more, so it is shut down
  // here. The descriptor closes with the last reference.
  if (stopping_) {
    ::shutdown(conn->fd.get(), SHUT_RDWR);
  } else {
    // A failed flush goes this way too: the next event makes the I/O thread try again, fail and
    // close, so the connection map is changed there and not here.
    Rearm(*conn, !ok || step == Association::Step::kClose);
  }
  lock.unlock();
  // fetch_sub returns the old value, so 1 means the last call. Taking calls_mutex_ keeps the
  // notification from falling between a waiter's test of the count and its sleep.
  if (running_calls_.fetch_sub(1) == 1) {
    std::lock_guard calls_lock(calls_mutex_);
    calls_done_.notify_all();
  }
}

void RpcServer::DropAllConnections() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : endpoints_) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, e->fd(), nullptr);
  }
  std::unordered_map<Connection*, std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(connections_mutex_);
    // Empties the map in one step, so the sockets are dealt with outside the lock.
    all.swap(connections_);
  }
  for (auto& [raw, conn] : all) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, conn->fd.get(), nullptr);
    // A connection whose call still runs is closed by its worker when the call ends.
    if (!conn->busy) ::shutdown(conn->fd.get(), SHUT_RDWR);
  }
  all.clear();
  std::lock_guard lock(mutex_);
  // Cleared last, so whoever returns from WaitServerListen finds the endpoints out of epoll and
  // the map empty. Calls may still be running in workers.
  listening_ = false;
  stopped_.notify_all();
}

// These free functions all act on the one server from Process(), so endpoints and interfaces set
// through them are shared by the whole process.
RpcStatus RpcServerUseProtseqEp(std::string_view protseq, unsigned max_calls, std::string_view endpoint) {
  return RpcServer::Process().UseProtseqEp(protseq, max_calls, endpoint);
}
RpcStatus RpcServerRegisterIf(const RpcInterface& iface, std::shared_ptr<RpcManager> manager, unsigned max_calls) {
  return RpcServer::Process().RegisterIf(iface, std::move(manager), max_calls);
}
RpcStatus RpcServerUnregisterIf(const RpcInterface* iface, bool wait_for_calls) {
  return RpcServer::Process().UnregisterIf(iface, wait_for_calls);
}
RpcStatus RpcServerListen(unsigned min_threads, unsigned max_calls, bool dont_wait) {
  return RpcServer::Process().Listen(min_threads, max_calls, dont_wait);
}
RpcStatus RpcMgmtWaitServerListen() { return RpcServer::Process().WaitServerListen(); }
RpcStatus RpcMgmtStopServerListening() { return RpcServer::Process().StopServerListening(); }
RpcStatus RpcSsDontSerializeContext() { return RpcServer::Process().DontSerializeContext(); }

}  // namespace vex::rpc
