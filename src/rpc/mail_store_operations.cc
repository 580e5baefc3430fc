/*
 * Carries out operations 2 to 14 against the mail store. Each method picks its log lines and
 * passes a lambda to Frame, which creates a mail store object, runs the lambda and logs the
 * result. Methods that answer with a document go through Delivered, which lets the mail store fill
 * the text, and Deliver, which encodes it into the caller's buffer; incoming payloads pass through
 * DecodeRequestPayload first. Wire texts are escaped by Text for the log, while the mail store
 * gets the caller's original.
 */
#include "rpc/mail_store_operations.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/secure_memory.h"
#include "logging/log_call.h"
#include "logging/log_level.h"
#include "mailstore/mail_store.h"
#include "mailstore/mail_store_factory.h"
#include "mailstore/mail_store_handle.h"
#include "rpc/payload_units.h"
#include "rpc/request_payload.h"
#include "transcoder/payload_transcoder.h"

namespace vex::rpc {
namespace {

using mailstore::MailStoreHandle;

// The document text of one call, wiped when the call ends.
struct PlainText {
  PlainText() = default;
  // Copying is off, and with it moving, so the text has a single owner whose destructor wipes it
  // on each way out of the scope.
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  ~PlainText() { WipeString(text); }
  std::u16string text;
};

// The log wording of one operation. `success` and `failure` receive the same arguments, so their
// placeholders must match the values given to Frame in number, type and order.
struct LogLines {
  int opening_level;
  const char16_t* opening;  // without arguments, except where `opening_has_arguments`
  const char16_t* success;
  const char16_t* failure;
  bool opening_has_arguments = false;
};

// What a call got from the mail store, and what it answers (a document that does not fit
// the caller's buffer turns a success into 7).
struct Outcome {
  // `store` decides between the success and the failure line in the log; `answer` goes back to the
  // caller.
  MailStoreResult store;
  MailStoreResult answer;
};

// For results that no buffer check has changed: log and caller see the same value.
Outcome Answered(MailStoreResult result) { return {result, result}; }

// Caps the count at 2147483647, because a larger size would not fit the signed length and could
// turn negative.
std::int32_t UnitLength(std::size_t units) {
  return static_cast<std::int32_t>(std::min<std::size_t>(units, std::numeric_limits<std::int32_t>::max()));
}

// The common frame: the opening line, a mail store object of the call's own, the call,
// the failure or success line, the release. Without a mail store object the answer is 6
// and nothing more is logged. The lines' arguments follow `lines`.
template <class Call, class... A>
MailStoreResult Frame(const LogLines& lines, Call call, const A&... args) {
  // An opening line without placeholders is logged without the arguments, which then serve the
  // closing line alone.
  if (lines.opening_has_arguments) {
    LogMessageW(lines.opening_level, lines.opening, args...);
  } else {
    LogMessageW(lines.opening_level, lines.opening);
  }
  MailStoreHandle store = mailstore::CreateMailStore();
  // `call` has not run at this point, so the caller's buffer, length and value are left as they
  // came in.
  if (store.IsEmpty()) return MailStoreResult::kFailure;
  const Outcome outcome = call(store);
  // Tests the store's result, not the answer: a document that was read but does not fit logs as a
  // success while the caller gets 7.
  if (outcome.store != MailStoreResult::kSuccess) {
    LogMessageW(kLogLevelError, lines.failure, args...);
  } else {
    LogMessageW(kLogLevelInfo, lines.success, args...);
  }
  store.Release();
  return outcome.answer;
}

// Encodes the document and copies the payload into the caller's buffer: n = ⌈bytes ÷ 2⌉
// units when the buffer holds n, else nothing and 7. `length` is n either way. Works on
// a counted reference of its own to the call's mail store.
MailStoreResult Deliver(const MailStoreHandle& store, const std::u16string& xml, std::span<char16_t> buffer,
                        std::int32_t& length) {
  const MailStoreHandle reference(store);
  const ByteStream payload = EncodeText(xml);
  const std::span<const std::uint8_t> bytes(payload.Data(), payload.Size());
  // Two bytes share one unit, so 5 bytes give 3 units. A buffer of 3 takes them; a buffer of 2
  // gets nothing, with `length` 3 and the answer 7.
  const std::size_t units = PayloadUnitCount(bytes.size());
  // Set before the size test, so a caller that gets 7 knows how many units this document needed.
  length = UnitLength(units);
  if (buffer.size() < units) return MailStoreResult::kBufferTooSmall;
  CopyPayloadUnits(bytes, buffer);
  return MailStoreResult::kSuccess;
}

// A mail store call that fills a document, delivered on success.
template <class Fill>
Outcome Delivered(const MailStoreHandle& store, std::span<char16_t> buffer, std::int32_t& length, Fill fill) {
  // Outlives the Deliver call below and is wiped on both returns.
  PlainText xml;
  // The dereference relies on Frame having turned away an empty handle.
  const MailStoreResult result = fill(*store.get(), xml.text);
  // A failed call delivers nothing: `buffer` and `length` stay untouched, and the store's own
  // result is the answer.
  if (result != MailStoreResult::kSuccess) return Answered(result);
  // The store's success is kept beside Deliver's result, so a short buffer changes the answer and
  // not the log line.
  return {result, Deliver(store, xml.text, buffer, length)};
}

// A wire text as a terminated string for the log lines. Characters that could end a log
// line or start another (control characters other than the tab, and the Unicode line
// and paragraph separators) are written as escapes, so that a caller's text stays
// within its own line.
std::u16string Text(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  // A lower bound: an escape takes two or six characters, so the string may still grow.
  out.reserve(text.size());
  for (const char16_t c : text) {
    // The range 0x7F to 0x9F covers DEL and the C1 controls, among them U+0085, the next-line
    // character.
    const bool breaks_lines =
        (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (!breaks_lines) {
      out.push_back(c);
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      out += u"\\u";
      // Writes four hex digits from the highest down: for U+2028 the shifts 12, 8, 4 and 0 pick 2,
      // 0, 2 and 8; for 0x1B the digits are 001B.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  return out;
}

}  // namespace

MailStoreResult MailStoreOperations::RefreshAddressLookupEntries() {
  static constexpr LogLines kLines{kLogLevelInfo, u"RefreshAddressLookupEntries called",
                                   u"RefreshAddressLookupEntries successful", u"RefreshAddressLookupEntries failed"};
  // The mail store answers with a bool here, so the caller gets no finer code than kFailure.
  return Frame(kLines, [](const MailStoreHandle& store) {
    return Answered(store->TriggerAddressLookupForAllDomains() ? MailStoreResult::kSuccess
                                                                : MailStoreResult::kFailure);
  });
}

MailStoreResult MailStoreOperations::GetPersonalEmailFoldersForRedirection(std::int32_t userId,
                                                                           std::span<char16_t> buffer,
                                                                           std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"GetPersonalEmailFoldersForRedirection called",
                                   u"GetPersonalEmailFoldersForRedirection successful for User id=%d",
                                   u"GetPersonalEmailFoldersForRedirection failed for User id=%d"};
  // `userId` is given twice: captured for the mail store call, and passed after the lambda for the
  // closing log line. `buffer` and `length` are captured by reference and filled during the call.
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        return Delivered(store, buffer, length, [&](mailstore::MailStore& m, std::u16string& xml) {
          return m.GetPersonalEmailFoldersForRedirection(userId, xml);
        });
      },
      userId);
}

MailStoreResult MailStoreOperations::SetPersonalEmailFoldersForRedirection(std::int32_t userId,
                                                                           std::u16string_view payload) {
  // The one opening line with a placeholder, so the last field is true; without it Frame would log
  // %d with no argument behind it.
  static constexpr LogLines kLines{kLogLevelTrace, u"SetPersonalEmailRedirection for userconfig id =%d",
                                   u"SetPersonalEmailFoldersForRedirection successful for User id=%d",
                                   u"SetPersonalEmailFoldersForRedirection failed for User id=%d", true};
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        // A payload that does not decode reaches the mail store as an empty document.
        PlainText xml;
        DecodeRequestPayload(u"SetPersonalEmailFoldersForRedirection", payload, max_payload_text_bytes_, xml.text);
        // `xml` is wiped when the lambda returns, before Frame writes the closing line.
        return Answered(store->SetPersonalEmailFoldersForRedirection(userId, xml.text));
      },
      userId);
}

