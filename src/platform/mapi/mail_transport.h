// MailTransport: how a submitted message leaves the mail system — the SMTP relay of the
// mail system's settings, or, with none configured, an .eml file in the outbox folder.
// The message comes finished (RFC 5322 text with CR LF line ends) together with its
// envelope, which alone carries the blind-copy recipients.
//
// A transport is made for one submission from the settings as they are then
// (MailSystem::GetTransport) and may be used from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/mapi_types.h"

namespace mapi {

struct OutgoingMessage {
  std::string sender;                   // envelope sender (MAIL FROM)
  std::vector<std::string> recipients;  // envelope recipients (RCPT TO), every one of them
  std::string content;                  // the whole message
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  // S_OK once the message has left; otherwise an HRESULT and a log line saying why
  // (MAPI_E_NETWORK_ERROR when the relay cannot be reached, MAPI_E_CALL_FAILED when it
  // refused the message or a recipient, MAPI_E_DISK_ERROR when the outbox cannot be
  // written).
  virtual HRESULT Send(const OutgoingMessage& message) = 0;
};

}  // namespace mapi
