// Builds the Internet form of a message from arbitrary subject, display name and body
// text (UTF-8, separated by NUL) and checks what must hold whatever the text: CR LF
// line ends only, header lines within the SMTP limit, and no header field other than
// the ones the builder writes (no text can inject a field such as Bcc).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf.h"
#include "platform/mapi/internet_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  size_t p = 0;
  for (int i = 0; i < 3; ++i) {
    size_t z = in.find('\0', p);
    parts[i] = in.substr(p, z == std::string::npos ? std::string::npos : z - p);
    p = z == std::string::npos ? in.size() : z + 1;
  }
  mapi::InternetMessageParts m;
  vex::Utf8ToUtf16Replacing(parts[0], m.subject);
  vex::Utf8ToUtf16Replacing(parts[1], m.from.display_name);
  m.from.address = "sender@example.org";
  m.to.push_back({m.from.display_name, "to@example.org"});
  vex::Utf8ToUtf16Replacing(parts[2], m.body);
  m.date = 1700000000;
  m.message_id = "<id@example.org>";
  std::string out = mapi::BuildInternetMessage(m);
  size_t head_end = out.find("\r\n\r\n");
  if (head_end == std::string::npos) std::abort();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) std::abort();
    if (out[i] == '\r' && (i + 1 >= out.size() || out[i + 1] != '\n')) std::abort();
  }
  int fields = 0;
  for (size_t at = 0; at <= head_end;) {
    size_t e = out.find("\r\n", at);
    if (e - at > 998) std::abort();
    if (e > at && out[at] != ' ' && out[at] != '\t') ++fields;
    at = e + 2;
  }
  // Date, From, To, Subject (when there is one), Message-ID and the three MIME fields.
  if (fields != (m.subject.empty() ? 7 : 8)) std::abort();
  return 0;
}
