// The handheld configuration message: finding and opening it, and reading and writing
// the redirection choices it holds.
#include "exchange/handheld_config_message.h"

#include <string>

#include "exchange/folder_mgr.h"
#include "exchange/mapi_text.h"
#include "exchange/prop_values.h"
#include "exchange/redirection_time.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

using namespace mapi;

// A null function turns the logging off, which the update uses to leave out the messages of the
// single steps.
void LogStepFailure(const char16_t* function, const char16_t* step, HRESULT hr) {
  if (function != nullptr)
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in %s, result=0x%08x.", function, step, Hex(hr));
}

// Reads the choices of the configuration message over `options`.
bool ReadRedirectionProperties(IMessage* message, const std::u16string& mailbox, const std::u16string& server,
                               RedirectionOptions& options) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetFolderRedirectionProperties";
  MapiBuffer<SPropValue> sent;
  // Read on its own so that a missing value can be told from a failed read. MAPI_E_NOT_FOUND is
  // itself a failure code and must be tested before FAILED; otherwise a message without this value
  // would fail the whole read instead of counting as redirected.
  HRESULT hr = HrGetOneProp(message, kRedirectSentItemsTag, sent.put());
  if (hr == MAPI_E_NOT_FOUND) {
    options.redirect_sent_items = true;
  } else if (FAILED(hr) || !sent) {
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed to get properties for user=%s, prop=%d.", kFunction,
                     mailbox.c_str(), static_cast<std::int32_t>(kRedirectSentItemsTag));
    return false;
  } else {
    options.redirect_sent_items = sent->Value.l != 0;
  }

  PropValues values;
  hr = GetPropsOf(message,
                  {kSelectedFolderCountTag, kSelectedFolderTimeTag, kSentItemsActivationTimeTag,
                   kRedirectFromSelectedTag},
                  0, &values);
  // A warning that only some values came back is a success code and passes this test. When the
  // read does fail, redirect_sent_items has already been overwritten, so options may be partly
  // changed after a false answer.
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed to get properties for user=%s.", kFunction,
                     mailbox.c_str());
    return false;
  }
  vex::LogMessageW(vex::kLogLevelDebug, u"%s - Number of props returned = %d.", kFunction, values.count);
  for (ULONG i = 0; i < values.count; ++i) {
    const SPropValue& value = values.values.get()[i];
    // The full tag is compared, including the type in its low 16 bits. MAPI reports a value it
    // cannot give under the same property number with the type PT_ERROR, so a missing count comes
    // as 0x6024000A instead of 0x60240003, matches no case and leaves the option as it was. The
    // type also decides the union member: 0003 is read from l, 0040 from ft.
    switch (value.ulPropTag) {
      case kSelectedFolderCountTag: options.selected_folder_count = value.Value.l; break;
      case kSelectedFolderTimeTag: options.selected_folder_time = FileTimeToSeconds(value.Value.ft); break;
      case kSentItemsActivationTimeTag: options.sent_items_activation_time = FileTimeToSeconds(value.Value.ft); break;
      case kRedirectFromSelectedTag: options.redirect_from_selected = value.Value.l != 0; break;
      default: break;
    }
  }
  vex::LogMessageW(vex::kLogLevelDebug,
                   u"%s - UserDN=%s, ServerDN=%s, RedirSelected=%d, NumSelectedFolders=%d, RedirSentItems=%d",
                   kFunction, mailbox.c_str(), server.c_str(), options.redirect_from_selected ? 1 : 0,
                   options.selected_folder_count, options.redirect_sent_items ? 1 : 0);
  return true;
}

}  // namespace

