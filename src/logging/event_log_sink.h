// The event log sink: log records sent to the system journal.
//
// EventLogBackend is the journal seen by the writer: register and deregister the event
// source, report one entry. SystemJournalBackend is the production one (sd_journal_send
// with MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and QUILLET_EVENT_ID); with no journal on
// the machine its registration fails and the sink stays silent. EventLogSink applies
// the enable flag, the threshold and the level's type and default event, and writes the
// source's registry values. All of it runs on the writer thread.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_record.h"
#include "logging/log_settings.h"

namespace vex {

class EventLogBackend {
 public:
  virtual ~EventLogBackend() = default;
  virtual bool Register(const std::string& source) = 0;
  virtual void Deregister() = 0;
  // priority: 3 error, 4 warning, 6 information. Text is UTF-8.
  virtual void Report(const std::string& source, int priority, std::uint32_t event_id,
                      const std::string& message) = 0;
};

class SystemJournalBackend : public EventLogBackend {
 public:
  bool Register(const std::string& source) override;
  void Deregister() override {}
  void Report(const std::string& source, int priority, std::uint32_t event_id, const std::string& message) override;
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
