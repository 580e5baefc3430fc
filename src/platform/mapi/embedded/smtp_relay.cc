/*
 * Delivers outgoing mail in one of two ways: over SMTP with libcurl, or as files in an outbox
 * folder that ListOutbox reads back. The relay path checks host and addresses, feeds the message
 * to libcurl through a read callback and maps the outcome to an HRESULT. The folder path writes an
 * envelope file and then the message, and the listing relies on the same file names and envelope
 * lines. libcurl's global setup with the wiping allocator is shared by the whole process and must
 * come before the first curl handle.
 */
#include "platform/mapi/embedded/smtp_relay.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/hex.h"
#include "common/log_hook.h"
#include "common/secure_memory.h"
#include "platform/mapi/internet_message.h"

namespace mapi {
namespace {

// libcurl keeps copies of the login it is given; every block it frees is wiped first,
// so that no copy of the relay password stays behind in freed memory.
void WipingFree(void* p) {
  if (!p) return;
  // Wipes the whole usable block, which may be larger than the size once asked for.
  vex::SecureZero(p, malloc_usable_size(p));
  std::free(p);
}
// Moves the data by hand, because std::realloc may release the old block without wiping it. If the
// new block cannot be had, the old one stays valid, as callers of realloc expect.
void* WipingRealloc(void* p, size_t n) {
  if (!p) return std::malloc(n);
  if (n == 0) {
    WipingFree(p);
    return nullptr;
  }
  void* q = std::malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
  WipingFree(p);
  return q;
}
char* Strdup(const char* s) {
  size_t n = std::strlen(s) + 1;
  auto* d = static_cast<char*>(std::malloc(n));
  if (d) std::memcpy(d, s, n);
  return d;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // curl_easy_init would otherwise do this setup itself with the default allocator, and the
    // wiping would not take place.
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, WipingFree, WipingRealloc, Strdup, std::calloc);
  });
}

// Host names and addresses only: nothing that could change the meaning of the URL.
bool IsValidHost(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h) {
    // The colon is there for IPv6 addresses. Characters such as '/' and '@', which would end or
    // split the host part of a URL, are refused.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Holds a reference, not a copy, so the message must outlive the transfer.
struct Reader {
  const std::string& data;
  size_t at = 0;
};

// Copies as much as fits and moves on. With a buffer of 16384 bytes, a message of 40000 goes out
// as 16384, 16384 and 7232; after that the result is 0, which libcurl takes as the end.
size_t ReadBody(char* out, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reader*>(user);
  size_t want = std::min(size * n, r->data.size() - r->at);
  std::memcpy(out, r->data.data() + r->at, want);
  r->at += want;
  return want;
}

// Frees the handle and the recipient list on every way out of Send. libcurl does not copy the
// list, so it has to live until the transfer is over.
struct CurlHandle {
  CURL* p = curl_easy_init();
  curl_slist* rcpts = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(rcpts);
    if (p) curl_easy_cleanup(p);
  }
};

std::u16string W(std::string_view s) { return WideText(s); }

// Creates a new file and never overwrites one: O_EXCL makes an existing name an error. A file that
// could not be written in full is removed.
bool WriteWhole(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write broken off by a signal is repeated; a short write goes on from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && ::fsync(fd) == 0;
  // close stands first so that it runs even when writing has failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Sends one message to all its recipients over one connection. A single malformed address refuses
// the whole message before anything is sent.
HRESULT SmtpRelay::Send(const OutgoingMessage& m) {
  GlobalInit();
  const RelaySettings& s = settings_;
  std::u16string where = W(s.host + ":" + std::to_string(s.port));
  if (!IsValidHost(s.host)) {
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MailTransport - the relay host '%s' is not a host name; nothing was sent.",
                   where.c_str());
    return MAPI_E_INVALID_PARAMETER;
  }
  if (!IsValidSmtpAddress(m.sender) || m.recipients.empty()) return MAPI_E_INVALID_PARAMETER;
  CurlHandle c;
  if (!c.p) return MAPI_E_NOT_ENOUGH_MEMORY;
  for (const auto& r : m.recipients) {
    if (!IsValidSmtpAddress(r)) return MAPI_E_INVALID_PARAMETER;
    // The append copies the string, so the temporary is fine. On failure the old list is still in
    // c.rcpts and gets freed there.
    curl_slist* next = curl_slist_append(c.rcpts, ("<" + r + ">").c_str());
    if (!next) return MAPI_E_NOT_ENOUGH_MEMORY;
    c.rcpts = next;
  }
  std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
  std::string url = "smtp://" + host + ":" + std::to_string(s.port);
  std::string from = "<" + m.sender + ">";
  Reader reader{m.content};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.p, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.p, CURLOPT_PROTOCOLS_STR, "smtp");
  // Keeps libcurl from using signals for timeouts, which would not work well with several threads.
  curl_easy_setopt(c.p, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.p, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c.p, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c.p, CURLOPT_MAIL_RCPT, c.rcpts);
  curl_easy_setopt(c.p, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c.p, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(c.p, CURLOPT_READDATA, &reader);
  curl_easy_setopt(c.p, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m.content.size()));
  curl_easy_setopt(c.p, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_seconds);
  curl_easy_setopt(c.p, CURLOPT_TIMEOUT, s.timeout_seconds);
  // CURLUSESSL_ALL demands TLS: if the relay does not offer it, the transfer fails instead of
  // going on in plain text.
  if (s.starttls) curl_easy_setopt(c.p, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!s.user.empty()) {
    curl_easy_setopt(c.p, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(c.p, CURLOPT_PASSWORD, s.password.c_str());
  }
  CURLcode rc = curl_easy_perform(c.p);
  long code = 0;
  curl_easy_getinfo(c.p, CURLINFO_RESPONSE_CODE, &code);

  if (rc == CURLE_OK) {
    vex::CommonLog(vex::kLogLevelDebug,
                   u"MailTransport - message handed to the relay %s for %d recipient(s).", where.c_str(),
                   static_cast<int>(m.recipients.size()));
    return S_OK;
  }
  std::u16string why = W(error[0] ? error : curl_easy_strerror(rc));
  // Tested before the general reply code, since a refused login usually comes with a code above
  // 400 too, such as 535, and would be reported as a refused message.
  if (rc == CURLE_LOGIN_DENIED) {
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MailTransport - the relay %s refused the login of '%s' (SMTP %ld): %s", where.c_str(),
                   W(s.user).c_str(), code, why.c_str());
    return MAPI_E_NO_ACCESS;
  }
  // The code is that of the last reply and 0 if there was none, so what falls through to the end
  // is a failure without a refusal from the relay.
  if (code >= 400) {
    vex::CommonLog(vex::kLogLevelWarning, u"MailTransport - the relay %s refused the message (SMTP %ld): %s",
                   where.c_str(), code, why.c_str());
    return MAPI_E_CALL_FAILED;
  }
  vex::CommonLog(vex::kLogLevelWarning, u"MailTransport - the relay %s cannot be reached (curl %d): %s",
                 where.c_str(), static_cast<int>(rc), why.c_str());
  return MAPI_E_NETWORK_ERROR;
}

