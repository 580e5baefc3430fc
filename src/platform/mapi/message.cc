/*
 * Lets a client edit a mail message in memory, save it, and send it. Property calls and stream
 * commits change the record under the mutex, while recipients are checked as they are added so
 * that submission can rely on their form. SubmitMessage resolves every recipient, builds the
 * Internet message, sends it, and only then files the sent copy. Envelope and CopyToSentItems run
 * under the lock SubmitMessage holds and must not take it again, since std::mutex is not
 * recursive.
 */
#include "platform/mapi/message.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "common/log_hook.h"
#include "platform/mapi/address_book_provider.h"
#include "platform/mapi/property_stream.h"
#include "platform/mapi/store_props.h"

namespace mapi {
namespace {

// One character above 0x7F empties the whole result, so an address never passes on with characters
// missing.
std::string Utf8Of(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c > 0x7F) return {};  // SMTP addresses are ASCII here
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Looks up by property id, then insists on Unicode text, so a property with the same id but
// another type counts as absent.
const Prop* TextOf(const PropList& row, ULONG tag) {
  const Prop* p = FindProp(row, PROP_ID(tag));
  return p && PROP_TYPE(p->tag) == PT_UNICODE ? p : nullptr;
}

// FILETIME counts 100-nanosecond steps from 1601, hence the factor and the offset to 1970: Unix
// second 1 becomes 116444736010000000.
std::int64_t FileTimeNow(vex::Clock& clock) { return clock.UnixSeconds() * 10000000 + 116444736000000000LL; }

std::u16string JoinNames(const std::vector<std::pair<ULONG, MailAddress>>& rcpts, ULONG type) {
  std::u16string out;
  for (const auto& [t, a] : rcpts) {
    if (t != type) continue;
    if (!out.empty()) out += u"; ";
    out += a.display_name.empty() ? WideText(a.address) : a.display_name;
  }
  return out;
}

}  // namespace

Message::Message(std::shared_ptr<const StoreContext> ctx, MessageRecord record, bool writable)
    : PropObject(std::move(ctx)), record_(std::move(record)), writable_(writable) {}

HRESULT Message::QueryInterface(REFIID iid, void** out) {
  return AnswerInterface<IMessage>(this, iid, out, {IID_IUnknown, IID_IMAPIProp, IID_IMessage});
}

HRESULT Message::AllProps(PropList* all) {
  std::lock_guard lock(mutex_);
  *all = MessageProps(*ctx_, record_);
  return S_OK;
}

HRESULT Message::SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) {
  // Cleared before the checks so that an early return leaves no stale pointer with the caller.
  if (problems) *problems = nullptr;
  if (!props && count) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // Values that cannot be set are gathered in bad and reported at the end; they do not stop the
  // others from being stored.
  std::vector<SPropProblem> bad;
  PropList set = SettableValues(count, props, &bad);
  std::lock_guard lock(mutex_);
  for (auto& p : set) PutProp(record_.props, std::move(p));
  return MakeProblems(bad, problems);
}

HRESULT Message::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::lock_guard lock(mutex_);
  // Removal goes by property id, so the type in the caller's tag does not matter.
  for (ULONG i = 0; i < tags->cValues; ++i) RemoveProp(record_.props, PROP_ID(tags->aulPropTag[i]));
  return S_OK;
}

HRESULT Message::SaveChanges(ULONG) {
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::lock_guard lock(mutex_);
  // SaveMessage works on a copy that replaces the record only on success, so a failed save leaves
  // the message as it was and the call can be repeated.
  MessageRecord copy = record_;
  HRESULT hr = ctx_->provider->SaveMessage(ctx_->store, &copy);
  if (FAILED(hr)) return hr;
  record_ = std::move(copy);
  return S_OK;
}