MailStoreResult MailStoreOperations::SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                                      std::u16string_view recipients) {
  static constexpr LogLines kLines{kLogLevelInfo, u"SendEmailMessage called", u"Subject %s mailed to %s",
                                   u"Failed to mail Subject %s to %s"};
  // Named locals, because Frame gets bare pointers from c_str() that must stay valid until the
  // closing line is logged. The escaped copies are for the log alone; the mail store receives the
  // original subject and recipients.
  const std::u16string subject_text = Text(subject);
  const std::u16string recipients_text = Text(recipients);
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) { return Answered(store->SendEmailMessage(subject, body, recipients)); },
      subject_text.c_str(), recipients_text.c_str());
}

MailStoreResult MailStoreOperations::GetPublicFoldersList(std::u16string_view, std::span<char16_t> buffer,
                                                          std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"GetPublicFoldersList called", u"GetPublicFoldersList successful",
                                   u"GetPublicFoldersList failed"};
  // No arguments follow the lambda, as none of the three lines has a placeholder. The string
  // parameter is ignored and does not narrow the list.
  return Frame(kLines, [&](const MailStoreHandle& store) {
    return Delivered(store, buffer, length,
                     [](mailstore::MailStore& m, std::u16string& xml) { return m.GetPublicFoldersListXml(xml); });
  });
}

