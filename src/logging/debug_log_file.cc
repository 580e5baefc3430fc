/*
 * Collects formatted log lines in memory and writes them to a numbered file at offsets it tracks
 * itself. Open picks the file name, checks that an existing file has the configured encoding and
 * finds where to go on; Write then encodes lines into pending_, and Flush puts them on disk. At
 * the size limit the file either starts again at offset 0 or asks the caller to roll to the next
 * number. A failed write sets error_, which stops further writes until the file is reopened.
 */
#include "logging/debug_log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/code_page.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "logging/log_level.h"

namespace vex {
namespace {

// Write flushes by itself once this many bytes are collected, so a long drain does not let
// pending_ grow without bound.
constexpr std::size_t kFlushThreshold = 64 * 1024;
// Lines kept for the next file after a failed write; more than this are not kept.
constexpr std::size_t kMaxCarried = 1024 * 1024;
constexpr std::size_t kMarkerChunk = 8190;
// Units of the longest formatted line.
constexpr std::size_t kLongestLine = 2200;
// The marker has 24 characters, so chunks must share at least 23 for one cut by a chunk's end to
// appear whole in the next. Each step is 8190 - 26 = 8164 units: a marker starting at 8180 is
// found at 16 in the second chunk.
constexpr std::size_t kMarkerOverlap = 26;

std::string Format(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::size_t n = FormatV(buffer, sizeof(buffer), format, args);
  va_end(args);
  return std::string(buffer, std::min(n, sizeof(buffer) - 1));
}

// fnmatch pattern text that matches `text` literally.
std::string Literal(const std::string& text) {
  // Host and component names come from outside, and an unescaped '*' in one would match the files
  // of other components, which DeleteOldLogFiles would then remove.
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Tries the table conversion when the default one fails; the result is empty when both do.
std::u16string Widen(const std::string& text) {
  auto wide = ToWide(text, DefaultNarrowMode());
  if (!wide) wide = ToWide(text, CodePageMode::Table);
  return wide ? *wide : std::u16string();
}

// Creates the parent folders from the top down and leaves the last part, the file name, alone:
// "/a/b/c.txt" makes "/a" and "/a/b". The search starts at 1 so that a leading slash does not give
// an empty folder name. On failure errno is still that of mkdir, for the caller's report.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void EncodeInto(std::string& out, std::u16string_view text, int encoding) {
  if (encoding == 1) {
    Utf16ToUtf8Replacing(text, out);
  } else if (encoding == 2) {
    // UTF-16 is written low byte first whatever the machine's byte order, so U+FEFF becomes the
    // bytes FF FE.
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  } else {
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
}

// Creation time where the file system keeps it, else the last write time.
std::int64_t CreationTime(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
    return sx.stx_mtime.tv_sec;
  }
  // The largest value makes a file whose time cannot be read look newer than any limit, so the
  // clean-up leaves it in place. LastWriteTime does the same.
  return INT64_MAX;
}

std::int64_t LastWriteTime(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : INT64_MAX;
}

}  // namespace

DebugLogFile::DebugLogFile(ErrorReporter reporter) : reporter_(std::move(reporter)) {
  // Room for the collected lines and the longest line behind them (three bytes a unit in
  // UTF-8), so that a line written after a fatal signal needs no allocation.
  pending_.reserve(kFlushThreshold + 3 * kLongestLine);
  line_ends_.reserve(64);
}

DebugLogFile::~DebugLogFile() { Close(); }

std::string DebugLogFile::HostNameForFiles() {
  // Zeroing the array and passing one byte less than its size keep the name terminated even when
  // the system cuts it.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) std::strcpy(name, "LocalHost");
  std::string host(name);
  // Keeps only the first label, so "web01.example" becomes "WEB01". A slash must go because it
  // would add a folder level to the path.
  host = host.substr(0, host.find('.'));
  if (host.size() > 32) host.resize(32);
  for (char& c : host) {
    c = vex::AsciiUpper(c);
    if (c == '/') c = '_';
  }
  return host;
}

// Builds one of four layouts from the two daily switches. With neither set, root "/logs", no
// prefix, host "WEB01", component "svc", instance 1 and n = 7 give "/logs/WEB01_svc_01_0007.txt".
// LastSequenceNumber and DeleteOldLogFiles match these names by pattern, so a change here must be
// made there too.
std::string DebugLogFile::FileName(const LocalTime& d, int n) const {
  const auto& c = config_;
  const char* root = c.root.c_str();
  if (!c.daily_file && !c.daily_folder)
    return Format("%s/%s%s_%s_%02d_%04d.txt", root, c.prefix.c_str(), c.host.c_str(), c.component.c_str(),
                  c.instance, n);
  if (!c.daily_file)
    return Format("%s/%04d%02d%02d/%s%s_%s_%02d_%04d.txt", root, d.year, d.month, d.day, c.prefix.c_str(),
                  c.host.c_str(), c.component.c_str(), c.instance, n);
  if (!c.daily_folder)
    return Format("%s/%s%s_%s_%02d_%04d%02d%02d_%04d.txt", root, c.prefix.c_str(), c.host.c_str(),
                  c.component.c_str(), c.instance, d.year, d.month, d.day, n);
  return Format("%s/%04d%02d%02d/%s%s_%s_%02d_%04d%02d%02d_%04d.txt", root, d.year, d.month, d.day,
                c.prefix.c_str(), c.host.c_str(), c.component.c_str(), c.instance, d.year, d.month, d.day, n);
}

// Finds the highest number in use for this host, component and instance, and for the day when
// files are daily. The prefix is matched by '*', so files written under another prefix count as
// well. The result is 0 when the folder is absent or holds no match.
int DebugLogFile::LastSequenceNumber(const LocalTime& d) const {
  // The number 0 is a placeholder: only the folder part of this name is used.
  std::string name = FileName(d, 0);
  std::string folder = name.substr(0, name.rfind('/'));
  std::string pattern = "*" + Literal(config_.host) + "_" + Literal(config_.component) + "_" +
                        Format("%02d", config_.instance) + "_";
  if (config_.daily_file) pattern += Format("%04d%02d%02d_", d.year, d.month, d.day);
  pattern += "????.txt";
  int last = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
    std::string file = entry->d_name;
    std::string digits = file.substr(file.size() - 8, 4);
    last = std::max(last, std::atoi(digits.c_str()));
  }
  closedir(dir);
  return last;
}