// Goes from the store to its root folder, the named folder, the message identifier and the
// message, stopping at the first step that fails. The folders are local and released on return;
// out keeps the store and the message, and may hold an open store even when the answer is false.
bool OpenHandheldConfigMessage(MailStoreExchange& mail_store, std::u16string_view mailbox_dn,
                               std::u16string_view server_dn, const char16_t* function, HandheldConfigMessage* out) {
  HRESULT hr = mail_store.OpenMsgStore(mailbox_dn, server_dn, out->store.put());
  if (FAILED(hr) || !out->store) {
    LogStepFailure(function, u"OpenMsgStore", hr);
    return false;
  }
  MapiPtr<IMAPIFolder> root;
  hr = mail_store.OpenRootFolder(out->store.get(), root.put());
  if (FAILED(hr) || !root) {
    LogStepFailure(function, u"OpenRootFolder", hr);
    return false;
  }
  MapiPtr<IMAPIFolder> info;
  hr = mail_store.OpenNamedFolder(root.get(), kHandheldInfoFolderName, info.put());
  // OpenNamedFolder may answer a success code without a folder, as for a root without subfolders,
  // so the pointer is tested too. The line logged then shows that success code.
  if (FAILED(hr) || !info) {
    LogStepFailure(function, u"OpenNamedFolder", hr);
    return false;
  }
  std::unique_ptr<MapiEntryId> entry_id;
  hr = mail_store.GetHandheldConfigMessageEntryId(info.get(), &entry_id);
  if (FAILED(hr) || entry_id == nullptr) {
    LogStepFailure(function, u"GetHandheldConfigMessageEntryId", hr);
    return false;
  }
  hr = mail_store.DeleteMessageByEntryId(info.get(), entry_id.get(), out->message.put());
  if (FAILED(hr)) LogStepFailure(function, u"OpenMessageByEntryId", hr);
  // A success code without a message also answers false, but this step logs nothing for it.
  return SUCCEEDED(hr) && out->message;
}

bool MailStoreExchange::GetFolderRedirectionProperties(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                                       RedirectionOptions& options) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetFolderRedirectionProperties";
  // Copies, because the log calls need null-terminated text and a string_view does not promise
  // that.
  const std::u16string mailbox(mailbox_dn), server(server_dn);
  HandheldConfigMessage config;
  // The second call runs only when the first has opened the message, so config.message is not null
  // there.
  const bool ok = OpenHandheldConfigMessage(*this, mailbox_dn, server_dn, kFunction, &config) &&
                  ReadRedirectionProperties(config.message.get(), mailbox, server, options);
  if (!ok) vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed for UserDN=%s", kFunction, mailbox.c_str());
  return ok;
}

bool MailStoreExchange::UpdateFolderRedirectionProperties(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                                          const RedirectionOptions& options) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::UpdateFolderRedirectionProperties";
  const std::u16string mailbox(mailbox_dn), server(server_dn);
  vex::LogMessageW(vex::kLogLevelDebug,
                   u"%s - UserDN=%s, ServerDN=%s, NumSelectedFolders=%d, RedirSentItems=%d", kFunction,
                   mailbox.c_str(), server.c_str(), options.selected_folder_count,
                   options.redirect_sent_items ? 1 : 0);
  bool ok = false;
  HandheldConfigMessage config;
  // With no function name the opening steps log nothing; a failure there shows only in the closing
  // message.
  if (OpenHandheldConfigMessage(*this, mailbox_dn, server_dn, nullptr, &config)) {
    // One clock reading serves both times, so they are equal; the times held in options are not
    // written.
    const FILETIME now = SecondsToFileTime(clock().UnixSeconds());
    SPropValue props[5]{};
    props[0].ulPropTag = kSelectedFolderCountTag;
    props[0].Value.l = options.selected_folder_count;
    props[1].ulPropTag = kSelectedFolderTimeTag;
    props[1].Value.ft = now;
    props[2].ulPropTag = kRedirectSentItemsTag;
    props[2].Value.l = options.redirect_sent_items ? 1 : 0;
    props[3].ulPropTag = kSentItemsActivationTimeTag;
    props[3].Value.ft = now;
    props[4].ulPropTag = kRedirectFromSelectedTag;
    props[4].Value.l = options.redirect_from_selected ? 1 : 0;
    MapiBuffer<SPropProblemArray> problems;
    // SetProps changes only the open message and SaveChanges commits it to the store, so ok
    // becomes true only after both. The 5 must match the length of props.
    if (FAILED(config.message->SetProps(5, props, problems.put()))) {
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed to update properties for user=%s.", kFunction,
                       mailbox.c_str());
    } else if (FAILED(config.message->SaveChanges(KEEP_OPEN_READWRITE))) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - SaveChanges failed.", kFunction);
    } else {
      ok = true;
    }
  }
  if (!ok) vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed for UserDN=%s", kFunction, mailbox.c_str());
  return ok;
}

}  // namespace exchange
