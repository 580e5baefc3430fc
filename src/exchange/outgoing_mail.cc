// Outgoing e-mail from the mailbox of the service's own profile: a plain-text message
// created in the default store's receive folder, every address a blind-copy recipient,
// at most 500 of them per message, submitted through the mail system's transport (which
// keeps a copy in Sent Items).
#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <vector>

#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "exchange/one_entry_list.h"
#include "exchange/recipient_list.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

using namespace mapi;

constexpr LONG kUtf8CodePage = 65001;
constexpr LONG kUtf16CodePage = 1200;

// One blind-copy recipient row: address, address type, recipient type, display name and
// "no rich text", in that order.
HRESULT MakeBccList(std::u16string_view address, OneEntryList& list) {
  char16_t* address_text = nullptr;
  char16_t* type_text = nullptr;
  // Make comes first because CopyText attaches its memory to the value array. Each later step runs
  // only if the one before it succeeded.
  HRESULT hr = list.Make(5);
  if (SUCCEEDED(hr)) hr = list.CopyText(address, &address_text);
  if (SUCCEEDED(hr)) hr = list.CopyText(u"SMTP", &type_text);
  if (FAILED(hr)) return hr;
  SPropValue* props = list.values();
  props[0].ulPropTag = PR_EMAIL_ADDRESS_W;
  props[0].Value.lpszW = address_text;
  props[1].ulPropTag = PR_ADDRTYPE_W;
  props[1].Value.lpszW = type_text;
  props[2].ulPropTag = PR_RECIPIENT_TYPE;
  props[2].Value.l = static_cast<LONG>(MAPI_BCC);
  props[3].ulPropTag = PR_DISPLAY_NAME_W;
  // Shares the text with the address property. It is one allocation, freed once with the value
  // array.
  props[3].Value.lpszW = address_text;
  props[4].ulPropTag = PR_SEND_RICH_INFO;
  props[4].Value.b = 0;
  return S_OK;
}

}  // namespace

// Splits the recipients and sends one message per block until the list is empty. With 1200
// accepted addresses and a limit of 500, that makes messages of 500, 500 and 200. The first
// failing block stops the loop, but messages already submitted stay sent, so a failure does not
// mean that nobody received the mail.
MailStoreResult MailStoreExchange::SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                                    std::u16string_view recipients) {
  if (!Initialize()) return MailStoreResult::kFailure;
  if (recipients.data() == nullptr) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Bad parameters", u"MailStoreExchange::SendEmailMessage");
    return MailStoreResult::kFailure;
  }
  std::deque<std::u16string> list = SplitRecipients(recipients);
  // Stands as the answer when the split yields no addresses: the loop does not run and no message
  // is made.
  MailStoreResult result = MailStoreResult::kSuccess;
  while (!list.empty() && result == MailStoreResult::kSuccess) result = SendEmailMessageBlock(subject, body, list);
  return result;
}

