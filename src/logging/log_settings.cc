/*
 * Turns stored values into a DebugLogSettings. A missing or wrongly typed value gets a default, as
 * do some that are out of range, so a read has no failure result. ReadStartSettings fills the
 * start-only fields and then calls ReadPeriodicSettings, which can run again on the same object to
 * refresh the rest. The in-memory store locks its mutex per call, so one call is atomic but a
 * whole read is not a snapshot.
 */
#include "logging/log_settings.h"

#include <algorithm>

namespace vex {
namespace {

int Threshold(LogSettingsStore& store, const std::string& key, const char* name, int fallback) {
  auto value = store.ReadDword(key, name);
  // Accepts 0 to 15; a stored 16 falls back just as an absent value does.
  return value && *value < 16 ? static_cast<int>(*value) : fallback;
}

bool Flag(LogSettingsStore& store, const std::string& key, const char* name, bool fallback) {
  auto value = store.ReadDword(key, name);
  return value ? *value != 0 : fallback;
}

std::string Text(LogSettingsStore& store, const std::string& key, const char* name, std::size_t limit) {
  auto value = store.ReadString(key, name);
  if (!value) return {};
  if (value->size() > limit) value->resize(limit);
  return *value;
}

}  // namespace

void MemoryLogSettingsStore::CreateKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts an empty key when it is missing and leaves the values of an existing one
  // alone.
  keys_[key];
}

void MemoryLogSettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keys_.find(key);
  // The key stays even when its last value goes, so KeyExists still answers true.
  if (it != keys_.end()) it->second.erase(name);
}

bool MemoryLogSettingsStore::KeyExists(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.count(key) != 0;
}

std::optional<std::uint32_t> MemoryLogSettingsStore::ReadDword(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  auto value = it->second.find(name);
  // A value of the other type reads as absent, so the caller's default applies; nothing is
  // converted.
  if (value == it->second.end() || !std::holds_alternative<std::uint32_t>(value->second)) return std::nullopt;
  return std::get<std::uint32_t>(value->second);
}

std::optional<std::string> MemoryLogSettingsStore::ReadString(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  auto value = it->second.find(name);
  if (value == it->second.end() || !std::holds_alternative<std::string>(value->second)) return std::nullopt;
  return std::get<std::string>(value->second);
}

bool MemoryLogSettingsStore::WriteDword(const std::string& key, const std::string& name, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier value of this name whatever its type; a text stored before is gone for
  // ReadString.
  keys_[key][name] = value;
  return true;
}

bool MemoryLogSettingsStore::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[key][name] = value;
  return true;
}

int DebugLogSettings::OverallThreshold() const {
  // The defaults 3, 2, 2 and 3 give 3. The enabled flags play no part in the result.
  return std::max({debug_level, event_level, syslog_level, console_level});
}

std::string ParentKey(const std::string& key) {
  auto slash = key.rfind('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

void ReadPeriodicSettings(LogSettingsStore& store, const std::string& key, int default_debug_level,
                          DebugLogSettings& s) {
  s.debug_level = Threshold(store, key, "DebugLogLevel", default_debug_level);
  s.event_level = Threshold(store, key, "EventLogLevel", 2);
  s.syslog_level = Threshold(store, key, "SysLogLevel", 2);
  s.console_enabled = Flag(store, key, "ConsoleLogEnabled", false);
  s.console_level = 3;
  if (auto level = store.ReadDword(key, "ConsoleLogLevel")) {
    // The presence of ConsoleLogLevel switches the console on, even against a ConsoleLogEnabled of
    // 0. A level of 16 or more does so too but leaves the threshold at 3.
    s.console_enabled = true;
    if (*level < 16) s.console_level = static_cast<int>(*level);
  }
  s.blocking_syslog = Flag(store, key, "BlockingSyslog", true);
  s.add_syslog_header = Flag(store, key, "AddSyslogHeader", true);
  // Without a stored SysLogEnabled, syslog is on exactly when a host is set; a later re-read
  // judges by the host kept from the start.
  s.syslog_enabled = Flag(store, key, "SysLogEnabled", !s.syslog_host.empty());
  s.event_log_enabled = Flag(store, key, "EventLogEnabled", true);
  auto interval = store.ReadDword(key, "EventLogTimeThreshold");
  // The cap keeps the int from turning negative: 0xFFFFFFFF becomes 0x7FFFFFFF.
  s.event_log_time_threshold = interval ? static_cast<int>(std::min<std::uint32_t>(*interval, 0x7FFFFFFF)) : 60;
  s.debug_log_enabled = Flag(store, key, "DebugLogEnabled", true);
  s.max_daily_file_age = store.ReadDword(key, "DebugLogMaxDailyFileAge").value_or(0);
  auto encoding = store.ReadDword(key, "DebugLogEncoding").value_or(0);
  s.encoding = encoding <= 2 ? static_cast<int>(encoding) : 0;
}

void ReadStartSettings(LogSettingsStore& store, const std::string& key, int default_debug_level,
                       DebugLogSettings& s) {
  s.syslog_host = Text(store, key, "SysLogHost", 2047);
  s.syslog_facility = store.ReadDword(key, "SysLogFacility").value_or(0);
  s.debug_log_size = store.ReadDword(key, "DebugLogSize").value_or(2000000);
  s.auto_roll = Flag(store, key, "DebugLogAutoRoll", false);
  s.daily_file = Flag(store, key, "DebugLogDailyFile", false);
  s.max_event_queue = store.ReadDword(key, "DebugLogMaxEventQueue").value_or(0);
  s.ident = Text(store, key, "DebugLogIdent", 259);
  s.debug_log_file = Text(store, key, "DebugLogFile", 259);
  // Comes after the host is read, because the default of syslog_enabled depends on it.
  ReadPeriodicSettings(store, key, default_debug_level, s);
}

}  // namespace vex
