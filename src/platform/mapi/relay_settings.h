// The outgoing-mail settings of a mail system file: the SMTP relay (host, port, STARTTLS,
// an optional login) and the outbox folder used when no relay is configured.
//
// The relay password is never kept in the clear: the mail system file holds it
// enciphered (AES-256-GCM) under a key of its own, kept in a file beside the mail
// system file ("FILE.relay-key", mode 0600, made when a password is first set). Copies
// of the mail system file therefore carry no usable password. Password buffers are
// wiped before they are freed. Stateless functions; thread-safe.
#pragma once

#include <string>

#include "common/secret_text.h"
#include "platform/mapi/embedded/mail_system.h"

namespace mapi {

struct RelaySettings {
  std::string host;  // empty: no relay, messages go to the outbox folder
  int port = 25;
  bool starttls = false;
  std::string user;  // empty: no login
  vex::SecretText password;
  long connect_timeout_seconds = 30;
  long timeout_seconds = 120;
};

inline constexpr char kRelayKeySuffix[] = ".relay-key";

// Reads the relay settings; with `with_password` the password is deciphered (failing
// with MAPI_E_NO_ACCESS or MAPI_E_CORRUPT_DATA when its key is missing or does not fit).
HRESULT ReadRelaySettings(MailSystem& mail_system, bool with_password, RelaySettings* settings);
// Writes them; an empty host removes the relay. The password is enciphered first.
HRESULT WriteRelaySettings(MailSystem& mail_system, const RelaySettings& settings);

// The outbox folder: the "outbox" setting, else "FILE.outbox" beside the mail system file.
std::string OutboxFolder(MailSystem& mail_system);
HRESULT SetOutboxFolder(MailSystem& mail_system, const std::string& folder);

}  // namespace mapi
