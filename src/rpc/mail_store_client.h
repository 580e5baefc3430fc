// MailStoreClient: typed calls of the mail store RPC interface over a bound RpcClient,
// for tools and tests. Each call answers the runtime status (RPC_S_OK when the call went
// through) and puts the operation's MailStoreResult and [out] values into its arguments.
// Borrows the RpcClient; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailstore/mail_store_result.h"
#include "platform/dcerpc/rpc_client.h"

namespace vex::rpc {

using mailstore::MailStoreResult;

struct BufferAnswer {
  MailStoreResult result = MailStoreResult::kFailure;
  std::vector<char16_t> buffer;  // bufferSize units as the server sent them
  std::int32_t length = 0;
  std::int32_t value = 0;        // ValidateAddressBookDomain only
};

class MailStoreClient {
 public:
  explicit MailStoreClient(RpcClient& client) : client_(client) {}

  // Binds the interface on the client's connection.
  RpcStatus Bind(std::uint16_t max_fragment = 5840);

  RpcStatus GetServiceName(std::int32_t length, std::string& name, MailStoreResult& result);
  RpcStatus GetServiceProcessId(std::int32_t& processId, MailStoreResult& result);
  RpcStatus RefreshAddressLookupEntries(MailStoreResult& result);
  RpcStatus GetPersonalEmailFoldersForRedirection(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer);
  RpcStatus SetPersonalEmailFoldersForRedirection(std::int32_t userId, std::u16string_view payload,
                                                            MailStoreResult& result);
  RpcStatus SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                       std::u16string_view recipients, MailStoreResult& result);
  RpcStatus GetPublicFoldersList(std::u16string_view unused, std::int32_t bufferSize, BufferAnswer& answer);
  RpcStatus CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                    std::int32_t bufferSize, BufferAnswer& answer);
  RpcStatus GetUserPrivateFolders(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer);
  RpcStatus ValidatePublicFolderPresent(std::u16string_view firstPart, std::u16string_view secondPart,
                                                  MailStoreResult& result);
  RpcStatus GetPersonalAddressBookList(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer);
  RpcStatus ValidateServerExists(std::u16string_view server, MailStoreResult& result);
  RpcStatus AddAddressLookupEntry(std::u16string_view smtpAddress, MailStoreResult& result);
  RpcStatus ValidateAddressBookDomain(std::u16string_view addressBook, std::int32_t bufferSize,
                                                BufferAnswer& answer);
  RpcStatus GetAvailableServers(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer);

  // The fault status of the last call that failed with RPC_S_CALL_FAILED.
  std::uint32_t last_fault() const { return last_fault_; }

 private:
  RpcStatus Call(std::uint16_t opnum, NdrFrame& frame, MailStoreResult& result);
  RpcStatus CallBuffer(std::uint16_t opnum, NdrFrame& frame, std::size_t buffer_index,
                                 BufferAnswer& answer);

  RpcClient& client_;
  std::uint32_t last_fault_ = 0;
};

}  // namespace vex::rpc
