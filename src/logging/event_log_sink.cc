/*
 * Turns log records into journal entries in two stages. Register converts the source name to UTF-8
 * and asks the backend, and until it succeeds Write drops every record. Write then filters by
 * level, builds an entry and hands it to the backend, which sends it as NAME=value fields. A
 * source set while registered takes effect only after Deregister and another Register.
 */
#include "logging/event_log_sink.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "common/utf.h"
#include "logging/log_level.h"

namespace vex {

bool SystemJournalBackend::Register(const std::string& source) {
  return access("/run/systemd/journal/socket", W_OK) == 0;
}

std::vector<std::string> JournalFields(const EventLogEntry& entry) {
  char event_id[32];
  std::snprintf(event_id, sizeof(event_id), "0x%08X", entry.event_id);
  return {"MESSAGE=" + entry.message, "PRIORITY=" + std::to_string(entry.priority),
          "SYSLOG_IDENTIFIER=" + entry.source, std::string("QUILLET_EVENT_ID=") + event_id,
          "QUILLET_LOG_LEVEL=" + std::to_string(entry.level)};
}

void SystemJournalBackend::Report(const EventLogEntry& entry) {
  // The iovecs point into these strings without copying them, so fields must stay alive and
  // unchanged until the send returns.
  const std::vector<std::string> fields = JournalFields(entry);
  std::vector<iovec> parts;
  parts.reserve(fields.size());
  for (const std::string& field : fields)
    parts.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

void EventLogSink::Register(bool enabled) {
  // After a refusal by the backend registered_ stays false, so a later call tries again and writes
  // the values anew.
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
      // readlink adds no terminating zero, so the length comes from n.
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
  EventLogEntry entry;
  entry.source = source_utf8_;
  entry.priority = r.level <= kLogLevelError ? 3 : r.level == kLogLevelWarning ? 4 : 6;
  entry.level = r.level;
  // A record's own event id wins; 0 means it has none.
  entry.event_id = r.event_id != 0 ? r.event_id : default_event;
  Utf16ToUtf8Replacing(r.message, entry.message);
  backend_.Report(entry);
}

}  // namespace vex