// Removes matching files older than the start of today less the configured number of days. An age
// of 3 puts the limit 3 * 86400 = 259200 seconds before today's midnight. Files in daily folders
// are judged by creation time, those directly in the root by last write.
void DebugLogFile::DeleteOldLogFiles(const LogClockReading& now) const {
  std::int64_t limit =
      LocalMidnight(now.local) - static_cast<std::int64_t>(config_.max_daily_file_age) * 86400;
  std::string pattern = "*" + Literal(config_.host) + "_" + Literal(config_.component) + "_" +
                        Format("%02d", config_.instance) +
                        (config_.daily_file ? "_????????_????.txt" : "_????.txt");
  auto clean = [&](const std::string& folder, bool by_creation) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    // Paths are gathered first and unlinked after the folder is closed, so the listing is not
    // changed while it is being read.
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir)) {
      if (fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
      std::string path = folder + "/" + entry->d_name;
      std::int64_t when = by_creation ? CreationTime(path) : LastWriteTime(path);
      if (when < limit) doomed.push_back(path);
    }
    closedir(dir);
    for (const auto& path : doomed) unlink(path.c_str());
  };
  DIR* root = opendir(config_.root.c_str());
  if (root != nullptr) {
    std::vector<std::string> folders;
    while (dirent* entry = readdir(root)) {
      std::string name = entry->d_name;
      // Only folders named with exactly eight digits, the form FileName gives daily folders, are
      // entered; others under the root stay untouched.
      if (name.size() != 8 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      std::string path = config_.root + "/" + name;
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
    }
    closedir(root);
    for (const auto& folder : folders) {
      clean(folder, true);
      rmdir(folder.c_str());  // only an empty folder goes
    }
  }
  clean(config_.root, false);
}

