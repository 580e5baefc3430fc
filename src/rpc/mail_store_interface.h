// The mail store RPC interface on the wire: its identity, its endpoint and the parameter
// table of each of its fifteen operations, matching MailStore.idl. Constants; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dcerpc/rpc_interface.h"

namespace vex::rpc {

inline constexpr std::string_view kMailStoreInterfaceUuid = "461e441f-860d-4091-9a95-a51f4222a35a";
inline constexpr std::string_view kMailStoreProtseq = "ncacn_np";
inline constexpr std::string_view kMailStoreEndpoint = "\\pipe\\KelvMailstore";
inline constexpr std::uint32_t kServiceNameChars = 200;

enum MailStoreOpnum : std::uint16_t {
  kGetServiceName = 0,
  kGetServiceProcessId = 1,
  kRefreshAddressLookupEntries = 2,
  kGetPersonalEmailFoldersForRedirection = 3,
  kSetPersonalEmailFoldersForRedirection = 4,
  kSendEmailMessage = 5,
  kGetPublicFoldersList = 6,
  kCheckUserPermissionsOnFolders = 7,
  kGetUserPrivateFolders = 8,
  kValidatePublicFolderPresent = 9,
  kGetPersonalAddressBookList = 10,
  kValidateServerExists = 11,
  kAddAddressLookupEntry = 12,
  kValidateAddressBookDomain = 13,
  kGetAvailableServers = 14,
  kMailStoreOperationCount = 15,
};

const RpcInterface& MailStoreInterface();

}  // namespace vex::rpc