// A recipient row: its type (MAPI_TO by default) and either an SMTP address, checked
// here, or an address-book entry (by entry id or Exchange DN) turned into its SMTP
// address at submission.
HRESULT Message::ModifyRecipients(ULONG flags, void* recipients) {
  auto* list = static_cast<LPADRLIST>(recipients);
  if (!list) return MAPI_E_INVALID_PARAMETER;
  if (flags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) return MAPI_E_UNKNOWN_FLAGS;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // All rows are converted and checked before the lock is taken, so a malformed row is refused
  // before the recipient list changes.
  std::vector<PropList> rows;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    const ADRENTRY& e = list->aEntries[i];
    if (e.cValues && !e.rgPropVals) return MAPI_E_INVALID_PARAMETER;
    PropList row;
    for (ULONG j = 0; j < e.cValues; ++j) {
      Prop p;
      // A PT_ERROR value stands for a property that could not be read; it is dropped rather than
      // failing the row.
      if (PROP_TYPE(e.rgPropVals[j].ulPropTag) == PT_ERROR) continue;
      if (HRESULT hr = FromSPropValue(e.rgPropVals[j], &p); FAILED(hr)) return hr;
      PutProp(row, std::move(p));
    }
    // Removal needs only PR_ROWID, so these rows skip the type and address checks.
    if (flags & MODRECIP_REMOVE) {
      rows.push_back(std::move(row));
      continue;
    }
    // MAPI_P1 is a flag on top of the type and is masked off for the range check, so MAPI_P1 |
    // MAPI_CC passes as MAPI_CC. After this step each kept row has a PR_RECIPIENT_TYPE of type
    // PT_LONG, which Envelope reads without checking.
    const Prop* type = FindProp(row, PROP_ID(PR_RECIPIENT_TYPE));
    if (!type) {
      PutProp(row, Prop::Long(PR_RECIPIENT_TYPE, MAPI_TO));
    } else if (PROP_TYPE(type->tag) != PT_LONG ||
               ((type->num & ~static_cast<std::int64_t>(MAPI_P1)) < MAPI_TO ||
                (type->num & ~static_cast<std::int64_t>(MAPI_P1)) > MAPI_BCC)) {
      return MAPI_E_INVALID_PARAMETER;
    }
    const Prop* addrtype = TextOf(row, PR_ADDRTYPE_W);
    const Prop* address = TextOf(row, PR_EMAIL_ADDRESS_W);
    bool smtp = addrtype && EqualsIgnoreCase(addrtype->text, u"SMTP");
    // Rows that are not SMTP must offer something Envelope can look up: an entry id, or an address
    // of type EX.
    bool by_entry = !smtp && (FindProp(row, PROP_ID(PR_ENTRYID)) || (address && addrtype && EqualsIgnoreCase(addrtype->text, u"EX")));
    // An address that could change the meaning of a header or of an SMTP command is refused.
    if (smtp ? !address || !IsValidSmtpAddress(Utf8Of(address->text)) : !by_entry) return MAPI_E_INVALID_PARAMETER;
    rows.push_back(std::move(row));
  }
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  auto row_id = [](const PropList& r) -> std::optional<std::int64_t> {
    const Prop* p = FindProp(r, PROP_ID(PR_ROWID));
    return p ? std::optional<std::int64_t>(p->num) : std::nullopt;
  };
  // Modify and remove find their row by PR_ROWID. Modify replaces the whole row, so properties
  // left out of the new one are gone; with both flags set, remove wins.
  if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) {
    for (auto& r : rows) {
      auto id = row_id(r);
      if (!id) return MAPI_E_INVALID_PARAMETER;
      auto it = std::find_if(recipients_.begin(), recipients_.end(), [&](const PropList& have) { return row_id(have) == id; });
      if (it == recipients_.end()) return MAPI_E_NOT_FOUND;
      if (flags & MODRECIP_REMOVE) recipients_.erase(it);
      else *it = std::move(r);
    }
    return S_OK;
  }
  // Without any flag the given rows replace the list, and an empty list clears it. Row ids keep
  // counting up and are not reused: after rows 0, 1 and 2, a replacement by two rows gets 3 and 4.
  if (!(flags & MODRECIP_ADD)) recipients_.clear();
  for (auto& r : rows) {
    PutProp(r, Prop::Long(PR_ROWID, next_row_id_++));
    recipients_.push_back(std::move(r));
  }
  return S_OK;
}

