// The Internet form of a submitted message: the RFC 5322 header and a UTF-8 text body,
// with RFC 2047 encoded words for text that is not plain printable ASCII, and the check
// of the SMTP addresses that may go into an envelope. Blind-copy recipients are never
// written into the header; they travel in the envelope only.
//
// Values only; thread-agnostic.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

struct MailAddress {
  std::u16string display_name;  // may be empty
  std::string address;          // an SMTP address (IsValidSmtpAddress)
};

struct InternetMessageParts {
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::u16string subject;  // empty: no Subject field
  std::u16string body;
  std::time_t date = 0;
  std::string message_id;  // with its angle brackets
};

// local-part "@" domain of printable ASCII without blanks, controls, angle brackets,
// quotes, backslashes or commas, at most 254 characters: what may be put in a header
// and after MAIL FROM / RCPT TO without changing their meaning.
bool IsValidSmtpAddress(std::string_view address);

// The message with CR LF line ends, every header line within 78 characters where the
// text allows.
std::string BuildInternetMessage(const InternetMessageParts& parts);

// One unstructured header value: as it is when it is printable ASCII and fits, else as
// UTF-8 "B" encoded words, folded.
std::string EncodeHeaderText(std::u16string_view text, size_t name_length);

// A fresh "<random@domain>" for the Message-ID field.
std::string NewMessageId(std::string_view from_address);

}  // namespace mapi