// Judges the file by its first bytes, read in the configured encoding, and Open compares the
// answer with that encoding. With encoding 1 or 2, a file without a leading U+FEFF counts as ANSI.
// With the others, a file starting with FF FE is unrecognised and the rest are ANSI.
LogFileEncoding DebugLogFile::DetectFileEncoding() const {
  unsigned char bytes[64];
  ssize_t n = pread(fd_, bytes, sizeof(bytes), 0);
  if (n <= 0) return n == 0 ? LogFileEncoding::kEmpty : LogFileEncoding::kUnrecognised;
  std::u16string chars;
  if (config_.encoding == 1) {
    const unsigned char* src = bytes;
    // Fifteen units are enough: the longest name looked for needs the mark and eight letters, nine
    // in all.
    char16_t out[15];
    char16_t* dst = out;
    ConvertUtf8ToUtf16(src, bytes + n, dst, out + 15, UtfMode::kLenient);
    if (dst == out) return LogFileEncoding::kUnrecognised;
    chars.assign(out, dst);
  } else if (config_.encoding == 2) {
    for (ssize_t i = 0; i + 1 < n && chars.size() < 15; i += 2)
      chars.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    if (chars.empty()) return LogFileEncoding::kUnrecognised;
  } else {
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return LogFileEncoding::kUnrecognised;
    return LogFileEncoding::kAnsi;
  }
  if (chars[0] != 0xFEFF) return LogFileEncoding::kAnsi;
  std::u16string_view rest(chars);
  rest.remove_prefix(1);
  if (rest.substr(0, 5) == u"UTF-8") return LogFileEncoding::kUtf8;
  if (rest.substr(0, 8) == u"UTF-16LE" || rest.substr(0, 8) == u"UTF-16BE") return LogFileEncoding::kUtf16;
  return LogFileEncoding::kUnrecognised;
}

void DebugLogFile::ReportError(const char16_t* format, const std::string& argument) {
  // errno is saved first, because the conversion and formatting below may change it.
  int error = errno;
  char16_t text[1024];
  std::u16string wide = Widen(argument);
  std::size_t n = FormatTo(text, 1024, format, wide.c_str());
  if (reporter_) reporter_(error, std::u16string(text, std::min<std::size_t>(n, 1023)));
}

// Puts the encoding header at the current position and flushes it at once, so that
// DetectFileEncoding can recognise the file from then on. Encodings other than 1 and 2 have no
// header, and for them this succeeds without writing.
bool DebugLogFile::WriteHeader() {
  if (open_encoding_ != 1 && open_encoding_ != 2) return true;
  std::u16string header = u"\uFEFF";
  header += open_encoding_ == 1 ? u"UTF-8" : u"UTF-16LE";
  header += u" encoded\r\n";
  Append(header);
  if (!Flush()) {
    ReportError(u"[DIAG] Error during writing the debug file header", {});
    return false;
  }
  return true;
}

// Looks for the end marker and moves both positions to its first byte, so that the next line
// overwrites it. When there is none, or a read fails, the positions stay as Open set them, at the
// end of the file.
bool DebugLogFile::SeekEndMarker() {
  std::string marker;
  EncodeInto(marker, std::u16string(kEndOfLogMarker.begin(), kEndOfLogMarker.end()), open_encoding_);
  std::size_t unit = open_encoding_ == 2 ? 2 : 1;
  std::vector<char> chunk(kMarkerChunk * unit);
  std::uint64_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (n <= 0) return false;
    auto end = chunk.begin() + n;
    auto found = std::search(chunk.begin(), end, marker.begin(), marker.end());
    if (found != end) {
      position_ = flushed_ = offset + static_cast<std::uint64_t>(found - chunk.begin());
      return true;
    }
    if (static_cast<std::size_t>(n) < chunk.size()) return false;
    offset += (kMarkerChunk - kMarkerOverlap) * unit;
  }
}

