/*
 * Describes the operations as data: small parameter constants build the lists, the lists build the
 * operation table, and MailStoreInterface hands out that table with the interface's identity. The
 * client and the dispatcher index their frames by the same positions, so a change to a list has to
 * be followed in both.
 */
#include "rpc/mail_store_interface.h"

namespace vex::rpc {
namespace {


constexpr NdrParam kInLong{NdrDirection::kIn, NdrType::kLong};
constexpr NdrParam kOutLong{NdrDirection::kOut, NdrType::kLong};
constexpr NdrParam kInString{NdrDirection::kIn, NdrType::kWideString};
// `index` is the zero-based position, in the same list, of the [in] long that gives the buffer's
// size.
constexpr NdrParam OutBufferSizedBy(std::uint32_t index) { return {NdrDirection::kOut, NdrType::kSizedWChars, index}; }

constexpr NdrParam kGetServiceNameParams[] = {{NdrDirection::kOut, NdrType::kFixedChars, kServiceNameChars}, kInLong};
constexpr NdrParam kGetServiceProcessIdParams[] = {kOutLong};
// userId, bufferSize, buffer, length: operations 3, 8, 10 and 14.
constexpr NdrParam kUserBufferParams[] = {kInLong, kInLong, OutBufferSizedBy(1), kOutLong};
constexpr NdrParam kSetRedirectionParams[] = {kInLong, kInString};
constexpr NdrParam kSendEmailParams[] = {kInString, kInString, kInString};
constexpr NdrParam kPublicFoldersParams[] = {kInString, kInLong, OutBufferSizedBy(1), kOutLong};
// The payload pushes the size to position 2, hence OutBufferSizedBy(2); 1 would point at the
// string.
constexpr NdrParam kCheckPermissionsParams[] = {kInLong, kInString, kInLong, OutBufferSizedBy(2), kOutLong};
constexpr NdrParam kTwoStringParams[] = {kInString, kInString};
constexpr NdrParam kOneStringParams[] = {kInString};
constexpr NdrParam kAddressBookDomainParams[] = {kInString, kInLong, OutBufferSizedBy(1), kOutLong, kOutLong};

// An entry's position is its operation number, so the order must follow MailStoreOpnum; swapping
// two would pair calls with the wrong parameter list.
const NdrOperation kOperations[kMailStoreOperationCount] = {
    {"GetServiceName", kGetServiceNameParams},
    {"GetServiceProcessId", kGetServiceProcessIdParams},
    {"RefreshAddressLookupEntries", {}},
    {"GetPersonalEmailFoldersForRedirection", kUserBufferParams},
    {"SetPersonalEmailFoldersForRedirection", kSetRedirectionParams},
    {"SendEmailMessage", kSendEmailParams},
    {"GetPublicFoldersList", kPublicFoldersParams},
    {"CheckUserPermissionsOnFolders", kCheckPermissionsParams},
    {"GetUserPrivateFolders", kUserBufferParams},
    {"ValidatePublicFolderPresent", kTwoStringParams},
    {"GetPersonalAddressBookList", kUserBufferParams},
    {"ValidateServerExists", kOneStringParams},
    {"AddAddressLookupEntry", kOneStringParams},
    {"ValidateAddressBookDomain", kAddressBookDomainParams},
    {"GetAvailableServers", kUserBufferParams},
};

}  // namespace

const RpcInterface& MailStoreInterface() {
  // Built on the first call, which C++ makes happen once even when threads meet here. The server
  // registers and unregisters through this same object.
  static const RpcInterface iface{
      {UuidConstant(kMailStoreInterfaceUuid), 0, 1},
      kOperations,
  };
  return iface;
}

}  // namespace vex::rpc
