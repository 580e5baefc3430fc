// Message: a message of an open store (IMessage), new from CreateMessage or opened by
// entry id. It works on its own copy of the message's record: SetProps, DeleteProps,
// property streams and ModifyRecipients change the copy, and SaveChanges writes it in
// one transaction. SubmitMessage turns the message into Internet form, hands it to the
// provider's transport, and keeps a copy in the folder named by PR_SENTMAIL_ENTRYID.
// Recipients are never stored; they live with the object.
//
// The record, the recipients and the submitted state are guarded by the object's own
// mutex, so the object may be used from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/mapi/internet_message.h"
#include "platform/mapi/prop_object.h"

namespace mapi {

class Message final : public PropObject<IMessage> {
 public:
  // `writable`: whether the caller may change the message (new messages always may).
  Message(std::shared_ptr<const StoreContext> ctx, MessageRecord record, bool writable);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT AllProps(PropList* all) override;
  HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT ModifyRecipients(ULONG flags, void* recipients) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, IUnknown** out) override;

 private:
  HRESULT StreamCommitted(ULONG tag, std::span<const BYTE> data);
  HRESULT Envelope(std::vector<std::pair<ULONG, MailAddress>>* recipients);
  HRESULT CopyToSentItems(const InternetMessageParts& parts, const std::vector<std::pair<ULONG, MailAddress>>& rcpts);

  std::mutex mutex_;
  MessageRecord record_;
  bool writable_;
  std::vector<PropList> recipients_;
  LONG next_row_id_ = 0;
  bool submitted_ = false;
};

}  // namespace mapi