// A file that is already open stays in use while its encoding matches and no write has failed.
// Otherwise it is closed and a new number is forced, since going on with the same file would mix
// encodings or meet the same error again.
DebugLogFile::OpenResult DebugLogFile::Open(const LogClockReading& now, bool force_new) {
  if (fd_ >= 0) {
    LogFileEncoding found = DetectFileEncoding();
    if (static_cast<int>(found) == config_.encoding && !error_) return OpenResult::kKept;
    if (found == LogFileEncoding::kEmpty && !error_) {
      if (WriteHeader()) return OpenResult::kKept;
    }
    CloseQuietly();
    force_new = true;
  }
  file_date_ = now.local;
  if (config_.daily_file && config_.max_daily_file_age > 0) DeleteOldLogFiles(now);

  // The second attempt is for an existing file in another encoding: force_new then moves on to the
  // number after it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int last = LastSequenceNumber(file_date_);
    // With a highest number of 4, auto-roll or force_new gives 5, and otherwise file 4 is
    // continued. With no file yet, both give 1.
    int sequence = (config_.auto_roll || force_new) ? last + 1 : std::max(last, 1);
    path_ = FileName(file_date_, sequence);
    if (!MakeFolders(path_)) {
      ReportError(u"[DIAG] Could not create debug trace file %s", path_);
      return OpenResult::kFailed;
    }
    // The exclusive create makes a missing file, and EEXIST just means there is one to continue.
    // The file is then opened for reading too, as the encoding check and the marker search read
    // from it.
    const int created = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (created >= 0) {
      close(created);
    } else if (errno != EEXIST) {
      ReportError(u"[DIAG] Could not create debug trace file %s", path_);
      return OpenResult::kFailed;
    }
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      ReportError(u"[DIAG] Debug trace file %s was not open", path_);
      return OpenResult::kFailed;
    }
    open_encoding_ = config_.encoding;
    error_ = false;
    pending_.clear();
    line_ends_.clear();
    LogFileEncoding found = DetectFileEncoding();
    if (found == LogFileEncoding::kEmpty) {
      position_ = flushed_ = 0;
      if (!WriteHeader()) {
        CloseQuietly();
        return OpenResult::kFailed;
      }
      AppendCarried();
      return OpenResult::kOpened;
    }
    if (static_cast<int>(found) != config_.encoding) {
      CloseQuietly();
      force_new = true;
      continue;
    }
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) {
      CloseQuietly();
      return OpenResult::kFailed;
    }
    position_ = flushed_ = static_cast<std::uint64_t>(end);
    // Only files with a size limit are closed with a marker. Without one found, writing goes on at
    // the end of the file.
    if (config_.size_limit > 0) SeekEndMarker();
    AppendCarried();
    return OpenResult::kOpened;
  }
  return OpenResult::kFailed;
}

// Keeps position_ equal to flushed_ plus the size of pending_ while a file is open. The recorded
// line end lets Flush tell which line a failed write broke off in.
void DebugLogFile::Append(std::u16string_view text) {
  std::size_t before = pending_.size();
  EncodeInto(pending_, text, open_encoding_);
  position_ += pending_.size() - before;
  line_ends_.push_back(pending_.size());
}

void DebugLogFile::AppendCarried() {
  if (carried_.empty()) return;
  // The carried lines are already encoded bytes, so they can only join a file of the same
  // encoding; otherwise they are dropped.
  if (carried_encoding_ == open_encoding_) {
    pending_ += carried_;
    position_ += carried_.size();
    line_ends_.push_back(pending_.size());
  }
  carried_.clear();
}

