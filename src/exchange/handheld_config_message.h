// The handheld configuration message of a mailbox: the tags of its five properties and
// the way to it (the user's store opened as administrator, the hidden folder
// "QuilletHandheldInfo" below the store's root, the message of class
// "Vex.Quillet.Handheld.Config" opened for writing). This service reads and updates the
// message; it never creates it. Private to this folder; one request's thread.
#pragma once

#include <string_view>

#include "exchange/mail_store_exchange.h"
#include "platform/mapi/mapi.h"

namespace exchange {

inline constexpr mapi::ULONG kRedirectFromSelectedTag = 0x60220003;
inline constexpr mapi::ULONG kSelectedFolderCountTag = 0x60240003;
inline constexpr mapi::ULONG kSelectedFolderTimeTag = 0x60250040;
inline constexpr mapi::ULONG kRedirectSentItemsTag = 0x60700003;
inline constexpr mapi::ULONG kSentItemsActivationTimeTag = 0x60710040;

struct HandheldConfigMessage {
  mapi::MapiPtr<mapi::IMsgStore> store;
  mapi::MapiPtr<mapi::IMessage> message;
};

// Opens the message of the mailbox. With `function`, each step that fails is logged at
// kLogLevelError under that name ("%s - Error in OpenMsgStore, result=0x%08x." ...); a message
// that cannot be found or opened without a failing result is not logged. False when
// there is no message.
bool OpenHandheldConfigMessage(MailStoreExchange& mail_store, std::u16string_view mailbox_dn,
                               std::u16string_view server_dn, const char16_t* function, HandheldConfigMessage* out);

}  // namespace exchange
