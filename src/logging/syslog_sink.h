// The syslog sink: log lines sent to the collectors of "SysLogHost" over UDP or TCP.
//
// Open builds the destination list, MaintainConnections (once per pass of the writer
// loop) resolves, creates and connects the sockets and reports the changes as [DIAG]
// lines through the log call, Write formats the line (with or without the time and host
// header, cut to 509 characters plus a line feed) and sends it to every connected
// destination. Used by the writer thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/log_record.h"
#include "logging/syslog_destination.h"

namespace vex {

struct SyslogWriteSettings {
  bool enabled = false;
  int threshold = 2;
  std::uint32_t facility = 0;
  bool add_header = true;
};

class SyslogSink {
 public:
  SyslogSink() = default;
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;
  ~SyslogSink() { Close(); }

  void set_source(const std::u16string& source) { source_ = source; }
  // OpenSyslog / CloseSyslog.
  void Open(bool enabled, const std::string& host_setting);
  void Close();
  bool is_open() const { return open_; }
  // MaintainSyslogConnections.
  void MaintainConnections(bool blocking);
  // WriteToSyslog.
  void Write(const LogRecord& record, const SyslogWriteSettings& settings);

  const std::vector<SyslogDestination>& destinations() const { return destinations_; }
  std::uint32_t counter() const { return counter_; }
  const std::string& local_host() const { return local_host_; }

  // The syslog priority of a level: facility x 8 + level + 2, the severity kept within
  // 0 to 7 so that levels above 5 never reach into the facility.
  static int Priority(std::uint32_t facility, int level);

 private:
  void Disconnect(SyslogDestination& d);

  bool open_ = false;
  std::u16string source_;
  std::string local_host_;
  std::vector<SyslogDestination> destinations_;
  std::uint32_t counter_ = 0;
};

}  // namespace vex
