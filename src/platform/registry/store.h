// The registry of this machine: the two hives in the registry folder and the operations
// the `Registry` wrapper (src/common) and `quillet-reg` use on them.
//
// Folder: $QUILLET_REGISTRY_DIR, default /var/lib/quillet/registry, read at every call.
// HKEY_LOCAL_MACHINE is "<folder>/HKEY_LOCAL_MACHINE.reg" (created 0640), HKEY_CURRENT_USER
// is "<folder>/HKEY_CURRENT_USER/<user>.reg" (created 0600) for the effective user of the
// process. Paths are UTF-8 texts relative to the root ("" is the root key itself); names
// compare without regard to case. Reads answer a KeyView, an immutable snapshot of one key
// taken from the hive as it was at that moment. Writes are read-modify-writes of the
// whole hive file under its lock (HiveFile). Every operation answers 0 or a Windows error
// code (win_error.h); `detail`, when given, receives a one-line explanation of a failure.
//
// Thread-safe; one process-wide instance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"

namespace platform::registry {

inline constexpr const char* kDefaultRegistryFolder = "/var/lib/quillet/registry";
inline constexpr const char* kRegistryFolderVariable = "QUILLET_REGISTRY_DIR";

// A key as it was when it was opened. Cheap to copy; keeps its hive alive.
class KeyView {
 public:
  KeyView() = default;
  KeyView(std::shared_ptr<const Hive> hive, const Key* key) : hive_(std::move(hive)), key_(key) {}

  bool valid() const { return key_ != nullptr; }
  const Key& key() const { return *key_; }
  const Value* FindValue(std::string_view name) const { return key_ ? key_->FindValue(name) : nullptr; }
  void reset() {
    key_ = nullptr;
    hive_.reset();
  }

 private:
  std::shared_ptr<const Hive> hive_;
  const Key* key_ = nullptr;
};

class Store {
 public:
  static Store& Instance();

  // The registry folder, without a trailing slash.
  static std::string Folder();
  // The name of the effective user (its uid in decimal when it has no account entry).
  static std::string UserName();
  static std::string HivePath(Root root);

  // The key at `path`; kErrorFileNotFound when it does not exist.
  uint32_t Open(Root root, std::string_view path, KeyView* view, std::string* detail = nullptr);
  // As Open; also answers the path in its stored spelling.
  uint32_t OpenSpelled(Root root, std::string_view path, KeyView* view, std::string* spelled,
                       std::string* detail = nullptr);
  // Creates the key and any missing parent; `created` (optional) tells whether it was new.
  uint32_t Create(Root root, std::string_view path, KeyView* view, bool* created,
                  std::string* detail = nullptr);
  // Sets a value of an existing key (kErrorKeyDeleted when the key is gone). A value that
  // exists under another spelling keeps its spelling. `view` (optional) receives the key
  // as written.
  uint32_t SetValue(Root root, std::string_view path, std::string_view name, uint32_t type,
                    std::span<const uint8_t> data, KeyView* view, std::string* detail = nullptr);
  // kErrorFileNotFound when the value (or kErrorKeyDeleted when the key) is missing.
  uint32_t DeleteValue(Root root, std::string_view path, std::string_view name, KeyView* view,
                       std::string* detail = nullptr);
  // Deletes the key with all its subkeys; the root key itself cannot be deleted.
  uint32_t DeleteKey(Root root, std::string_view path, std::string* detail = nullptr);
  // Any other change of one hive, applied as one atomic write.
  uint32_t Edit(Root root, const HiveFile::Edit& edit, std::string* detail = nullptr);

  // The key and its subtree as .reg text (UTF-8).
  uint32_t Export(Root root, std::string_view path, std::string* text, std::string* detail = nullptr);
  // Applies a .reg file (UTF-8 or UTF-16LE with BOM) to the hives it names, one atomic
  // write per hive. A file with a syntax error changes nothing (kErrorInvalidData).
  uint32_t Import(std::string_view bytes, std::string_view source, std::string* detail = nullptr);

  // The file object of a hive in the current folder.
  HiveFile& File(Root root);

 private:
  Store() = default;

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<HiveFile>, std::less<>> files_;
};

}  // namespace platform::registry