// Prepares a message, takes addresses off the front of `recipients`, then fills in and submits the
// message. A failure in the first stage is kept in `result`, which skips the last stage but not
// the taking of addresses. The caller's loop relies on the list getting shorter with each block.
MailStoreResult MailStoreExchange::SendEmailMessageBlock(std::u16string_view subject, std::u16string_view body,
                                                         std::deque<std::u16string>& recipients) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::SendEmailMessageBlock";
  MailStoreResult result = MailStoreResult::kSuccess;
  IMsgStore* store = DefaultStore();
  MapiBuffer<ENTRYID> receive_folder_id;
  MapiBuffer<SPropValue> sent_items;
  MapiPtr<IMAPIFolder> folder;
  MapiPtr<IMessage> message;
  // Each format passed here has to take the function name and then the result code, in that order.
  auto failed = [&](const char16_t* line, HRESULT hr) {
    vex::LogMessageW(vex::kLogLevelWarning, line, kFunction, Hex(hr));
    result = MailStoreResult::kFailure;
  };

  if (SessionObject() == nullptr || store == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - No session.", kFunction);
    result = MailStoreResult::kFailure;
  } else {
    ULONG id_size = 0;
    HRESULT hr = store->GetReceiveFolder("", 0, &id_size, receive_folder_id.put(), nullptr);
    if (FAILED(hr)) {
      failed(u"%s - GetReceiveFolder failed, result=0x%08x.", hr);
    } else {
      ULONG type = 0;
      hr = store->OpenEntry(id_size, receive_folder_id.get(), nullptr, MAPI_MODIFY, &type, folder.put_unknown());
      // A success without a folder is turned into an error code, so the chain below stops here and
      // the log line shows a failing result.
      if (SUCCEEDED(hr) && !folder) hr = MAPI_E_NOT_FOUND;
      if (FAILED(hr)) {
        failed(u"%s - OpenEntry failed, result=0x%08x.", hr);
      } else if (FAILED(hr = folder->CreateMessage(nullptr, 0, message.put())) || !message) {
        failed(u"%s - CreateMessage failed, result=0x%08x.", hr);
      } else if (FAILED(hr = HrGetOneProp(store, PR_IPM_SENTMAIL_ENTRYID, sent_items.put())) || !sent_items) {
        failed(u"%s - HrGetOneProp failed, result=0x%08x.", hr);
      } else {
        // The transport moves the sent message to this folder.
        sent_items->ulPropTag = PR_SENTMAIL_ENTRYID;
        // The entry identifier read from the store is reused as it is under the message's own tag;
        // both properties hold a binary value.
        if (FAILED(hr = HrSetOneProp(message.get(), sent_items.get()))) {
          failed(u"%s - HrSetOneProp failed, result=0x%08x.", hr);
        }
      }
    }
  }

  // Without a message every address is taken and fails.
  std::size_t added = 0;
  // Counts the addresses added, not those tried, so a refused address uses up no place: with 3
  // refused among the first 503, all 503 are taken and 500 are added.
  while (!recipients.empty() && added < kMaxBccPerMessage) {
    const std::u16string address = std::move(recipients.front());
    // Removed before it is tried, so a refused address is logged and dropped. It is neither
    // retried nor left to keep the loop running.
    recipients.pop_front();
    const HRESULT hr = SetBccData(message.get(), address);
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - SetBccData failed; addr='%s', result=0x%08x.", kFunction,
                       address.c_str(), Hex(hr));
    } else {
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - Added recipient '%s'.", kFunction, address.c_str());
      ++added;
    }
  }

  if (result == MailStoreResult::kSuccess) {
    HRESULT hr = S_OK;
    // A block in which every address was refused counts as a failure, and nothing is submitted.
    // SaveChanges has not been called on the message, so releasing it leaves nothing in the
    // folder.
    if (added == 0) {
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - No recipients, aborting send message.", kFunction);
      result = MailStoreResult::kFailure;
    } else if (FAILED(hr = SetBodyData(message.get(), body))) {
      failed(u"%s - SetBodyData failed, result=0x%08x.", hr);
    } else if (!subject.empty() && FAILED(hr = SetSubjectData(message.get(), subject))) {
      failed(u"%s - SetSubjectData failed, result=0x%08x.", hr);
    } else {
      SPropValue code_pages[2] = {};
      code_pages[0].ulPropTag = PR_INTERNET_CPID;
      code_pages[0].Value.l = kUtf8CodePage;
      code_pages[1].ulPropTag = PR_MESSAGE_CODEPAGE;
      code_pages[1].Value.l = kUtf16CodePage;
      // The null last argument means that problems with single properties are not reported back; a
      // failure of the call as a whole stops the message from being submitted.
      if (FAILED(hr = message->SetProps(2, code_pages, nullptr))) {
        vex::LogMessageW(vex::kLogLevelWarning, u"%s - SetProps(codepage)", kFunction);
        result = MailStoreResult::kFailure;
      } else if (FAILED(hr = message->SubmitMessage(0))) {
        failed(u"%s - SubmitMessage failed, result=0x%08x.", hr);
      }
    }
  }
  return result;
}

// Adds one address per call, so a refused one does not affect the others. MODRECIP_ADD keeps the
// recipients already on the message. A null message fails here, and that is what empties the list
// when no message could be made.
HRESULT MailStoreExchange::SetBccData(IMessage* message, std::u16string_view address) {
  if (message == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", u"MailStoreExchange::SetBccData");
    return E_FAIL;
  }
  OneEntryList list;
  const HRESULT hr = MakeBccList(address, list);
  return FAILED(hr) ? hr : message->ModifyRecipients(MODRECIP_ADD, list.get());
}

HRESULT MailStoreExchange::SetBodyData(IMessage* message, std::u16string_view body) {
  if (message == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", u"MailStoreExchange::SetBodyData");
    return E_FAIL;
  }
  MapiPtr<IStream> stream;
  // MAPI_CREATE makes the body property if the message has none yet, as is the case for a newly
  // created one.
  HRESULT hr = message->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, stream.put_unknown());
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  // UTF-16 code units, low byte first, without a terminating zero.
  std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(body.data()), body.size() * sizeof(char16_t));
  std::vector<BYTE> little_endian;
  // On a little-endian machine the body's own memory is written without a copy. Elsewhere each
  // unit is split by hand: U+20AC becomes the bytes AC 20. The vector is declared outside this
  // block because `bytes` refers to it until the write.
  if constexpr (std::endian::native != std::endian::little) {
    little_endian.reserve(bytes.size());
    for (char16_t unit : body) {
      little_endian.push_back(static_cast<BYTE>(unit & 0xFF));
      little_endian.push_back(static_cast<BYTE>(unit >> 8));
    }
    bytes = little_endian;
  }
  // A body the stream does not take whole is a failure, not a shorter message.
  if (bytes.size() > std::numeric_limits<ULONG>::max()) return MAPI_E_NOT_ENOUGH_MEMORY;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // "Hello" is 5 units, or 10 bytes; if the stream reports 8 written, its success becomes E_FAIL
  // and the message is not submitted.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = E_FAIL;
  return hr;
}

HRESULT MailStoreExchange::SetSubjectData(IMessage* message, std::u16string_view subject) {
  if (message == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", u"MailStoreExchange::SetSubjectData");
    return E_FAIL;
  }
  // The property needs a writable pointer to zero-terminated text, and a view promises neither.
  // The copy has to live until HrSetOneProp returns.
  std::u16string text(subject);
  SPropValue value{};
  value.ulPropTag = PR_SUBJECT_W;
  value.Value.lpszW = text.data();
  return HrSetOneProp(message, &value);
}

}  // namespace exchange
