/*
 * Carries one RPC conversation over a blocking stream socket. A connect method puts the socket in
 * fd_, Bind settles the interface and the fragment sizes, and Call turns a frame into stub bytes,
 * passes them to CallRaw and unmarshals the joined answer. Bind and CallRaw send with Send, read
 * with ReceivePdu and take call ids from one shared counter. The order is connect, Bind, then
 * calls, since CallRaw cuts requests to the size Bind stored.
 */
#include "platform/dcerpc/rpc_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/dcerpc/ndr_engine.h"
#include "platform/dcerpc/ndr_stream.h"

namespace vex::rpc {

RpcStatus RpcClient::ConnectUnix(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test leaves room for the terminator copied below: with the 108 bytes Linux gives sun_path,
  // a path of 107 characters fits and one of 108 is refused.
  if (socket_path.size() >= sizeof addr.sun_path) return RPC_S_INVALID_ENDPOINT_FORMAT;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return RPC_S_SERVER_UNAVAILABLE;
  }
  fd_ = std::move(fd);
  SetReceiveTimeout(120);
  return RPC_S_OK;
}

RpcStatus RpcClient::ConnectTcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return RPC_S_SERVER_UNAVAILABLE;
  RpcStatus status = RPC_S_SERVER_UNAVAILABLE;
  // Tries the resolved addresses in order until one connects; a socket that fails is closed when
  // its UniqueFd goes out of scope.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.valid() && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = std::move(fd);
      status = RPC_S_OK;
      break;
    }
  }
  ::freeaddrinfo(res);
  if (status == RPC_S_OK) SetReceiveTimeout(120);
  return status;
}

// The limit holds for one recv, not for a whole PDU or call. When it runs out, recv fails with
// EAGAIN, which ReceivePdu reports as RPC_S_CALL_FAILED.
void RpcClient::SetReceiveTimeout(int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

RpcStatus RpcClient::Send(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it the write could end the
    // process with SIGPIPE.
    ssize_t n = ::send(fd_.get(), bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return RPC_S_CALL_FAILED;
    pos += static_cast<std::size_t>(n);
  }
  return RPC_S_OK;
}

RpcStatus RpcClient::ReceivePdu(std::vector<std::uint8_t>& bytes, pdu::Header& header) {
  bytes.resize(pdu::kHeaderSize);
  auto read_all = [this](std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_.get(), p + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  };
  if (!read_all(bytes.data(), pdu::kHeaderSize)) return RPC_S_CALL_FAILED;
  pdu::ParseHeader(bytes, header);
  // frag_length counts the header too. A smaller value would make the subtraction below wrap round
  // to a huge length; an equal one reads nothing more.
  if (header.frag_length < pdu::kHeaderSize) return RPC_S_PROTOCOL_ERROR;
  bytes.resize(header.frag_length);
  if (!read_all(bytes.data() + pdu::kHeaderSize, header.frag_length - pdu::kHeaderSize)) return RPC_S_CALL_FAILED;
  return RPC_S_OK;
}

RpcStatus RpcClient::Bind(const SyntaxId& abstract, std::uint16_t max_fragment, std::uint16_t* nak_reason) {
  pdu::ContextElement element{0, abstract, {NdrTransferSyntax()}};
  std::vector<std::uint8_t> out;
  pdu::BuildBind(out, pdu::kBind, next_call_id_++, max_fragment, max_fragment, 0, std::span(&element, 1));
  RpcStatus s = Send(out);
  if (s != RPC_S_OK) return s;
  std::vector<std::uint8_t> reply;
  pdu::Header h;
  if ((s = ReceivePdu(reply, h)) != RPC_S_OK) return s;
  if (h.type == pdu::kBindNak) {
    NdrReader r(reply, h.big_endian());
    std::uint16_t reason = 0;
    r.Skip(pdu::kHeaderSize);
    r.ReadU16(reason);
    if (nak_reason) *nak_reason = reason;
    return RPC_S_BINDING_REFUSED;
  }
  pdu::BindAckBody ack;
  if (h.type != pdu::kBindAck || !pdu::ParseBindAck(reply, h, ack) || ack.results.size() != 1) {
    return RPC_S_PROTOCOL_ERROR;
  }
  if (ack.results[0].result != pdu::kAcceptance) return RPC_S_UNKNOWN_IF;
  max_xmit_ = ack.max_xmit;
  max_recv_ = ack.max_recv;
  group_ = ack.group;
  // The secondary address follows the fixed fields: a counted string with its terminator.
  if (reply.size() >= 28) {
    // The length counts the terminator, which is dropped: a length of 4 holds "135" and its zero
    // byte, so three characters are kept. A string that does not fit in the reply is ignored.
    std::size_t len = reply[24] | (reply[25] << 8);
    if (len > 0 && 26 + len <= reply.size()) secondary_address_.assign(reply.begin() + 26, reply.begin() + 26 + len - 1);
  }
  return RPC_S_OK;
}

RpcStatus RpcClient::CallRaw(std::uint16_t opnum, std::span<const std::uint8_t> stub, std::vector<std::uint8_t>& response,
                             std::uint32_t* fault) {
  std::uint32_t call_id = next_call_id_++;
  std::vector<std::uint8_t> out;
  pdu::BuildRequests(out, call_id, 0, opnum, stub, max_recv_);
  RpcStatus s = Send(out);
  if (s != RPC_S_OK) return s;
  response.clear();
  // The fragments are added up against this bound, so a server that never sets the last-fragment
  // flag cannot make the buffer grow without end.
  const std::size_t bound = std::size_t{limits_.max_out_array_bytes} + 64 * 1024;
  for (;;) {
    std::vector<std::uint8_t> bytes;
    pdu::Header h;
    if ((s = ReceivePdu(bytes, h)) != RPC_S_OK) return s;
    if (h.call_id != call_id) return RPC_S_PROTOCOL_ERROR;
    if (h.type == pdu::kFault) {
      NdrReader r(bytes, h.big_endian());
      std::uint32_t status = 0;
      r.Skip(24);
      r.ReadU32(status);
      if (fault) *fault = status;
      return RPC_S_CALL_FAILED;
    }
    if (h.type != pdu::kResponse || bytes.size() < pdu::kResponseHeaderSize + (h.auth_length ? h.auth_length + 8u : 0u)) {
      return RPC_S_PROTOCOL_ERROR;
    }
    // Leaves out the authentication trailer of 8 bytes plus auth_length: for a PDU of 100 bytes
    // with an auth_length of 16 the copy ends at byte 76. The size test above keeps the end from
    // falling inside the header.
    std::size_t end = bytes.size() - (h.auth_length ? h.auth_length + 8u : 0u);
    if (response.size() + (end - pdu::kResponseHeaderSize) > bound) return RPC_S_OUT_OF_MEMORY;
    response.insert(response.end(), bytes.begin() + pdu::kResponseHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(end));
    if (h.flags & pdu::kLastFrag) return RPC_S_OK;
  }
}

RpcStatus RpcClient::Call(const NdrOperation& op, std::uint16_t opnum, NdrFrame& frame, std::uint32_t* fault) {
  if (frame.args.size() < op.params.size()) frame.args.resize(op.params.size());
  std::vector<std::uint8_t> stub;
  RpcStatus s = MarshalRequest(op, frame, stub);
  if (s != RPC_S_OK) return s;
  std::vector<std::uint8_t> response;
  if ((s = CallRaw(opnum, stub, response, fault)) != RPC_S_OK) return s;
  return UnmarshalResponse(op, response, false, limits_, frame);
}

}  // namespace vex::rpc