HRESULT OutboxFolderTransport::Send(const OutgoingMessage& m) {
  std::u16string where = W(folder_);
  // A folder that already exists is fine. Only the last part of the path is made; its parents must
  // be there.
  if (::mkdir(folder_.c_str(), 0750) != 0 && errno != EEXIST) {
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MailTransport - the outbox folder '%s' cannot be made (errno %d).", where.c_str(),
                   errno);
    return MAPI_E_DISK_ERROR;
  }
  std::time_t now = static_cast<std::time_t>(clock_.UnixSeconds());
  std::tm tm{};
  // UTC in fixed-width fields from year to second, so sorting by name sorts by time.
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // Eight random bytes, written as 16 hex digits, keep messages of the same second apart.
  unsigned char r[8];
  if (RAND_bytes(r, sizeof r) != 1) return E_FAIL;
  std::string base = folder_ + "/" + stamp + "-" + vex::HexEncode(r, vex::HexCase::kLower);
  std::string envelope = "MAIL FROM:<" + m.sender + ">\r\n";
  for (const auto& rcpt : m.recipients) envelope += "RCPT TO:<" + rcpt + ">\r\n";
  // The envelope first, the message last and by rename: whoever sees an .eml file finds
  // it whole and its envelope beside it.
  std::string tmp = base + ".tmp";
  // The steps stop at the first failure, and both files are then removed, so no envelope stays
  // without its message.
  if (!WriteWhole(base + ".envelope", envelope) || !WriteWhole(tmp, m.content) ||
      ::rename(tmp.c_str(), (base + ".eml").c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::unlink((base + ".envelope").c_str());
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MailTransport - the message cannot be written to the outbox folder '%s' (errno %d).",
                   where.c_str(), err);
    return MAPI_E_DISK_ERROR;
  }
  std::u16string file = W(base + ".eml");
  vex::CommonLog(vex::kLogLevelDebug, u"MailTransport - no relay configured; message written to '%s'.",
                 file.c_str());
  return S_OK;
}

// Reads back what OutboxFolderTransport wrote, oldest second first. A folder that does not exist
// yet counts as an empty outbox.
HRESULT ListOutbox(const std::string& folder, std::vector<OutboxItem>* items) {
  items->clear();
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return S_OK;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    // A message still being written ends in .tmp and is passed over.
    if (e.path().extension() == ".eml") names.push_back(e.path().string());
  }
  if (ec) return MAPI_E_DISK_ERROR;
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    OutboxItem item;
    item.file = n;
    item.content = ReadWhole(n);
    // The last four characters, ".eml", are replaced. Without a readable envelope the item is
    // still listed, with no sender or recipients.
    std::string env = ReadWhole(n.substr(0, n.size() - 4) + ".envelope");
    size_t i = 0;
    while (i < env.size()) {
      size_t e = env.find("\r\n", i);
      std::string line = env.substr(i, e == std::string::npos ? std::string::npos : e - i);
      i = e == std::string::npos ? env.size() : e + 2;
      // skip is the length of the command, 10 for "MAIL FROM:" and 8 for "RCPT TO:". The angle
      // brackets are removed if both are there, so "RCPT TO:<a@b>" gives "a@b".
      auto value = [&](size_t skip) {
        std::string v = line.substr(skip);
        if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
        return v;
      };
      if (line.rfind("MAIL FROM:", 0) == 0) item.sender = value(10);
      else if (line.rfind("RCPT TO:", 0) == 0) item.recipients.push_back(value(8));
    }
    items->push_back(std::move(item));
  }
  return S_OK;
}

}  // namespace mapi