// Called back by the stream that OpenProperty made, with the full contents to store as the
// property's value. It takes the mutex itself, so it must not be called with the mutex held.
HRESULT Message::StreamCommitted(ULONG tag, std::span<const BYTE> data) {
  Prop p;
  p.tag = CHANGE_PROP_TYPE(tag, StoredType(PROP_TYPE(tag)));
  switch (PROP_TYPE(tag)) {
    case PT_UNICODE: {
      // Text arrives as UTF-16 with the low byte first, so bytes 41 00 give "A" and an odd length
      // cannot be text. Trailing zeros are removed so that a terminator written by the caller does
      // not become part of the value.
      if (data.size() % 2) return MAPI_E_INVALID_PARAMETER;
      for (size_t i = 0; i + 1 < data.size(); i += 2) p.text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
      while (!p.text.empty() && p.text.back() == 0) p.text.pop_back();
      break;
    }
    case PT_STRING8: {
      std::string_view t(reinterpret_cast<const char*>(data.data()), data.size());
      while (!t.empty() && t.back() == 0) t.remove_suffix(1);
      p.text = WideText(t);
      break;
    }
    // Only PT_BINARY gets here, as OpenProperty refuses other types.
    default:
      p.bin.assign(data.begin(), data.end());
      break;
  }
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  PutProp(record_.props, std::move(p));
  return S_OK;
}