MailStoreResult MailStoreOperations::CheckUserPermissionsOnFolders(std::int32_t userId, std::u16string_view payload,
                                                                   std::span<char16_t> buffer,
                                                                   std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"CheckPermissionsOnFolders called",
                                   u"CheckUserPermissionsOnFolders successful for User id=%d",
                                   u"CheckUserPermissionsOnFolders failed for User id=%d"};
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        // Declared outside the inner lambda, which refers to it while Delivered runs; it is wiped
        // just as the answer's text is.
        PlainText request;
        DecodeRequestPayload(u"CheckUserPermissionsOnFolders", payload, max_payload_text_bytes_, request.text);
        // The answer is the request's document as the mail store changed it.
        return Delivered(store, buffer, length, [&](mailstore::MailStore& m, std::u16string& xml) {
          // Copied rather than moved, because the mail store takes the request and the document to
          // change as separate arguments of the same call.
          xml = request.text;
          return m.CheckUserPermissionsOnFolders(userId, request.text, xml);
        });
      },
      userId);
}

// A caller can start with a small buffer, read `length` beside the answer 7 and call again; each
// try asks the mail store anew.
MailStoreResult MailStoreOperations::GetUserPrivateFolders(std::int32_t userId, std::span<char16_t> buffer,
                                                           std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"GetUserPrivateFolders called",
                                   u"GetUserPrivateFolders successful for User id=%d",
                                   u"GetUserPrivateFolders failed for User id=%d"};
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        return Delivered(store, buffer, length, [&](mailstore::MailStore& m, std::u16string& xml) {
          return m.GetUserPrivateFoldersXml(userId, xml);
        });
      },
      userId);
}

MailStoreResult MailStoreOperations::ValidatePublicFolderPresent(std::u16string_view firstPart,
                                                                 std::u16string_view secondPart) {
  static constexpr LogLines kLines{kLogLevelInfo, u"ValidatePublicFolderPresent called",
                                   u"ValidatePublicFolderPresent successful for Folder %s-%s",
                                   u"ValidatePublicFolderPresent failed for Folder %s-%s"};
  // The mail store gets the two parts separately; the dash that joins them belongs to the log
  // line.
  const std::u16string first = Text(firstPart);
  const std::u16string second = Text(secondPart);
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        return Answered(store->ValidatePublicFolderPresent(firstPart, secondPart));
      },
      first.c_str(), second.c_str());
}

