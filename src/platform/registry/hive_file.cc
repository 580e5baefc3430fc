/*
 * Serves a registry hive kept as a text file, handing out immutable parsed snapshots. Load
 * compares the file's stat data with the cached identity and either answers from the cache or
 * reads, parses and publishes a new Hive. Modify takes a lock file, goes through the same load,
 * edits a clone, has WriteText replace the file and then publishes the clone. The cache is touched
 * only under mutex_, while the lock file orders whole read-modify-write cycles. Readers hold their
 * own shared_ptr, so a later publish leaves their snapshot as it was.
 */
#include "platform/registry/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "platform/registry/reg_format.h"
#include "platform/registry/win_error.h"

namespace platform::registry {

namespace {

constexpr mode_t kFolderMode = 0750;

// Atomic because one thread may install a reporter while another is loading a hive.
std::atomic<CorruptHiveReporter> g_corrupt_hive_reporter{nullptr};

std::string ErrnoText(std::string_view what, const std::string& path, int err) {
  std::string s(what);
  s.append(" ");
  s.append(path);
  s.append(": ");
  s.append(std::strerror(err));
  return s;
}

uint32_t Fail(int err, std::string_view what, const std::string& path, std::string* detail) {
  if (detail) *detail = ErrnoText(what, path, err);
  return ErrnoToWinError(err);
}

// Reads at most `max` bytes; `too_large` tells when there were more.
bool ReadAll(int fd, std::size_t size_hint, std::size_t max, std::string* out, bool* too_large) {
  out->clear();
  // The extra byte lets the last read find the end without growing: a 100-byte file gets 101
  // bytes, and the second read returns 0.
  out->resize(std::min(size_hint, max) + 1);
  std::size_t used = 0;
  *too_large = false;
  while (true) {
    if (used > max) {
      *too_large = true;
      break;
    }
    // The file may be longer than the hint. Growth stops at max + 1, the one byte needed to notice
    // an oversized file.
    if (used == out->size()) out->resize(std::min(out->size() * 2 + 4096, max + 1));
    const ssize_t n = ::read(fd, out->data() + used, out->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out->resize(used);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  // write may take only part of the text, so each round goes on after the bytes already taken.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." give themselves, which
// ends the recursion in MakeFolders.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

}  // namespace

void SetCorruptHiveReporter(CorruptHiveReporter reporter) { g_corrupt_hive_reporter.store(reporter); }

uint32_t MakeFolders(const std::string& folder, mode_t mode, std::string* detail) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kErrorSuccess;
    return Fail(ENOTDIR, "cannot create the folder", folder, detail);
  }
  if (errno != ENOENT) return Fail(errno, "cannot reach the folder", folder, detail);
  const std::string parent = FolderOf(folder);
  if (parent != folder) {
    const uint32_t rc = MakeFolders(parent, mode, detail);
    if (rc != kErrorSuccess) return rc;
  }
  // EEXIST counts as success because another process may have made the folder since the stat
  // above.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(errno, "cannot create the folder", folder, detail);
  }
  return kErrorSuccess;
}

// Two missing files are equal whatever the other fields hold, so the empty hive of an absent file
// is cached too.
bool HiveFile::Identity::operator==(const Identity& o) const {
  if (exists != o.exists) return false;
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

HiveFile::Identity HiveFile::IdentityOf(const struct stat& st) {
  Identity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

HiveFile::HiveFile(std::string path, Root root, mode_t create_mode)
    : path_(std::move(path)), root_(root), create_mode_(create_mode) {}

uint32_t HiveFile::Load(std::shared_ptr<const Hive>* hive, std::string* detail) {
  Identity identity;
  struct stat st;
  return LoadWithIdentity(hive, &identity, &st, detail);
}

uint32_t HiveFile::LoadWithIdentity(std::shared_ptr<const Hive>* hive, Identity* identity, struct stat* st,
                                    std::string* detail) {
  Identity now;
  if (::stat(path_.c_str(), st) == 0) {
    now = IdentityOf(*st);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return Fail(errno, "cannot reach the hive", path_, detail);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // A hit also repeats a remembered parse failure, without parsing or reporting it again.
  if (cached_ && cached_identity_ == now) {
    *identity = now;
    if (cached_hive_) {
      *hive = cached_hive_;
      return kErrorSuccess;
    }
    if (detail) *detail = cached_detail_;
    return cached_error_;
  }

  auto parsed = std::make_shared<Hive>();
  parsed->root = root_;
  if (now.exists) {
    vex::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      // The file went away between stat and open, so it is treated as missing and yields an empty
      // hive.
      if (errno != ENOENT) return Fail(errno, "cannot read the hive", path_, detail);
      now = Identity();
    } else {
      // The state parsed is the one of the opened file, whatever stat saw before.
      if (::fstat(fd.get(), st) != 0) return Fail(errno, "cannot read the hive", path_, detail);
      now = IdentityOf(*st);
      std::string bytes;
      bool too_large = false;
      if (!ReadAll(fd.get(), static_cast<std::size_t>(st->st_size), kMaxHiveBytes, &bytes, &too_large)) {
        return Fail(errno, "cannot read the hive", path_, detail);
      }
      RegParseError error;
      if (too_large || !ParseHive(bytes, parsed.get(), &error)) {
        // A parse failure is remembered for this state of the file. The I/O failures above return
        // without caching, so the next call tries again.
        cached_ = true;
        cached_identity_ = now;
        cached_hive_.reset();
        cached_error_ = kErrorBadDb;
        cached_detail_ = (too_large ? path_ + ": larger than " + std::to_string(kMaxHiveBytes) + " bytes"
                                    : error.Format(path_)) +
                         " (the hive is not used until it is repaired)";
        // The reporter runs with mutex_ held, so it must not call Load or Modify on this object.
        if (CorruptHiveReporter report = g_corrupt_hive_reporter.load()) report(cached_detail_);
        *identity = now;
        if (detail) *detail = cached_detail_;
        return kErrorBadDb;
      }
    }
  }
  cached_ = true;
  cached_identity_ = now;
  cached_hive_ = std::move(parsed);
  cached_error_ = kErrorSuccess;
  cached_detail_.clear();
  *identity = now;
  *hive = cached_hive_;
  return kErrorSuccess;
}

uint32_t HiveFile::Modify(const Edit& edit, std::shared_ptr<const Hive>* result, std::string* detail) {
  uint32_t rc = MakeFolders(FolderOf(path_), kFolderMode, detail);
  if (rc != kErrorSuccess) return rc;

  // The lock has its own file because WriteText renames a new inode over the hive; a lock on the
  // hive itself would stay with the replaced inode.
  const std::string lock_path = path_ + ".lock";
  vex::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, create_mode_));
  if (lock.get() < 0) return Fail(errno, "cannot open the lock file", lock_path, detail);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(errno, "cannot lock", lock_path, detail);
  }

