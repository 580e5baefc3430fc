/*
 * Turns a mailbox DN into a session object. The path overload opens the mail system file and hands
 * it to the other overload, which looks the mailbox up and passes its record on. Both null the
 * output before the work that can fail.
 */
#include "platform/mapi/session.h"

#include <utility>

#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/session_object.h"

namespace mapi {

HRESULT OpenMailSystemSession(std::shared_ptr<MailSystem> mail_system, std::u16string_view mailbox_dn,
                              SessionOptions options, IMAPISession** session) {
  if (!session || !mail_system) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  StoreRecord mailbox;
  HRESULT hr = mail_system->FindMailbox(mailbox_dn, &mailbox);
  if (FAILED(hr)) {
    std::u16string dn(mailbox_dn);
    std::u16string path = WideText(mail_system->Path());
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MAPILogonEx - mailbox '%s' of the profile not found in '%s', result=0x%08x.", dn.c_str(),
                   path.c_str(), static_cast<unsigned>(hr));
    // An unknown mailbox is reported as a failed logon; other lookup errors pass through
    // unchanged.
    return hr == MAPI_E_NOT_FOUND ? MAPI_E_LOGON_FAILED : hr;
  }
  // The one mail system serves as both providers, so this copy has to be taken before mail_system
  // is moved from.
  std::shared_ptr<StoreProvider> stores = mail_system;
  return OpenSessionObject(std::move(stores), std::move(mail_system), std::move(mailbox), std::move(options), session);
}

HRESULT OpenMailSystemSession(const std::string& path, std::u16string_view mailbox_dn, SessionOptions options,
                              IMAPISession** session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  std::shared_ptr<MailSystem> ms;
  if (HRESULT hr = MailSystem::Open(path, &ms); FAILED(hr)) return hr;
  return OpenMailSystemSession(std::move(ms), mailbox_dn, std::move(options), session);
}

}  // namespace mapi