bool DebugLogFile::Flush() {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < pending_.size()) {
    // The offset is given explicitly, and a short write just moves done forward and tries the
    // remainder.
    ssize_t n = pwrite(fd_, pending_.data() + done, pending_.size() - done, static_cast<off_t>(flushed_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The line the write broke off in is lost; the lines behind it wait for the next file.
      const int error = errno;
      // Picks the first line end beyond the bytes written. With ends at 40, 90 and 130 and done =
      // 50, the line from 40 to 90 is lost and the bytes from 90 on are kept; done = 90 loses the
      // line from 90 to 130.
      auto failed_end = std::upper_bound(line_ends_.begin(), line_ends_.end(), done);
      const std::size_t keep_from = failed_end == line_ends_.end() ? pending_.size() : *failed_end;
      if (carried_.empty()) carried_encoding_ = open_encoding_;
      // Carried bytes all share one encoding, and a batch that would pass the limit is left out
      // whole.
      if (carried_encoding_ == open_encoding_ &&
          carried_.size() + (pending_.size() - keep_from) <= kMaxCarried) {
        carried_.append(pending_, keep_from, std::string::npos);
      }
      error_ = true;
      pending_.clear();
      line_ends_.clear();
      flushed_ = position_;
      // Restored because ReportError, called after a failed header, reads errno.
      errno = error;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  line_ends_.clear();
  flushed_ = position_;
  return true;
}

DebugLogFile::WriteResult DebugLogFile::Write(const LogRecord& r, bool with_source) {
  if (fd_ < 0 || error_) return WriteResult::kFailed;
  // A record above the threshold is left out on purpose, which is no failure, so the caller sees
  // kWritten.
  if (!PassesThreshold(r.level, config_.threshold)) return WriteResult::kWritten;
  char16_t line[kLongestLine];
  std::size_t n;
  unsigned long number = EventNumber(r.event_id, r.level);
  const LocalTime& t = r.time;
  if (with_source && !r.source.empty()) {
    n = FormatTo(line, sizeof(line) / 2, u"[%05lu] (%02d/%02d %02d:%02d:%02d.%03d):{0x%X} {%s} %s\r\n", number,
                 t.month, t.day, t.hour, t.minute, t.second, t.millisecond, r.thread_id, r.source.c_str(),
                 r.message.c_str());
  } else {
    n = FormatTo(line, sizeof(line) / 2, u"[%05lu] (%02d/%02d %02d:%02d:%02d.%03d):{0x%X} %s\r\n", number,
                 t.month, t.day, t.hour, t.minute, t.second, t.millisecond, r.thread_id, r.message.c_str());
  }
  std::u16string_view text(line, std::min(n, sizeof(line) / 2 - 1));
  if (text.size() > 2 && !IsWellFormedUtf16(text)) {
    text = u"[DIAG] Error writing the debug trace line - non-UNICODE characters encountered";
  }
  Append(text);
  if (pending_.size() >= kFlushThreshold && !Flush()) return WriteResult::kFailed;
  // The check comes after the line was added, so a file may pass its limit by that line. When a
  // roll is due, the line is already collected here and the caller's Close writes it to the old
  // file.
  if (config_.size_limit > 0 && position_ > config_.size_limit) {
    if (config_.auto_roll) return WriteResult::kRollDue;
    // The collected bytes belong at the old offsets and must be written before the positions
    // return to 0. From there the header and new lines overwrite the oldest ones.
    if (!Flush()) return WriteResult::kFailed;
    position_ = flushed_ = 0;
    if (!WriteHeader()) return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

bool DebugLogFile::WriteAfterFatalSignal(const LogRecord& record) {
  // Emptying pending_ first leaves the whole reserved buffer for this one line.
  if (!Flush()) return false;
  return Write(record, true) != WriteResult::kFailed && Flush();
}

// Discards collected bytes without writing them, which is why Close flushes first. Lines in
// carried_ stay for the next file.
void DebugLogFile::CloseQuietly() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_.clear();
  line_ends_.clear();
  error_ = false;
}

void DebugLogFile::Close() {
  if (fd_ < 0) return;
  if (config_.size_limit > 0 && !error_) {
    std::u16string marker(kEndOfLogMarker.begin(), kEndOfLogMarker.end());
    marker += u"\r\n";
    // In a file that has wrapped, older lines follow this point; the marker is what lets
    // SeekEndMarker find it at the next Open.
    Append(marker);
  }
  if (!error_) Flush();
  CloseQuietly();
}

}  // namespace vex
