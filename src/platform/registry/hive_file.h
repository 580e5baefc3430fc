// One hive file on disk and its parsed copy.
//
// Load() answers the parsed hive and parses the file again only when its identity
// (device, inode), size, modification or change time differ from the parsed copy's;
// a missing file is an empty hive. A file that cannot be parsed is refused with
// kErrorBadDb: nothing of it is used, the failure ("FILE:LINE: reason") is written to
// standard error once per state of the file, and writes fail without touching it.
//
// Modify() is a read-modify-write under an exclusive flock on "<hive>.lock": it loads
// the current file, lets the caller change a copy, writes "<hive>.tmp", fsyncs it, renames
// it over the hive and fsyncs the folder. Every write gives the file a modification time
// later than the previous one, so another process's parsed copy is never taken for
// current. A process killed at any moment leaves the old or the new hive. The first
// write creates the folder (0750) and the file (with `create_mode`); later writes keep
// the file's mode, and its owner when run as root.
//
// Thread-safe; one object per file path is shared by the whole process (Store).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/hive.h"

namespace platform::registry {

class HiveFile {
 public:
  // Returns 0 and sets `changed` to have the copy written; anything else aborts.
  using Edit = std::function<uint32_t(Hive& hive, bool& changed)>;

  // The largest hive file: a larger one is refused as one that cannot be parsed, and a
  // change that would make the hive larger fails with kErrorNotEnoughQuota.
  static constexpr std::size_t kMaxHiveBytes = std::size_t{16} << 20;

  HiveFile(std::string path, Root root, mode_t create_mode);
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  const std::string& path() const { return path_; }
  Root root() const { return root_; }

  uint32_t Load(std::shared_ptr<const Hive>* hive, std::string* detail);

  // On success `result` (optional) receives the hive as written, or the unchanged one.
  uint32_t Modify(const Edit& edit, std::shared_ptr<const Hive>* result, std::string* detail);

 private:
  struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Identity& o) const;
  };
  static Identity IdentityOf(const struct stat& st);

  // Load, also giving the identity of the state answered.
  uint32_t LoadWithIdentity(std::shared_ptr<const Hive>* hive, Identity* identity, struct stat* st,
                            std::string* detail);
  uint32_t WriteText(const std::string& text, const Identity& old, const struct stat& old_stat,
                     Identity* written, std::string* detail);

  const std::string path_;
  const Root root_;
  const mode_t create_mode_;

  std::mutex mutex_;  // guards the cache below
  bool cached_ = false;
  Identity cached_identity_;
  std::shared_ptr<const Hive> cached_hive_;  // null while the cached state is an error
  uint32_t cached_error_ = 0;
  std::string cached_detail_;
};

// Receives the file, line and reason of a hive that cannot be parsed, once per state of
// the file. The registry wrapper of src/common installs one that hands the text to the
// log hook; without one nothing is reported. Process-wide, thread-safe.
using CorruptHiveReporter = void (*)(const std::string& detail);
void SetCorruptHiveReporter(CorruptHiveReporter reporter);

// Creates the folder and its missing parents with `mode`; 0 or a Windows error.
uint32_t MakeFolders(const std::string& folder, mode_t mode, std::string* detail);

}  // namespace platform::registry
