/*
 * Turns the parts of a message into mail text: header fields, a blank line, then the body in
 * Base64. BuildInternetMessage drives the work; address lists go through AddressField and Mailbox,
 * the subject through EncodeHeaderText, and both paths use EncodedWords for text that cannot stand
 * as it is. Addresses and the Message-ID are copied in as given, so they must be valid beforehand.
 * Nothing is kept between calls.
 */
#include "platform/mapi/internet_message.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "common/base64.h"
#include "common/hex.h"
#include "common/utf.h"

namespace mapi {
namespace {

bool IsPlainAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Encoded words of at most 75 characters, the first one fitting after `first_width`
// characters of its line; a character is never split between two words.
std::vector<std::string> EncodedWords(std::string_view utf8, size_t first_width = 1) {
  std::vector<std::string> words;
  auto bytes_for = [](size_t width) {  // 12 characters of frame, 4 Base64 characters per 3 bytes
    // At least 24 columns are assumed, so a word always has room for some text. After "Subject: "
    // the width is 9, which leaves 69 columns, (69 - 12) / 4 * 3 = 42 bytes and a word of 68
    // characters. A continuation line has width 1 and meets the cap: 45 bytes, 72 characters.
    size_t room = width < 78 - 24 ? 78 - width : 24;
    return std::min<size_t>(45, (room - 12) / 4 * 3);
  };
  size_t i = 0;
  while (i < utf8.size()) {
    size_t max_bytes = bytes_for(words.empty() ? first_width : 1);
    size_t end = std::min(utf8.size(), i + max_bytes);
    while (end < utf8.size() && end > i && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    // Backing up reached the start of the chunk, as malformed UTF-8 can cause; cutting at full
    // width keeps the loop moving.
    if (end == i) end = std::min(utf8.size(), i + max_bytes);
    std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(utf8.data() + i), end - i);
    words.push_back("=?UTF-8?B?" + vex::Base64Encode(chunk, vex::kBase64NoLineBreaks | vex::kBase64NoFinalBreak) +
                    "?=");
    i = end;
  }
  return words;
}

std::string Mailbox(const MailAddress& a) {
  std::string name = vex::ToUtf8(a.display_name);
  if (name.empty() || name == a.address) return a.address;
  // The quoted form is used only where nothing needs escaping; a name with a quote or backslash,
  // or over 60 characters, becomes encoded words.
  bool quotable = IsPlainAscii(name) && name.find_first_of("\"\\") == std::string::npos && name.size() <= 60;
  if (quotable) return "\"" + name + "\" <" + a.address + ">";
  std::string out;
  for (const auto& w : EncodedWords(name, 6)) out += (out.empty() ? "" : "\r\n ") + w;
  return out + " <" + a.address + ">";
}

void AddressField(std::string& out, const char* name, const std::vector<MailAddress>& list) {
  if (list.empty()) return;
  std::string line = name;
  line += ":";
  size_t width = line.size();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string item = Mailbox(list[i]) + (i + 1 < list.size() ? "," : "");
    size_t first_line = item.find("\r\n");
    size_t item_width = first_line == std::string::npos ? item.size() : first_line;
    // The second condition keeps the first address on the line of the field name, however long it
    // is. The blank put before each item turns the line after a break into a continuation.
    if (width + 1 + item_width > 78 && width > std::strlen(name) + 1) {
      line += "\r\n";
      width = 0;
    }
    line += " " + item;
    size_t last = item.rfind("\r\n");
    width = last == std::string::npos ? width + 1 + item.size() : item.size() - last - 2;
  }
  out += line + "\r\n";
}

std::string DateText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Text with every line break as CR LF.
std::string CanonicalLines(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += "\r\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool IsValidSmtpAddress(std::string_view a) {
  if (a.empty() || a.size() > 254) return false;
  size_t at = a.rfind('@');
  // The index of the "@" is also the length of the local part, hence the limit of 64. The last
  // test of the function refuses a second "@".
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size() || at > 64) return false;
  for (unsigned char c : a) {
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',' || c == ';' ||
        c == '(' || c == ')' || c == '[' || c == ']' || c == ':')
      return false;
  }
  return a.find('@') == at;
}

std::string EncodeHeaderText(std::u16string_view text, size_t name_length) {
  std::string utf8 = vex::ToUtf8(text);
  // "=?" is encoded so that a reader does not take it for an encoded word. CR and LF fail
  // IsPlainAscii, so a subject cannot end its own header line.
  bool plain = IsPlainAscii(utf8) && utf8.find("=?") == std::string::npos && utf8.find("  ") == std::string::npos;
  for (size_t i = 0, n = 0; plain && i < utf8.size(); ++i) {  // a word too long to fold is encoded
    n = utf8[i] == ' ' ? 0 : n + 1;
    if (n > 70) plain = false;
  }
  if (plain && name_length + 2 + utf8.size() <= 78) return utf8;
  if (plain) {
    // Long plain text: folded at blanks.
    std::string out;
    size_t width = name_length + 2;
    size_t i = 0;
    while (i < utf8.size()) {
      // Searching from i + 1 leaves each later word its leading blank, which opens the
      // continuation line after a fold.
      size_t sp = utf8.find(' ', i + 1);
      std::string word = utf8.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      if (width + word.size() > 78 && !out.empty() && word[0] == ' ') {
        out += "\r\n";
        width = 0;
      }
      out += word;
      width += word.size();
      i += word.size();
    }
    return out;
  }
  std::string out;
  for (const auto& w : EncodedWords(utf8, name_length + 2)) out += (out.empty() ? "" : "\r\n ") + w;
  return out;
}

std::string NewMessageId(std::string_view from) {
  unsigned char r[16];
  if (RAND_bytes(r, sizeof r) != 1) {
    std::random_device rd;
    for (auto& b : r) b = static_cast<unsigned char>(rd());
  }
  size_t at = from.rfind('@');
  std::string domain = at == std::string_view::npos ? "localhost" : std::string(from.substr(at + 1));
  return "<" + vex::HexEncode(r, vex::HexCase::kLower) + "@" + domain + ">";
}

std::string BuildInternetMessage(const InternetMessageParts& p) {
  std::string out;
  out += "Date: " + DateText(p.date) + "\r\n";
  AddressField(out, "From", {p.from});
  // AddressField writes nothing for an empty list, so the To field appears once at most.
  if (p.to.empty() && p.cc.empty()) out += "To: undisclosed-recipients:;\r\n";
  AddressField(out, "To", p.to);
  AddressField(out, "Cc", p.cc);
  if (!p.subject.empty()) out += "Subject: " + EncodeHeaderText(p.subject, 7) + "\r\n";
  out += "Message-ID: " + p.message_id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "\r\n";
  // Line ends are settled before encoding, because nothing can convert them once they are inside
  // Base64.
  std::string body = CanonicalLines(vex::ToUtf8(p.body));
  out += vex::Base64Encode({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 0);
  return out;
}

}  // namespace mapi