  std::shared_ptr<const Hive> current;
  Identity old;
  struct stat old_stat;
  // This call locks mutex_ itself, so Modify must not hold it here. A hive that cannot be parsed
  // ends the change at this point.
  rc = LoadWithIdentity(&current, &old, &old_stat, detail);
  if (rc != kErrorSuccess) return rc;

  // `current` may be shared with readers through the cache, so the edit works on a clone that is
  // dropped if it fails or changes nothing.
  std::unique_ptr<Hive> copy = current->Clone();
  bool changed = false;
  rc = edit(*copy, changed);
  if (rc != kErrorSuccess || !changed) {
    if (rc == kErrorSuccess && result) *result = std::move(current);
    return rc;
  }

  const std::string text = SerializeHive(*copy);
  // This is the limit ReadAll enforces, so a hive that passes can be read back.
  if (text.size() > kMaxHiveBytes) {
    if (detail) {
      *detail = path_ + ": the change would make the hive larger than " + std::to_string(kMaxHiveBytes) + " bytes";
    }
    return kErrorNotEnoughQuota;
  }
  Identity written;
  rc = WriteText(text, old, old_stat, &written, detail);
  if (rc != kErrorSuccess) return rc;

  std::shared_ptr<const Hive> published(std::move(copy));
  {
    std::lock_guard<std::mutex> guard(mutex_);
    cached_ = true;
    cached_identity_ = written;
    cached_hive_ = published;
    cached_error_ = kErrorSuccess;
    cached_detail_.clear();
  }
  if (result) *result = std::move(published);
  return kErrorSuccess;
}

// The temporary name is fixed, so the caller must hold the lock file; two writers would otherwise
// overwrite each other's text.
uint32_t HiveFile::WriteText(const std::string& text, const Identity& old, const struct stat& old_stat,
                             Identity* written, std::string* detail) {
  const std::string temp = path_ + ".tmp";
  const mode_t mode = old.exists ? (old_stat.st_mode & 07777) : create_mode_;
  vex::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return Fail(errno, "cannot write", temp, detail);
  // The error number arrives as an argument, read before unlink can change errno.
  const auto give_up = [&](int err, std::string_view what) {
    const uint32_t code = Fail(err, what, temp, detail);
    ::unlink(temp.c_str());
    return code;
  };
  // open applies the umask and ignores the mode of a leftover temporary file, so the mode is set
  // explicitly.
  if (::fchmod(fd.get(), mode) != 0) return give_up(errno, "cannot set the mode of");
  if (old.exists && ::geteuid() == 0 && (old_stat.st_uid != 0 || old_stat.st_gid != 0)) {
    if (::fchown(fd.get(), old_stat.st_uid, old_stat.st_gid) != 0)
      return give_up(errno, "cannot set the owner of");
  }
  if (!WriteAll(fd.get(), text)) return give_up(errno, "cannot write");

  timespec stamp;
  ::clock_gettime(CLOCK_REALTIME, &stamp);
  // If the clock has not passed the old time, step one nanosecond beyond it: 100 s 999999999 ns
  // becomes 101 s 0 ns.
  if (old.exists && !Later(stamp, old.mtime)) {
    stamp = old.mtime;
    if (++stamp.tv_nsec >= 1000000000) {
      stamp.tv_nsec = 0;
      ++stamp.tv_sec;
    }
  }
  const timespec times[2] = {{0, UTIME_OMIT}, stamp};
  if (::futimens(fd.get(), times) != 0) return give_up(errno, "cannot set the time of");
  // Contents must reach the disk before the rename, or a crash could leave the hive's name on
  // incomplete data.
  if (::fsync(fd.get()) != 0) return give_up(errno, "cannot flush");
  if (::rename(temp.c_str(), path_.c_str()) != 0) return give_up(errno, "cannot replace the hive with");

  struct stat st;
  // Read after the rename, which can update the change time that Identity compares.
  if (::fstat(fd.get(), &st) != 0) return Fail(errno, "cannot read back", path_, detail);
  *written = IdentityOf(st);
  fd.Reset();

  // Flushing the folder makes the rename itself durable. A failure here does not fail the write,
  // since the new hive is already in place.
  vex::UniqueFd folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return kErrorSuccess;
}

}  // namespace platform::registry
