/*
 * Turns typed calls into marshalling frames and back. A method sizes a frame from the interface
 * table, writes its [in] arguments into the slots of that operation's parameters, and sends it
 * through Call, or through CallBuffer when the operation answers with a buffer. The slot numbers
 * used here must agree with the order of the parameter table, since they are plain indexes. Bind
 * has to succeed before the calls, which share one client and one last fault status.
 */
#include "rpc/mail_store_client.h"

#include <algorithm>

#include "rpc/mail_store_interface.h"

namespace vex::rpc {
namespace {


// Gives the frame one slot for each parameter, [out] ones included, so an index is the parameter's
// position in the table. GetPublicFoldersList gets four: text, size, buffer, length. `opnum` is
// not checked and must be below 15.
NdrFrame FrameFor(std::uint16_t opnum) {
  NdrFrame f;
  f.args.resize(MailStoreInterface().operations[opnum].params.size());
  return f;
}

}  // namespace

RpcStatus MailStoreClient::Bind(std::uint16_t max_fragment) {
  return client_.Bind(MailStoreInterface().syntax, max_fragment);
}

RpcStatus MailStoreClient::Call(std::uint16_t opnum, NdrFrame& frame, MailStoreResult& result) {
  // Cleared first so that a fault from an earlier call does not show after this one.
  last_fault_ = 0;
  RpcStatus s = client_.Call(MailStoreInterface().operations[opnum], opnum, frame, &last_fault_);
  // The routine's own result exists only when the call went through; on another status `result`
  // keeps what the caller had in it.
  if (s == RPC_S_OK) result = static_cast<MailStoreResult>(frame.result);
  return s;
}

// `buffer_index` is the slot of the [out] buffer, and the length is expected right after it. When
// the call fails, `answer` stays as it was passed in.
RpcStatus MailStoreClient::CallBuffer(std::uint16_t opnum, NdrFrame& frame, std::size_t buffer_index,
                                      BufferAnswer& answer) {
  RpcStatus s = Call(opnum, frame, answer.result);
  if (s != RPC_S_OK) return s;
  answer.buffer = std::move(frame.args[buffer_index].wide);
  answer.length = frame.args[buffer_index + 1].number;
  // A slot past the length exists only for ValidateAddressBookDomain: with the buffer at 2 and
  // five slots, 4 < 5 reads the number. For CheckUserPermissionsOnFolders 3 + 2 is not below 5, so
  // `value` keeps its old content, which matters when an answer is reused.
  if (buffer_index + 2 < frame.args.size()) answer.value = frame.args[buffer_index + 2].number;
  return s;
}

// Slot 0 is the fixed [out] array and slot 1 the caller's length. The name is taken whenever the
// call went through, so `result` has to be checked as well.
RpcStatus MailStoreClient::GetServiceName(std::int32_t length, std::string& name, MailStoreResult& result) {
  NdrFrame f = FrameFor(kGetServiceName);
  f.args[1].number = length;
  RpcStatus s = Call(kGetServiceName, f, result);
  if (s == RPC_S_OK) {
    const auto& chars = f.args[0].chars;
    // Cuts at the first NUL; an array without one is taken whole instead of being read past its
    // end.
    auto end = std::find(chars.begin(), chars.end(), '\0');
    name.assign(chars.begin(), end);
  }
  return s;
}

RpcStatus MailStoreClient::GetServiceProcessId(std::int32_t& processId, MailStoreResult& result) {
  NdrFrame f = FrameFor(kGetServiceProcessId);
  RpcStatus s = Call(kGetServiceProcessId, f, result);
  if (s == RPC_S_OK) processId = f.args[0].number;
  return s;
}

RpcStatus MailStoreClient::RefreshAddressLookupEntries(MailStoreResult& result) {
  NdrFrame f = FrameFor(kRefreshAddressLookupEntries);
  return Call(kRefreshAddressLookupEntries, f, result);
}

RpcStatus MailStoreClient::GetPersonalEmailFoldersForRedirection(std::int32_t userId, std::int32_t bufferSize,
                                                                 BufferAnswer& answer) {
  NdrFrame f = FrameFor(kGetPersonalEmailFoldersForRedirection);
  f.args[0].number = userId;
  f.args[1].number = bufferSize;
  // The buffer is in slot 2 because two [in] numbers come before it.
  return CallBuffer(kGetPersonalEmailFoldersForRedirection, f, 2, answer);
}

RpcStatus MailStoreClient::SetPersonalEmailFoldersForRedirection(std::int32_t userId, std::u16string_view payload,
                                                                 MailStoreResult& result) {
  NdrFrame f = FrameFor(kSetPersonalEmailFoldersForRedirection);
  f.args[0].number = userId;
  f.args[1].text = payload;
  return Call(kSetPersonalEmailFoldersForRedirection, f, result);
}

RpcStatus MailStoreClient::SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                            std::u16string_view recipients, MailStoreResult& result) {
  NdrFrame f = FrameFor(kSendEmailMessage);
  f.args[0].text = subject;
  f.args[1].text = body;
  f.args[2].text = recipients;
  return Call(kSendEmailMessage, f, result);
}

