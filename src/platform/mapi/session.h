// Session: the IMAPISession of the layer. A session belongs to one mail system and one
// mailbox (its default store); it lists that store and the public folder store, opens
// stores by entry id, and opens any entry of them.
//
// The default store can be opened only when the mail system has a public folder store,
// or when the caller's setting says to ignore its absence (read at every open, so a
// changed setting counts at the next attempt).
//
// Sessions are shared by many threads without the caller locking.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/mail_system.h"

namespace mapi {

struct SessionOptions {
  // Named in log lines; a profile in use cannot be copied over (see profiles.h).
  std::string profile_name;
  // Whether opening the default store may go ahead without a public folder store.
  std::function<bool()> ignore_no_public_folders;
};

// A session on the mailbox `mailbox_dn` of the mail system at `path`.
HRESULT OpenMailSystemSession(const std::string& path, std::u16string_view mailbox_dn, SessionOptions options,
                              IMAPISession** session);
HRESULT OpenMailSystemSession(std::shared_ptr<MailSystem> mail_system, std::u16string_view mailbox_dn,
                              SessionOptions options, IMAPISession** session);

}  // namespace mapi
