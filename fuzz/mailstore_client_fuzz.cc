// Plays a hostile server to the mail store client: the client binds and makes calls
// over a real Unix socket whose far end answers with the fuzz input, so the client's PDU
// reader, reassembly of fragmented responses and the unmarshalling of every operation's
// [out] values see arbitrary bytes. The first byte picks the operation.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "platform/dcerpc/rpc_client.h"
#include "rpc/mail_store_client.h"

namespace {

constexpr std::size_t kMaxAnswer = 64 * 1024;  // well inside the socket buffer

struct Listener {
  Listener() {
    char dir[] = "/tmp/mailstore-client-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    path = std::string(dir) + "/sock";
    fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0) {
      std::abort();
    }
  }
  std::string path;
  vex::UniqueFd fd;
};

void CallOne(vex::rpc::MailStoreClient& client, std::uint8_t op) {
  vex::rpc::MailStoreResult result{};
  vex::rpc::BufferAnswer answer;
  std::string name;
  std::int32_t pid = 0;
  switch (op % 15) {
    case 0: client.GetServiceName(200, name, result); break;
    case 1: client.GetServiceProcessId(pid, result); break;
    case 2: client.RefreshAddressLookupEntries(result); break;
    case 3: client.GetPersonalEmailFoldersForRedirection(7, 64, answer); break;
    case 4: client.SetPersonalEmailFoldersForRedirection(7, u"payload", result); break;
    case 5: client.SendEmailMessage(u"s", u"b", u"a@x", result); break;
    case 6: client.GetPublicFoldersList(u"", 64, answer); break;
    case 7: client.CheckUserPermissionsOnFolders(7, u"payload", 64, answer); break;
    case 8: client.GetUserPrivateFolders(7, 64, answer); break;
    case 9: client.ValidatePublicFolderPresent(u"a", u"b", result); break;
    case 10: client.GetPersonalAddressBookList(7, 64, answer); break;
    case 11: client.ValidateServerExists(u"srv", result); break;
    case 12: client.AddAddressLookupEntry(u"a@x", result); break;
    case 13: client.ValidateAddressBookDomain(u"book", 64, answer); break;
    default: client.GetAvailableServers(7, 64, answer); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  if (size == 0 || size - 1 > kMaxAnswer) return 0;
  vex::rpc::RpcClient transport;
  if (transport.ConnectUnix(listener.path) != vex::rpc::RPC_S_OK) std::abort();
  vex::UniqueFd server(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!server.valid()) std::abort();
  std::size_t sent = 0;
  while (sent < size - 1) {
    ssize_t n = ::send(server.get(), data + 1 + sent, size - 1 - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(server.get(), SHUT_WR);  // the client reads end of stream once the answer is used up

  vex::rpc::MailStoreClient client(transport);
  if (client.Bind() == vex::rpc::RPC_S_OK) {
    // A second call on the same association reads whatever the first left behind.
    CallOne(client, data[0]);
    CallOne(client, static_cast<std::uint8_t>(data[0] / 15));
  }
  return 0;
}
