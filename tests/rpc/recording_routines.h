// Test manager routines for operations 2 to 14: they record what arrived and answer
// payloads made from their arguments by a rule the test clients know too:
//   "<op{N} user={userId}>" + extra + "é中😀</op>"
// (extra: the payload for operation 7, the address book for 13, else nothing).
// Operation 13 answers 5 with value 4242, the others 0 (or 7 when the buffer is short).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rpc/mail_store_routines.h"

namespace rpc_test {

using mailstore::MailStoreResult;

// Stands in for the real mail store behind the dispatcher, so that a test can check both
// directions of a call. An override first stores its arguments as a RecordedCall; those with an
// output buffer then build a payload with ExpectedPayload and hand it to Deliver. A test compares
// calls() with what it sent, and the answer with its own call of ExpectedPayload. The list of
// calls is the only shared state and is used under a mutex, since calls may come from server
// threads.
struct RecordedCall {
  int opnum;
  // The user id, or 0 for an operation that takes none.
  std::int32_t number;
  // The text arguments in parameter order, for operation 5 subject, body and recipients.
  std::vector<std::u16string> texts;
};

// ExpectedPayload(7, 5, u"ab") gives "<op7 user=5>abé中😀</op>". That is 23 units, not 22
// characters: the emoji lies beyond U+FFFF and takes a surrogate pair. The head is plain ASCII, so
// it can be widened char by char.
inline std::u16string ExpectedPayload(int opnum, std::int32_t userId, std::u16string_view extra) {
  std::string head = "<op" + std::to_string(opnum) + " user=" + std::to_string(userId) + ">";
  std::u16string s(head.begin(), head.end());
  s += extra;
  s += u"\u00e9\u4e2d\U0001F600</op>";
  return s;
}

class RecordingRoutines : public vex::rpc::MailStoreRoutines {
 public:
  // Returns a copy made under the lock, so a test can walk through it while further calls are
  // being recorded.
  std::vector<RecordedCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  MailStoreResult RefreshAddressLookupEntries() override { return Record(2, 0, {}); }
  MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t userId, std::span<char16_t> buffer,
                                                        std::int32_t& length) override {
    // Recorded before the delivery, so a call whose buffer turns out too short is in the list as
    // well.
    Record(3, userId, {});
    return Deliver(ExpectedPayload(3, userId, u""), buffer, length);
  }
  MailStoreResult SetPersonalEmailFoldersForRedirection(std::int32_t userId, std::u16string_view payload) override {
    return Record(4, userId, {std::u16string(payload)});
  }
  MailStoreResult SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                   std::u16string_view recipients) override {
    return Record(5, 0, {std::u16string(subject), std::u16string(body), std::u16string(recipients)});
  }
  MailStoreResult GetPublicFoldersList(std::u16string_view unused, std::span<char16_t> buffer,
                                       std::int32_t& length) override {
    Record(6, 0, {std::u16string(unused)});
    return Deliver(ExpectedPayload(6, 0, u""), buffer, length);
  }
  MailStoreResult CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                std::span<char16_t> buffer, std::int32_t& length) override {
    Record(7, userId, {std::u16string(payload)});
    return Deliver(ExpectedPayload(7, userId, payload), buffer, length);
  }
  MailStoreResult GetUserPrivateFolders(std::int32_t userId, std::span<char16_t> buffer,
                                        std::int32_t& length) override {
    Record(8, userId, {});
    return Deliver(ExpectedPayload(8, userId, u""), buffer, length);
  }
  MailStoreResult ValidatePublicFolderPresent(std::u16string_view firstPart, std::u16string_view secondPart) override {
    return Record(9, 0, {std::u16string(firstPart), std::u16string(secondPart)});
  }
  MailStoreResult GetPersonalAddressBookList(std::int32_t userId, std::span<char16_t> buffer,
                                             std::int32_t& length) override {
    Record(10, userId, {});
    return Deliver(ExpectedPayload(10, userId, u""), buffer, length);
  }
  MailStoreResult ValidateServerExists(std::u16string_view server) override {
    return Record(11, 0, {std::u16string(server)});
  }
  MailStoreResult AddAddressLookupEntry(std::u16string_view smtpAddress) override {
    return Record(12, 0, {std::u16string(smtpAddress)});
  }
  MailStoreResult ValidateAddressBookDomain(std::u16string_view addressBook, std::span<char16_t> buffer,
                                            std::int32_t& length, std::int32_t& value) override {
    Record(13, 0, {std::u16string(addressBook)});
    // Deliver's answer is dropped on purpose of the fixed result: with a short buffer too, the
    // caller gets kNotSupported, the full length and the value.
    Deliver(ExpectedPayload(13, 0, addressBook), buffer, length);
    value = 4242;
    return MailStoreResult::kNotSupported;
  }
  MailStoreResult GetAvailableServers(std::int32_t userId, std::span<char16_t> buffer,
                                      std::int32_t& length) override {
    Record(14, userId, {});
    return Deliver(ExpectedPayload(14, userId, u""), buffer, length);
  }

 private:
  // The overrides pass owned strings made from their views, so a recorded call does not depend on
  // the caller's buffers. The constant success lets operations without output return this call
  // directly.
  MailStoreResult Record(int opnum, std::int32_t number, std::vector<std::u16string> texts) {
    std::lock_guard lock(mutex_);
    calls_.push_back({opnum, number, std::move(texts)});
    return MailStoreResult::kSuccess;
  }
  static MailStoreResult Deliver(const std::u16string& payload, std::span<char16_t> buffer, std::int32_t& length) {
    // Set before the size check, so the caller learns the needed size on failure as well: 23 units
    // for a buffer of 10 give length 23 and kBufferTooSmall, with the buffer untouched. A buffer
    // of exactly 23 is enough, as no terminator is written.
    length = static_cast<std::int32_t>(payload.size());
    if (buffer.size() < payload.size()) return MailStoreResult::kBufferTooSmall;
    std::copy(payload.begin(), payload.end(), buffer.begin());
    return MailStoreResult::kSuccess;
  }

  std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

}  // namespace rpc_test