HRESULT Message::OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (!iid || !(*iid == IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  ULONG type = PROP_TYPE(tag);
  if (type != PT_UNICODE && type != PT_STRING8 && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
  if (IsComputedProperty(PROP_ID(tag))) return MAPI_E_COMPUTED;
  bool write = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  if (write && !writable_) return MAPI_E_NO_ACCESS;
  Bytes initial;
  {
    std::lock_guard lock(mutex_);
    const Prop* have = FindProp(record_.props, PROP_ID(tag));
    // MAPI_CREATE starts the stream empty even if the property exists; without it, a missing
    // property is an error.
    if (have && !(flags & MAPI_CREATE)) {
      if (type == PT_BINARY) {
        if (PROP_TYPE(have->tag) != PT_BINARY) return MAPI_E_NOT_FOUND;
        initial = have->bin;
      } else if (PROP_TYPE(have->tag) == PT_UNICODE) {
        if (type == PT_UNICODE) {
          // Low byte first, matching StreamCommitted: U+20AC becomes AC 20.
          for (char16_t c : have->text) {
            initial.push_back(static_cast<BYTE>(c));
            initial.push_back(static_cast<BYTE>(c >> 8));
          }
        } else {
          std::string n = NarrowText(have->text);
          initial.assign(n.begin(), n.end());
        }
      } else {
        return MAPI_E_NOT_FOUND;
      }
    } else if (!have && !(flags & MAPI_CREATE)) {
      return MAPI_E_NOT_FOUND;
    }
  }
  // The stream's callback captures a bare this, so the message must outlive the stream; the
  // reference in self is handed over for that.
  auto self = MapiPtr<IUnknown>::Share(static_cast<IMessage*>(this));
  auto stream = MakeObject<PropertyStream>(std::move(self), std::move(initial), write,
                                           [this, tag](std::span<const BYTE> data) { return StreamCommitted(tag, data); });
  *out = static_cast<IStream*>(stream.detach());
  return S_OK;
}

// Turns the recipient rows into typed SMTP addresses, in row order. The first one that cannot be
// resolved fails the whole call, and so the submission, before anything is sent.
HRESULT Message::Envelope(std::vector<std::pair<ULONG, MailAddress>>* out) {
  auto* book = dynamic_cast<AddressBookProvider*>(ctx_->provider.get());
  for (const auto& r : recipients_) {
    // ModifyRecipients ensures the type is there. MAPI_P1 is removed so that callers can compare
    // with MAPI_TO, MAPI_CC and MAPI_BCC directly.
    ULONG type = static_cast<ULONG>(FindProp(r, PROP_ID(PR_RECIPIENT_TYPE))->num) & ~MAPI_P1;
    MailAddress a;
    if (const Prop* n = TextOf(r, PR_DISPLAY_NAME_W)) a.display_name = n->text;
    const Prop* addrtype = TextOf(r, PR_ADDRTYPE_W);
    const Prop* address = TextOf(r, PR_EMAIL_ADDRESS_W);
    if (addrtype && EqualsIgnoreCase(addrtype->text, u"SMTP")) {
      // The address cannot be null here: ModifyRecipients refuses an SMTP row without one.
      a.address = Utf8Of(address->text);
    } else {
      std::u16string dn;
      const Prop* eid = FindProp(r, PROP_ID(PR_ENTRYID));
      // The DN inside the entry id is preferred; the row's address is used only when the id is
      // missing, does not parse or yields no DN.
      if (eid && PROP_TYPE(eid->tag) == PT_BINARY) {
        if (auto id = ParseAddressEntryId(eid->bin)) dn = id->legacy_dn;
      }
      if (dn.empty() && address) dn = address->text;
      AddressEntry entry;
      HRESULT hr = book ? book->FindAddressEntry(dn, &entry) : MAPI_E_NO_SUPPORT;
      if (FAILED(hr) || entry.smtp_address.empty()) {
        vex::CommonLog(
            vex::kLogLevelWarning,
            u"MAPIMessage::SubmitMessage - recipient '%s' has no SMTP address in the address list.",
            dn.c_str());
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
      }
      a.address = Utf8Of(entry.smtp_address);
      if (a.display_name.empty()) a.display_name = entry.display_name;
      // ModifyRecipients checked only addresses given as SMTP, so one that comes from the address
      // list is checked here.
      if (!IsValidSmtpAddress(a.address)) return MAPI_E_INVALID_PARAMETER;
    }
    out->emplace_back(type, std::move(a));
  }
  return S_OK;
}

HRESULT Message::CopyToSentItems(const InternetMessageParts& parts,
                                 const std::vector<std::pair<ULONG, MailAddress>>& rcpts) {
  const Prop* sent = FindProp(record_.props, PROP_ID(PR_SENTMAIL_ENTRYID));
  if (!sent || PROP_TYPE(sent->tag) != PT_BINARY) return S_OK;  // no copy asked for
  auto id = ParseObjectEntryId(sent->bin);
  // The target must be a folder of this same store, because the copy is saved through this store's
  // context.
  if (!id || id->kind != EntryKind::kFolder || id->store != ctx_->store.guid) return MAPI_E_INVALID_ENTRYID;
  // Only the properties are taken over, not the original's counter, so the copy is a message
  // separate from the original deleted below.
  MessageRecord copy;
  copy.folder = id->counter;
  copy.props = record_.props;
  if (!FindProp(copy.props, PROP_ID(PR_MESSAGE_CLASS_W))) PutProp(copy.props, Prop::Text(PR_MESSAGE_CLASS_W, u"IPM.Note"));
  Prop t;
  t.tag = PR_CLIENT_SUBMIT_TIME;
  t.num = FileTimeNow(ctx_->provider->clock());
  PutProp(copy.props, t);
  t.tag = PR_MESSAGE_DELIVERY_TIME;
  PutProp(copy.props, t);
  PutProp(copy.props, Prop::Long(PR_MESSAGE_FLAGS, 0x1 /* MSGFLAG_READ */));
  PutProp(copy.props, Prop::Text(PR_DISPLAY_TO_W, JoinNames(rcpts, MAPI_TO)));
  PutProp(copy.props, Prop::Text(PR_DISPLAY_CC_W, JoinNames(rcpts, MAPI_CC)));
  // The Bcc names are kept on the sender's copy only; the message that is sent does not carry
  // them.
  PutProp(copy.props, Prop::Text(PR_DISPLAY_BCC_W, JoinNames(rcpts, MAPI_BCC)));
  PutProp(copy.props, Prop::Text(PR_SENDER_NAME_W, parts.from.display_name));
  PutProp(copy.props, Prop::Text(PR_SENDER_EMAIL_ADDRESS_W, WideText(parts.from.address)));
  PutProp(copy.props, Prop::Text(PR_INTERNET_MESSAGE_ID_W, WideText(parts.message_id)));
  // The copy is saved before the original is deleted, so a failed save leaves the original in
  // place.
  if (HRESULT hr = ctx_->provider->SaveMessage(ctx_->store, &copy); FAILED(hr)) return hr;
  if (record_.counter) {  // a saved message moves to Sent Items
    bool found = false;
    std::uint64_t original = record_.counter;
    return ctx_->provider->DeleteMessages(ctx_->store, record_.folder, {&original, 1}, &found);
  }
  return S_OK;
}

HRESULT Message::SubmitMessage(ULONG) {
  if (!writable_) return MAPI_E_NO_ACCESS;
  // Held through the send as well, so a second thread submitting the same message waits and then
  // gets MAPI_E_SUBMITTED instead of sending it twice.
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  if (recipients_.empty()) {
    vex::CommonLog(vex::kLogLevelInfo, u"MAPIMessage::SubmitMessage - the message has no recipients.");
    return MAPI_E_NO_RECIPIENTS;
  }
  std::vector<std::pair<ULONG, MailAddress>> rcpts;
  if (HRESULT hr = Envelope(&rcpts); FAILED(hr)) return hr;
  InternetMessageParts parts;
  parts.from.display_name = ctx_->store.display_name;
  parts.from.address = Utf8Of(ctx_->store.smtp_address);
  if (!IsValidSmtpAddress(parts.from.address)) {
    std::u16string dn = ctx_->store.legacy_dn;
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MAPIMessage::SubmitMessage - mailbox '%s' has no usable SMTP address to send from.",
                   dn.c_str());
    return MAPI_E_CALL_FAILED;
  }
  OutgoingMessage out;
  out.sender = parts.from.address;
  // Bcc recipients join the envelope but neither header list. An address in both To and Cc shows
  // in both headers yet is in out.recipients once, as the comparison is on the exact address.
  for (const auto& [type, a] : rcpts) {
    if (type == MAPI_TO) parts.to.push_back(a);
    if (type == MAPI_CC) parts.cc.push_back(a);
    if (std::find(out.recipients.begin(), out.recipients.end(), a.address) == out.recipients.end())
      out.recipients.push_back(a.address);
  }
  if (const Prop* s = TextOf(record_.props, PR_SUBJECT_W)) parts.subject = s->text;
  if (const Prop* b = TextOf(record_.props, PR_BODY_W)) parts.body = b->text;
  parts.date = static_cast<std::time_t>(ctx_->provider->clock().UnixSeconds());
  // Made here rather than inside the builder so that the sent message and the Sent Items copy
  // carry the same id.
  parts.message_id = NewMessageId(parts.from.address);
  out.content = BuildInternetMessage(parts);
  std::shared_ptr<MailTransport> transport;
  HRESULT hr = ctx_->provider->GetTransport(&transport);
  if (SUCCEEDED(hr)) hr = transport->Send(out);
  // submitted_ is still false here, so the caller may submit again after a failure.
  if (FAILED(hr)) {
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MAPIMessage::SubmitMessage - the message was not sent, result=0x%08x.",
                   static_cast<unsigned>(hr));
    return hr;
  }
  // Set before the copy is made: once the transport has accepted the message, trouble with Sent
  // Items must not lead to a second send. That trouble is therefore reported as a warning code,
  // which SUCCEEDED accepts.
  submitted_ = true;
  if (HRESULT copy = CopyToSentItems(parts, rcpts); FAILED(copy)) {
    vex::CommonLog(
        vex::kLogLevelWarning,
        u"MAPIMessage::SubmitMessage - the message was sent but not kept in Sent Items, result=0x%08x.",
        static_cast<unsigned>(copy));
    return MAPI_W_PARTIAL_COMPLETION;
  }
  return S_OK;
}

}  // namespace mapi
