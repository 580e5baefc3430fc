// RuntimeSettings: what the RPC runtime reads from the service's settings. Each field is
// named after its registry value of the service key (value names in the comments); the
// service reads them from the registry and hands the struct to the server before it opens
// an endpoint. A plain value; copied by whoever needs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex::rpc {

struct RuntimeSettings {
  // "RpcPipeFolder" (REG_SZ): the folder of the Unix sockets that carry \pipe\NAME.
  std::string rpc_pipe_folder = "/run/quillet/pipe";
  // "RpcPipeGroup" (REG_SZ): the group of the socket files; empty = the service's group.
  std::string rpc_pipe_group;
  // "RpcAllowedUsers" (REG_SZ, a list separated by commas): user names or ids that may
  // call, besides the service's own user and root.
  std::vector<std::string> rpc_allowed_users;
  // "RpcAllowedGroups" (REG_SZ, a list): groups (names or ids) whose members may call.
  std::vector<std::string> rpc_allowed_groups;
  // "RpcTcpPort" (REG_DWORD): the ncacn_ip_tcp port; 0 = TCP is off.
  std::uint32_t rpc_tcp_port = 0;
  // "RpcTcpAddress" (REG_SZ): the address TCP listens on.
  std::string rpc_tcp_address = "127.0.0.1";
  // "RpcTcpAllowedClients" (REG_SZ, a list): client addresses TCP accepts; empty = loopback.
  std::vector<std::string> rpc_tcp_allowed_clients = {"127.0.0.1", "::1"};
  // "RpcMaxFragment" (REG_DWORD): the largest fragment sent or received (1432 to 65535).
  std::uint32_t rpc_max_fragment = 5840;
  // "RpcMaxRequestBytes" (REG_DWORD, at least 4096): the largest request after reassembly.
  std::uint32_t rpc_max_request_bytes = 4u << 20;
  // "RpcMaxOutBufferBytes" (REG_DWORD): the largest [out] array a call may ask for.
  std::uint32_t rpc_max_out_buffer_bytes = 16u << 20;
  // "RpcMaxConnections" (REG_DWORD): open connections beyond this are closed at once.
  std::uint32_t rpc_max_connections = 4096;
  // "RpcWorkerIdleSeconds" (REG_DWORD): an idle worker thread above the minimum ends.
  std::uint32_t rpc_worker_idle_seconds = 60;
  // "RpcWorkerLingerMilliseconds" (REG_DWORD, 0 to 1000): how long a worker waits on its
  // connection for the client's next call before handing the connection back; 0 = not at all.
  std::uint32_t rpc_worker_linger_ms = 1;
  // "RpcMaxBufferedBytes" (REG_DWORD, at least 4096): the most bytes that all connections
  // together may hold in requests being joined, [out] arrays and answers not yet sent; a
  // request or call that would pass it is refused as out of memory.
  std::uint32_t rpc_max_buffered_bytes = 256u << 20;

  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

}  // namespace vex::rpc
