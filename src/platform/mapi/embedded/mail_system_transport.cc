// MailSystem::GetTransport: the relay of the settings, or the outbox folder.
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/smtp_relay.h"
#include "platform/mapi/relay_settings.h"

namespace mapi {

// Picks the transport anew on each call, from the settings as they are now. The pointer is reset
// first, so it is null after a failed read.
HRESULT MailSystem::GetTransport(std::shared_ptr<MailTransport>* transport) {
  if (!transport) return MAPI_E_INVALID_PARAMETER;
  transport->reset();
  RelaySettings settings;
  if (HRESULT hr = ReadRelaySettings(*this, true, &settings); FAILED(hr)) return hr;
  // An empty host means that no relay is configured, and mail goes to files instead.
  if (settings.host.empty()) {
    *transport = std::make_shared<OutboxFolderTransport>(OutboxFolder(*this), clock_);
  } else {
    *transport = std::make_shared<SmtpRelay>(std::move(settings));
  }
  return S_OK;
}

}  // namespace mapi
