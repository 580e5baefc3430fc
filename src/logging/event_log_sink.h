// The event log sink: log records sent to the system journal.
//
// EventLogBackend is the journal seen by the writer: register and deregister the event
// source, report one entry. SystemJournalBackend is the production one (sd_journal_sendv
// with the fields of JournalFields: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, QUILLET_EVENT_ID
// and QUILLET_LOG_LEVEL); with no journal on the machine its registration fails and the
// sink stays silent. EventLogSink applies
// the enable flag, the threshold and the level's type and default event, and writes the
// source's registry values. All of it runs on the writer thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_settings.h"

namespace vex {

// One entry of the event log. Texts are UTF-8.
struct EventLogEntry {
  std::string source;
  int priority = 6;            // 3 error, 4 warning, 6 information
  int level = 3;               // the log level of the record
  std::uint32_t event_id = 0;  // the record's, or the level's default event
  std::string message;
};

class EventLogBackend {
 public:
  virtual ~EventLogBackend() = default;
  virtual bool Register(const std::string& source) = 0;
  virtual void Deregister() = 0;
  virtual void Report(const EventLogEntry& entry) = 0;
};

// The journal fields of an entry, each "NAME=value".
std::vector<std::string> JournalFields(const EventLogEntry& entry);

class SystemJournalBackend : public EventLogBackend {
 public:
  bool Register(const std::string& source) override;
  void Deregister() override {}
  void Report(const EventLogEntry& entry) override;
};

inline constexpr const char* kEventLogApplicationKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

class EventLogSink {
 public:
  EventLogSink(EventLogBackend& backend, LogSettingsStore* machine_store)
      : backend_(backend), machine_store_(machine_store) {}

  void set_source(const std::u16string& source) { source_ = source; }
  // RegisterEventLogSource / DeregisterEventLogSource.
  void Register(bool enabled);
  void Deregister();
  bool registered() const { return registered_; }
  // WriteToEventLog.
  void Write(const LogRecord& record, bool enabled, int threshold);

 private:
  EventLogBackend& backend_;
  LogSettingsStore* machine_store_;
  std::u16string source_;
  std::string source_utf8_;
  bool registered_ = false;
};

}  // namespace vex
