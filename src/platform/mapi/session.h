// Logging on to the embedded mail system: a session on one mailbox (a legacy DN) of a
// mail system file, or of a mail system already open. Here the layer chooses the
// provider behind its objects (the session object itself is in session_object.h);
// MAPILogonEx (mapi.h) comes here through a profile.
//
// Thread-safe; sessions are shared by many threads without the caller locking.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mapi/interfaces.h"

namespace mapi {

class MailSystem;

struct SessionOptions {
  // Named in log lines; a profile in use cannot be copied over (see profiles.h).
  std::string profile_name;
  // Whether opening the default store may go ahead without a public folder store.
  std::function<bool()> ignore_no_public_folders;
};

// A session on the mailbox `mailbox_dn` of the mail system at `path`, or of
// `mail_system`; MAPI_E_LOGON_FAILED when the mail system has no such mailbox.
HRESULT OpenMailSystemSession(const std::string& path, std::u16string_view mailbox_dn, SessionOptions options,
                              IMAPISession** session);
HRESULT OpenMailSystemSession(std::shared_ptr<MailSystem> mail_system, std::u16string_view mailbox_dn,
                              SessionOptions options, IMAPISession** session);

}  // namespace mapi
