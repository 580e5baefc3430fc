#include "logging/event_log_sink.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <climits>

#include "common/utf.h"
#include "logging/log_level.h"

namespace vex {

bool SystemJournalBackend::Register(const std::string& source) {
  return access("/run/systemd/journal/socket", W_OK) == 0;
}

void SystemJournalBackend::Report(const std::string& source, int priority, std::uint32_t event_id,
                                  const std::string& message) {
  sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=%s", source.c_str(),
                  "QUILLET_EVENT_ID=0x%08X", event_id, nullptr);
}

void EventLogSink::Register(bool enabled) {
  if (!enabled || registered_ || source_.empty()) return;
  source_utf8_.clear();
  Utf16ToUtf8Replacing(source_, source_utf8_);
  if (machine_store_ != nullptr) {
    std::string key = std::string(kEventLogApplicationKey) + source_utf8_;
    if (key.size() > 259) key.resize(259);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      machine_store_->WriteDword(key, "TypesSupported", 7);
      machine_store_->WriteString(key, "EventMessageFile", std::string(exe, static_cast<std::size_t>(n)));
    }
  }
  registered_ = backend_.Register(source_utf8_);
}

void EventLogSink::Deregister() {
  if (!registered_) return;
  backend_.Deregister();
  registered_ = false;
}

void EventLogSink::Write(const LogRecord& r, bool enabled, int threshold) {
  if (!enabled || !PassesThreshold(r.level, threshold) || !registered_) return;
  std::uint32_t default_event = DefaultEventForLevel(r.level);
  if (default_event == 0) return;  // levels 4, 6 and above are not sent
  int priority = r.level <= 1 ? 3 : r.level == 2 ? 4 : 6;
  std::string message;
  Utf16ToUtf8Replacing(r.message, message);
  backend_.Report(source_utf8_, priority, r.event_id != 0 ? r.event_id : default_event, message);
}

}  // namespace vex
