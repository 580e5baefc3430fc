// MailStoreRoutines: the manager routines of operations 2 to 14 of the mail store RPC
// interface, as the mail store provides them. The dispatcher (mail_store_dispatcher.h)
// unmarshals a call and hands its arguments here on a runtime worker thread; many calls
// run at once, so an implementation must be safe to call from several threads.
//
// A `buffer` is the caller's [out] array, exactly bufferSize units long and zero-filled;
// a payload is the wire string's units up to (not including) its terminator, inner zero
// units included.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "mailstore/mail_store_result.h"

namespace vex::rpc {

using mailstore::MailStoreResult;

class MailStoreRoutines {
 public:
  virtual ~MailStoreRoutines() = default;

  virtual MailStoreResult RefreshAddressLookupEntries() = 0;
  virtual MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t userId, std::span<char16_t> buffer,
                                                                std::int32_t& length) = 0;
  virtual MailStoreResult SetPersonalEmailFoldersForRedirection(std::int32_t userId, std::u16string_view payload) = 0;
  virtual MailStoreResult SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                           std::u16string_view recipients) = 0;
  virtual MailStoreResult GetPublicFoldersList(std::u16string_view unused, std::span<char16_t> buffer,
                                               std::int32_t& length) = 0;
  virtual MailStoreResult CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                        std::span<char16_t> buffer, std::int32_t& length) = 0;
  virtual MailStoreResult GetUserPrivateFolders(std::int32_t userId, std::span<char16_t> buffer,
                                                std::int32_t& length) = 0;
  virtual MailStoreResult ValidatePublicFolderPresent(std::u16string_view firstPart, std::u16string_view secondPart) = 0;
  virtual MailStoreResult GetPersonalAddressBookList(std::int32_t userId, std::span<char16_t> buffer,
                                                     std::int32_t& length) = 0;
  virtual MailStoreResult ValidateServerExists(std::u16string_view server) = 0;
  virtual MailStoreResult AddAddressLookupEntry(std::u16string_view smtpAddress) = 0;
  virtual MailStoreResult ValidateAddressBookDomain(std::u16string_view addressBook, std::span<char16_t> buffer,
                                                    std::int32_t& length, std::int32_t& value) = 0;
  virtual MailStoreResult GetAvailableServers(std::int32_t userId, std::span<char16_t> buffer,
                                              std::int32_t& length) = 0;
};

}  // namespace vex::rpc
