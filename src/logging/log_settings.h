// The settings of the debug log writer and the store they are read from.
//
// LogSettingsStore is the small view of the registry the writer needs: read a DWORD or
// a text of a key, write the event source's values. DebugLogSettings holds every value
// with its default; ReadStartSettings reads all of them (at StartDebugLog),
// ReadPeriodicSettings the ones re-read every 30 seconds. Settings objects belong to the
// writer; a store may be used from any one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/ascii.h"

namespace vex {

class LogSettingsStore {
 public:
  virtual ~LogSettingsStore() = default;
  // Key paths are relative to the store's root and use "\" as separator.
  virtual bool KeyExists(const std::string& key) = 0;
  virtual std::optional<std::uint32_t> ReadDword(const std::string& key, const std::string& name) = 0;
  virtual std::optional<std::string> ReadString(const std::string& key, const std::string& name) = 0;
  // Create the key when missing.
  virtual bool WriteDword(const std::string& key, const std::string& name, std::uint32_t value) = 0;
  virtual bool WriteString(const std::string& key, const std::string& name, const std::string& value) = 0;
};

// Settings held in memory (key and value names compare without regard to case).
class MemoryLogSettingsStore : public LogSettingsStore {
 public:
  void CreateKey(const std::string& key);
  void DeleteValue(const std::string& key, const std::string& name);
  bool KeyExists(const std::string& key) override;
  std::optional<std::uint32_t> ReadDword(const std::string& key, const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) override;
  bool WriteDword(const std::string& key, const std::string& name, std::uint32_t value) override;
  bool WriteString(const std::string& key, const std::string& name, const std::string& value) override;

 private:
  using Value = std::variant<std::uint32_t, std::string>;
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, Value, LessIgnoreAsciiCase>, LessIgnoreAsciiCase> keys_;
};

// The key of this service's writer.
inline constexpr const char* kMailStoreLoggingKey =
    "Software\\Tovarin\\Quillet Enterprise Server\\Logging Info\\MailStore";
inline constexpr int kDefaultLogThreshold = 3;

struct DebugLogSettings {
  // Re-read every 30 seconds.
  int debug_level = kDefaultLogThreshold;
  int event_level = 2;
  int syslog_level = 2;
  int console_level = 3;
  bool console_enabled = false;
  bool blocking_syslog = true;
  bool add_syslog_header = true;
  bool syslog_enabled = false;
  bool event_log_enabled = true;
  int event_log_time_threshold = 60;
  bool debug_log_enabled = true;
  std::uint32_t max_daily_file_age = 0;
  int encoding = 0;  // 0 ANSI, 1 UTF-8, 2 UTF-16LE
  // Read at start only.
  std::string syslog_host;
  std::uint32_t syslog_facility = 0;
  std::uint32_t debug_log_size = 2000000;
  bool auto_roll = false;
  bool daily_file = false;
  std::uint32_t max_event_queue = 0;
  std::string ident;
  // From the parent key, at start only.
  std::string log_root;
  bool daily_folder = true;
  std::string prefix;
  std::string debug_log_file;

  int OverallThreshold() const;
};

// The key one level up ("" when the key has no "\").
std::string ParentKey(const std::string& key);

void ReadPeriodicSettings(LogSettingsStore& store, const std::string& key, int default_debug_level,
                          DebugLogSettings& settings);
void ReadStartSettings(LogSettingsStore& store, const std::string& key, int default_debug_level,
                       DebugLogSettings& settings);

}  // namespace vex
