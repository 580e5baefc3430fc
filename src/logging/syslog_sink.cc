/*
 * Keeps a list of syslog collectors connected and sends each log record to those that are. Open
 * only fills the list; sockets come into being in MaintainConnections, which has to run before
 * Write can reach anyone and again after a connection is lost. The two share each destination's
 * state and last error, which also decide whether a failure is logged or passed over in silence. A
 * lost connection costs the lines written until the next maintenance pass, as nothing is queued.
 */
#include "logging/syslog_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/code_page.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "logging/log_call.h"
#include "logging/log_level.h"

namespace vex {
namespace {

constexpr std::size_t kMaxSyslogLine = 509;
constexpr std::size_t kMaxSyslogBytes = 1023;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AddressBytes(const SyslogDestination& d, int out[4]) {
  // The address is held in network byte order, so its bytes in memory are already in dotted order
  // on any machine.
  const auto* b = reinterpret_cast<const unsigned char*>(&d.address.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) out[i] = b[i];
}

std::u16string HostForLine(const std::string& host) {
  std::string cut = host.substr(0, 256);
  auto wide = ToWide(cut, CodePageMode::System);
  if (!wide) wide = ToWide(cut, CodePageMode::Table);
  return wide ? *wide : std::u16string();
}

// The IPv4 address of `host` (a dotted address or a name); 0 or the resolver's error.
int Resolve(const std::string& host, in_addr& out) {
  if (inet_aton(host.c_str(), &out) != 0) return 0;
  addrinfo hints{};
  // Restricting the answers to IPv4 is what makes the cast to sockaddr_in below valid; the first
  // answer is taken.
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // EAI_SYSTEM only says that the real reason is in errno.
  if (rc != 0) return rc == EAI_SYSTEM ? errno : rc;
  out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return 0;
}

}  // namespace

int SyslogSink::Priority(std::uint32_t facility, int level) {
  // Facility 16 at level 2 gives 16 * 8 + 4 = 132; level 9 would give severity 11 and is held at
  // 7.
  int severity = std::clamp(level + 2, 0, 7);
  return static_cast<int>(facility * 8) + severity;
}

void SyslogSink::Open(bool enabled, const std::string& host_setting) {
  // An open sink ignores the call, so a changed host setting takes effect only after Close.
  if (!enabled || open_ || host_setting.empty()) return;
  char name[128] = {};
  // The length of 127 leaves the last zero of the buffer in place, so a name that is cut still
  // ends.
  if (gethostname(name, 127) != 0) std::snprintf(name, sizeof(name), "LocalHost");
  local_host_ = name;
  destinations_ = ParseSysLogHost(host_setting);
  open_ = true;
}

void SyslogSink::Disconnect(SyslogDestination& d) {
  if (d.socket >= 0) close(d.socket);
  d.socket = -1;
  d.state = 0;
}

void SyslogSink::Close() {
  if (!open_) return;
  for (auto& d : destinations_) {
    if (d.socket >= 0) {
      Disconnect(d);
      d.last_error = 0;
    }
  }
  open_ = false;
}

void SyslogSink::MaintainConnections(bool blocking) {
  if (!open_) return;
  for (auto& d : destinations_) {
    if (d.socket < 0) {
      int error = Resolve(d.host, d.address.sin_addr);
      if (error == 0) {
        d.socket = socket(AF_INET, (d.socket_type == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, d.protocol);
        if (d.socket < 0) error = errno;
      }
      if (error != 0) {
        // The same error on pass after pass is logged once; a successful connect resets it to 0,
        // so a later failure is logged again.
        if (error != d.last_error) {
          d.last_error = error;
          LogMessageW(kLogLevelDebug,
                      u"[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=%d, EVENTMSG=\"Error connecting to %s\"", error,
                      HostForLine(d.host).c_str());
        }
        continue;
      }
    }
    if (d.state < 1) {
      int a[4];
      AddressBytes(d, a);
      if (connect(d.socket, reinterpret_cast<const sockaddr*>(&d.address), sizeof(d.address)) != 0) {
        int error = errno;
        // Only the first attempt reports a failed connect. Disconnect then moves the state from -1
        // to 0, and further failures stay silent until a connection has been made and lost.
        if (d.state == -1) {
          LogMessageW(kLogLevelDebug,
                      u"[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connect failed to %d.%d.%d.%d\"", error,
                      a[0], a[1], a[2], a[3]);
        }
        d.last_error = error;
        Disconnect(d);
        continue;
      }
      LogMessageW(kLogLevelDebug, u"[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to %d.%d.%d.%d\"", a[0],
                  a[1], a[2], a[3]);
      d.last_error = 0;
      d.state = 1;
      // Set only after connecting, so the connect itself blocks in either mode and just the sends
      // are affected.
      if (!blocking) fcntl(d.socket, F_SETFL, fcntl(d.socket, F_GETFL) | O_NONBLOCK);
    }
  }
}

void SyslogSink::Write(const LogRecord& r, const SyslogWriteSettings& s) {
  if (!s.enabled || !PassesThreshold(r.level, s.threshold)) return;
  int priority = Priority(s.facility, r.level);
  unsigned long number = EventNumber(r.event_id, r.level);
  int counter = static_cast<int>(counter_);
  const char16_t* source = r.source.c_str();
  const char16_t* message = r.message.c_str();
  const char16_t* label = source_.c_str();
  char16_t line[kMaxSyslogLine + 2];
  const std::size_t capacity = kMaxSyslogLine + 1;
  std::size_t n;
  if (s.add_header) {
    const LocalTime& t = r.time;
    char stamp[32];
    // The clamp keeps the index within the twelve names, even for a month of 0.
    FormatTo(stamp, sizeof(stamp), "%s %02d %02d:%02d:%02d", kMonths[std::clamp(t.month, 1, 12) - 1], t.day, t.hour,
             t.minute, t.second);
    if (!r.source.empty()) {
      n = FormatTo(line, capacity, u"<%d>%hs %hs %s {0x%X} %04d: (#%05lu) {%s} %s", priority, stamp,
                   local_host_.c_str(), label, r.thread_id, counter, number, source, message);
    } else {
      n = FormatTo(line, capacity, u"<%d>%hs %hs %s {0x%X} %04d: (#%05lu) %s", priority, stamp, local_host_.c_str(),
                   label, r.thread_id, counter, number, message);
    }
  } else if (!r.source.empty()) {
    n = FormatTo(line, capacity, u"<%d> %s {0x%X} %04d: (#%05lu) {%s} %s", priority, label, r.thread_id, counter,
                 number, source, message);
  } else {
    n = FormatTo(line, capacity, u"<%d> %s {0x%X} %04d: (#%05lu) %s", priority, label, r.thread_id, counter, number,
                 message);
  }
  // The count is limited to what the buffer can hold before the text is copied from it.
  std::u16string text(line, std::min(n, kMaxSyslogLine));
  text.push_back(u'\n');
  // Runs from 0 to 9999 and starts over. It advances for every record that passes the threshold,
  // even with no destination connected.
  counter_ = counter_ >= 9999 ? 0 : counter_ + 1;

  std::optional<std::string> bytes;
  for (auto& d : destinations_) {
    if (d.socket < 0 || d.state != 1) continue;
    // Converted for the first connected destination and reused for the others; with none connected
    // the work is skipped.
    if (!bytes) {
      if (!IsWellFormedUtf16(text)) return;  // a line the code set cannot carry goes nowhere
      bytes = ToNarrow(text, CodePageMode::System);
      if (!bytes) return;  // a line the code set cannot carry goes nowhere
      // In a multi-byte code page 510 characters can exceed this: at three bytes each they take
      // 1530.
      if (bytes->size() > kMaxSyslogBytes) bytes->resize(kMaxSyslogBytes);
    }
    // Without MSG_NOSIGNAL, sending on a stream the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    ssize_t sent = send(d.socket, bytes->data(), bytes->size(), MSG_NOSIGNAL);
    if (sent > 0) continue;
    // A send that returns 0 sets no errno, so a reset connection is reported in its place.
    int error = sent == 0 ? ECONNRESET : errno;
    d.last_error = error;
    // A full send buffer drops this line for this destination but keeps the connection.
    if (error == EWOULDBLOCK || error == EAGAIN) continue;
    int a[4];
    AddressBytes(d, a);
    LogMessageW(kLogLevelDebug,
                u"[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connection lost to %d.%d.%d.%d\"", error, a[0],
                a[1], a[2], a[3]);
    Disconnect(d);
  }
}

}  // namespace vex