MailStoreResult MailStoreOperations::GetPersonalAddressBookList(std::int32_t userId, std::span<char16_t> buffer,
                                                                std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"GetPersonalAddressBookList called",
                                   u"GetPersonalAddressBookList successful for User Id= %d",
                                   u"GetPersonalAddressBookList failed for User Id= %d"};
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        // The size test comes after the mail store call, so a list too large for the buffer has
        // still been fetched and encoded in full.
        return Delivered(store, buffer, length, [&](mailstore::MailStore& m, std::u16string& xml) {
          return m.GetPersonalAddressBookList(userId, xml);
        });
      },
      userId);
}

// Nothing but the result goes back, so the reason for a failure is told by the mail store's code
// alone.
MailStoreResult MailStoreOperations::ValidateServerExists(std::u16string_view server) {
  static constexpr LogLines kLines{kLogLevelInfo, u"ValidateServerExists called",
                                   u"ValidateServerExists successful for Server - %s",
                                   u"ValidateServerExists failed for Server - %s"};
  const std::u16string server_text = Text(server);
  return Frame(
      kLines, [&](const MailStoreHandle& store) { return Answered(store->ValidateServerExists(server)); },
      server_text.c_str());
}

MailStoreResult MailStoreOperations::AddAddressLookupEntry(std::u16string_view smtpAddress) {
  static constexpr LogLines kLines{kLogLevelInfo, u"AddAddressLookupEntry called",
                                   u"AddAddressLookupEntry successful for SMTP Address - %s",
                                   u"AddAddressLookupEntry failed for SMTP Address - %s"};
  // Escaped for the log line; the entry itself is added from `smtpAddress` unchanged.
  const std::u16string address = Text(smtpAddress);
  return Frame(
      kLines, [&](const MailStoreHandle& store) { return Answered(store->AddAddressLookupEntry(smtpAddress)); },
      address.c_str());
}

// Does not go through Delivered, because the text returns unencoded, it returns after a failure
// too, and a number comes with it.
MailStoreResult MailStoreOperations::ValidateAddressBookDomain(std::u16string_view addressBook,
                                                               std::span<char16_t> buffer, std::int32_t& length,
                                                               std::int32_t& value) {
  static constexpr LogLines kLines{kLogLevelInfo, u"ValidateAddressBookDomain called",
                                   u"ValidateAddressBookDomain successful for Address Book  %s",
                                   u"ValidateAddressBookDomain failed for Address Book  %s"};
  const std::u16string book = Text(addressBook);
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        // The text comes back as the mail store wrote it, whatever the result; one that
        // does not fit the caller's buffer is not copied and answers 7 with its length.
        std::u16string text;
        // Starts at zero so that `value` is defined even if the mail store leaves it alone.
        std::int32_t number = 0;
        const MailStoreResult result = store->ValidateAddressBookDomain(addressBook, text, number);
        // Value and length are set ahead of the size test, so they also accompany the answer 7.
        value = number;
        length = UnitLength(text.size());
        // Twelve units for a buffer of ten give length 12 and the answer 7, even when the store
        // reported a failure; the log line still follows the store's result.
        if (text.size() > buffer.size()) return Outcome{result, MailStoreResult::kBufferTooSmall};
        // No terminator is added, so `length` marks the end; an empty text copies nothing and
        // gives length 0.
        std::copy(text.begin(), text.end(), buffer.begin());
        return Answered(result);
      },
      book.c_str());
}

MailStoreResult MailStoreOperations::GetAvailableServers(std::int32_t userId, std::span<char16_t> buffer,
                                                         std::int32_t& length) {
  static constexpr LogLines kLines{kLogLevelInfo, u"GetAvailableServers called",
                                   u"GetAvailableServers successful for User Id = %d",
                                   u"GetAvailableServers failed for User Id = %d"};
  return Frame(
      kLines,
      [&](const MailStoreHandle& store) {
        // Runs inside Frame's call, so the buffer is already filled or refused when the closing
        // line is logged.
        return Delivered(store, buffer, length, [&](mailstore::MailStore& m, std::u16string& xml) {
          return m.GetAvailableServers(userId, xml);
        });
      },
      userId);
}

}  // namespace vex::rpc
