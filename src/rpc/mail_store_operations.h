// MailStoreOperations: the manager routines of operations 2 to 14 of the mail store RPC
// interface, as the service runs them. Every call logs its opening line, makes a mail
// store object of its own (CreateMailStore), decodes the payload of operations 4 and 7,
// calls the mail store, logs a failure or a success line and releases the object. The
// XML documents of operations 3, 6, 7, 8, 10 and 14 are encoded and copied into the
// caller's buffer, or answered with 7 and the length the caller needs.
//
// A payload of an odd number of bytes is delivered as ⌈bytes ÷ 2⌉ units, the last one
// padded with a zero byte (the decoder ignores it). Operation 13 copies the mail store's
// text as it is, never past the caller's buffer. Plain document text is wiped before its
// memory is freed.
//
// Holds only the settings it was made with; any number of runtime workers call it at once.
#pragma once

#include <cstddef>

#include "rpc/mail_store_routines.h"
#include "rpc/rpc_settings.h"

namespace vex::rpc {

class MailStoreOperations : public MailStoreRoutines {
 public:
  explicit MailStoreOperations(const OperationSettings& settings = OperationSettings{})
      : max_payload_text_bytes_(settings.max_payload_text_bytes) {}

  MailStoreResult RefreshAddressLookupEntries() override;
  MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t userId, std::span<char16_t> buffer,
                                                        std::int32_t& length) override;
  MailStoreResult SetPersonalEmailFoldersForRedirection(std::int32_t userId, std::u16string_view payload) override;
  MailStoreResult SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                   std::u16string_view recipients) override;
  MailStoreResult GetPublicFoldersList(std::u16string_view unused, std::span<char16_t> buffer,
                                       std::int32_t& length) override;
  MailStoreResult CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                std::span<char16_t> buffer, std::int32_t& length) override;
  MailStoreResult GetUserPrivateFolders(std::int32_t userId, std::span<char16_t> buffer,
                                        std::int32_t& length) override;
  MailStoreResult ValidatePublicFolderPresent(std::u16string_view firstPart, std::u16string_view secondPart) override;
  MailStoreResult GetPersonalAddressBookList(std::int32_t userId, std::span<char16_t> buffer,
                                             std::int32_t& length) override;
  MailStoreResult ValidateServerExists(std::u16string_view server) override;
  MailStoreResult AddAddressLookupEntry(std::u16string_view smtpAddress) override;
  MailStoreResult ValidateAddressBookDomain(std::u16string_view addressBook, std::span<char16_t> buffer,
                                            std::int32_t& length, std::int32_t& value) override;
  MailStoreResult GetAvailableServers(std::int32_t userId, std::span<char16_t> buffer,
                                      std::int32_t& length) override;

 private:
  std::size_t max_payload_text_bytes_;
};

}  // namespace vex::rpc
