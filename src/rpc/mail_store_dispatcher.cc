/*
 * Bridges the runtime's untyped frames and the typed routines: Invoke picks the routine by
 * operation number, hands it the unmarshalled slots in the order of the interface table, and
 * stores its result in the frame for the way back. The routines write [out] values straight into
 * the frame's slots, so no copying step follows the switch.
 */
#include "rpc/mail_store_dispatcher.h"

#include "rpc/mail_store_interface.h"
#include "rpc/service_identity.h"

namespace vex::rpc {
namespace {

// Views the slot's own storage, so what a routine writes lands in the frame. The span carries its
// own size as the bound, which is why the size argument in the slot before it is not passed on.
std::span<char16_t> Buffer(NdrValue& v) { return std::span<char16_t>(v.wide.data(), v.wide.size()); }

}  // namespace

void MailStoreDispatcher::Invoke(std::uint16_t opnum, NdrFrame& frame) {
  auto& a = frame.args;
  // Stays the answer when there are no routines or the number has no case.
  MailStoreResult r = MailStoreResult::kFailure;
  MailStoreRoutines* m = routines_.get();
  switch (opnum) {
    case kGetServiceName:
      r = GetServiceName(a[0].chars.data(), a[1].number);
      break;
    case kGetServiceProcessId:
      r = GetServiceProcessId(&a[0].number);
      break;
    case kRefreshAddressLookupEntries:
      if (m) r = m->RefreshAddressLookupEntries();
      break;
    case kGetPersonalEmailFoldersForRedirection:
      if (m) r = m->GetPersonalEmailFoldersForRedirection(a[0].number, Buffer(a[2]), a[3].number);
      break;
    case kSetPersonalEmailFoldersForRedirection:
      if (m) r = m->SetPersonalEmailFoldersForRedirection(a[0].number, a[1].text);
      break;
    case kSendEmailMessage:
      if (m) r = m->SendEmailMessage(a[0].text, a[1].text, a[2].text);
      break;
    case kGetPublicFoldersList:
      if (m) r = m->GetPublicFoldersList(a[0].text, Buffer(a[2]), a[3].number);
      break;
    case kCheckUserPermissionsOnFolders:
      // The buffer is one slot further on than in the other buffer operations, because the payload
      // comes before the size.
      if (m) r = m->CheckUserPermissionsOnFolders(a[0].number, a[1].text, Buffer(a[3]), a[4].number);
      break;
    case kGetUserPrivateFolders:
      if (m) r = m->GetUserPrivateFolders(a[0].number, Buffer(a[2]), a[3].number);
      break;
    case kValidatePublicFolderPresent:
      if (m) r = m->ValidatePublicFolderPresent(a[0].text, a[1].text);
      break;
    case kGetPersonalAddressBookList:
      if (m) r = m->GetPersonalAddressBookList(a[0].number, Buffer(a[2]), a[3].number);
      break;
    case kValidateServerExists:
      if (m) r = m->ValidateServerExists(a[0].text);
      break;
    case kAddAddressLookupEntry:
      if (m) r = m->AddAddressLookupEntry(a[0].text);
      break;
    case kValidateAddressBookDomain:
      if (m) r = m->ValidateAddressBookDomain(a[0].text, Buffer(a[2]), a[3].number, a[4].number);
      break;
    case kGetAvailableServers:
      if (m) r = m->GetAvailableServers(a[0].number, Buffer(a[2]), a[3].number);
      break;
    default:
      break;  // the runtime refuses operation numbers beyond the table before this
  }
  // The result travels as 16 bits, and MailStoreClient casts it back.
  frame.result = static_cast<std::uint16_t>(r);
}

}  // namespace vex::rpc
