// The transports of submitted messages: SmtpRelay hands a message to the configured SMTP
// relay through libcurl (STARTTLS required when configured, a login when configured;
// the password is never logged), OutboxFolder writes it as an .eml file, with its
// envelope beside it, into the outbox folder when no relay is configured.
//
// Each object is made for one submission and is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/mapi/mail_transport.h"
#include "platform/mapi/relay_settings.h"

namespace mapi {

class SmtpRelay final : public MailTransport {
 public:
  explicit SmtpRelay(RelaySettings settings) : settings_(std::move(settings)) {}
  HRESULT Send(const OutgoingMessage& message) override;

 private:
  RelaySettings settings_;
};

class OutboxFolderTransport final : public MailTransport {
 public:
  // The file names carry the time of `clock`.
  OutboxFolderTransport(std::string folder, vex::Clock& clock) : folder_(std::move(folder)), clock_(clock) {}
  HRESULT Send(const OutgoingMessage& message) override;

 private:
  std::string folder_;
  vex::Clock& clock_;
};

// A message written to an outbox folder: its file, and the envelope kept beside it.
struct OutboxItem {
  std::string file;  // NAME.eml
  std::string sender;
  std::vector<std::string> recipients;
  std::string content;
};
// The messages of an outbox folder, oldest first (a missing folder holds none).
HRESULT ListOutbox(const std::string& folder, std::vector<OutboxItem>* items);

}  // namespace mapi
