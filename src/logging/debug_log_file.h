// DebugLogFile: the debug log file sink of the writer.
//
// Knows the file names (root, optional daily folder, prefix, host, component, instance,
// optional date, sequence number), the three encodings and their header, the end marker
// that shows where the newest line ends in a wrapping file, wrapping at the size limit,
// and the clean-up of old daily files. Lines are collected and written at Flush, which
// the writer calls after every drain. A write that fails loses only the line it broke
// off in: the lines collected behind it are kept and written first into the next file
// opened (while their encoding is still the configured one). Owned and used by the
// writer thread only (and by the writer's flush after a fatal signal, which takes it
// over from the writer first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_time.h"

namespace vex {

inline constexpr std::string_view kEndOfLogMarker = "====== END OF LOG ======";

enum class LogFileEncoding : int { kEmpty = -1, kUnrecognised = -2, kAnsi = 0, kUtf8 = 1, kUtf16 = 2 };

struct DebugLogFileConfig {
  std::string root;  // without a trailing separator
  std::string prefix;
  std::string host;
  std::string component;
  int instance = 1;
  bool daily_file = false;
  bool daily_folder = false;
  bool auto_roll = false;
  std::uint32_t size_limit = 0;
  int encoding = 0;
  std::uint32_t max_daily_file_age = 0;
  int threshold = 3;
};

class DebugLogFile {
 public:
  // Receives a writer error text; the caller's errno tells which error it was.
  using ErrorReporter = std::function<void(int error, const std::u16string& text)>;

  enum class OpenResult { kFailed, kKept, kOpened };
  enum class WriteResult { kFailed, kWritten, kRollDue };

  explicit DebugLogFile(ErrorReporter reporter);
  DebugLogFile(const DebugLogFile&) = delete;
  DebugLogFile& operator=(const DebugLogFile&) = delete;
  ~DebugLogFile();

  DebugLogFileConfig& config() { return config_; }

  // Keeps an open file of the configured encoding, else opens the file of `today`
  // (a new sequence number when `force_new` or auto-roll is on).
  OpenResult Open(const LogClockReading& now, bool force_new = false);
  // Writes the end marker when a size limit is set, then closes.
  void Close();
  WriteResult Write(const LogRecord& record, bool with_source);
  // Writes what is collected and then `record` straight to the file, allocating nothing:
  // the buffers are reserved when the file object is made. For a fatal signal's handler.
  bool WriteAfterFatalSignal(const LogRecord& record);
  // Writes what is collected; false on a write error.
  bool Flush();

  bool is_open() const { return fd_ >= 0; }
  bool in_error() const { return error_; }
  const LocalTime& file_date() const { return file_date_; }
  const std::string& path() const { return path_; }
  std::uint64_t position() const { return position_; }

  std::string FileName(const LocalTime& date, int sequence) const;
  int LastSequenceNumber(const LocalTime& date) const;
  void DeleteOldLogFiles(const LogClockReading& now) const;
  LogFileEncoding DetectFileEncoding() const;

  // The host part of the file names: the DNS host name, upper case, 32 characters.
  static std::string HostNameForFiles();

 private:
  bool WriteHeader();
  bool SeekEndMarker();
  void Append(std::u16string_view text);
  void AppendCarried();
  void CloseQuietly();
  void ReportError(const char16_t* format, const std::string& argument);

  DebugLogFileConfig config_;
  ErrorReporter reporter_;
  int fd_ = -1;
  int open_encoding_ = 0;
  bool error_ = false;
  std::string path_;
  LocalTime file_date_;
  std::uint64_t position_ = 0;  // where the next collected byte goes
  std::uint64_t flushed_ = 0;   // where the collected bytes start
  std::string pending_;
  std::vector<std::size_t> line_ends_;  // end of each collected line in pending_
  std::string carried_;                 // lines behind a failed write, for the next file
  int carried_encoding_ = 0;
};

}  // namespace vex