RpcStatus MailStoreClient::GetPublicFoldersList(std::u16string_view unused, std::int32_t bufferSize,
                                                BufferAnswer& answer) {
  NdrFrame f = FrameFor(kGetPublicFoldersList);
  // Still sent, since the wire layout has a string in slot 0 and the size must stay in slot 1.
  f.args[0].text = unused;
  f.args[1].number = bufferSize;
  return CallBuffer(kGetPublicFoldersList, f, 2, answer);
}

RpcStatus MailStoreClient::CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                         std::int32_t bufferSize, BufferAnswer& answer) {
  NdrFrame f = FrameFor(kCheckUserPermissionsOnFolders);
  f.args[0].number = userId;
  f.args[1].text = payload;
  f.args[2].number = bufferSize;
  // The extra payload slot moves the buffer to 3 and its length to 4.
  return CallBuffer(kCheckUserPermissionsOnFolders, f, 3, answer);
}

RpcStatus MailStoreClient::GetUserPrivateFolders(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer) {
  NdrFrame f = FrameFor(kGetUserPrivateFolders);
  f.args[0].number = userId;
  f.args[1].number = bufferSize;
  return CallBuffer(kGetUserPrivateFolders, f, 2, answer);
}

RpcStatus MailStoreClient::ValidatePublicFolderPresent(std::u16string_view firstPart, std::u16string_view secondPart,
                                                       MailStoreResult& result) {
  NdrFrame f = FrameFor(kValidatePublicFolderPresent);
  f.args[0].text = firstPart;
  f.args[1].text = secondPart;
  return Call(kValidatePublicFolderPresent, f, result);
}

RpcStatus MailStoreClient::GetPersonalAddressBookList(std::int32_t userId, std::int32_t bufferSize,
                                                      BufferAnswer& answer) {
  NdrFrame f = FrameFor(kGetPersonalAddressBookList);
  f.args[0].number = userId;
  f.args[1].number = bufferSize;
  return CallBuffer(kGetPersonalAddressBookList, f, 2, answer);
}

RpcStatus MailStoreClient::ValidateServerExists(std::u16string_view server, MailStoreResult& result) {
  NdrFrame f = FrameFor(kValidateServerExists);
  f.args[0].text = server;
  return Call(kValidateServerExists, f, result);
}

RpcStatus MailStoreClient::AddAddressLookupEntry(std::u16string_view smtpAddress, MailStoreResult& result) {
  NdrFrame f = FrameFor(kAddAddressLookupEntry);
  f.args[0].text = smtpAddress;
  return Call(kAddAddressLookupEntry, f, result);
}

RpcStatus MailStoreClient::ValidateAddressBookDomain(std::u16string_view addressBook, std::int32_t bufferSize,
                                                     BufferAnswer& answer) {
  NdrFrame f = FrameFor(kValidateAddressBookDomain);
  f.args[0].text = addressBook;
  f.args[1].number = bufferSize;
  // The fifth slot, the number, reaches the caller as `answer.value`.
  return CallBuffer(kValidateAddressBookDomain, f, 2, answer);
}

RpcStatus MailStoreClient::GetAvailableServers(std::int32_t userId, std::int32_t bufferSize, BufferAnswer& answer) {
  NdrFrame f = FrameFor(kGetAvailableServers);
  f.args[0].number = userId;
  f.args[1].number = bufferSize;
  return CallBuffer(kGetAvailableServers, f, 2, answer);
}

}  // namespace vex::rpc
