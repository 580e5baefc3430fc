/*
 * Each operation on a key follows the same path: the key path is split into names, the root picks
 * a HiveFile, and the work runs either on a loaded snapshot or inside an edit callback passed to
 * Modify. Reads look the key up in the snapshot and hand both out as a KeyView. Writes look the
 * key up again inside the callback, because the hive may have changed since the caller opened it.
 * The callback reports through its changed flag and its return code, and views returned by writes
 * point into the hive that Modify gives back.
 */
#include "platform/registry/store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/registry/reg_format.h"
#include "platform/registry/win_error.h"

namespace platform::registry {

namespace {

// The machine hive is readable by its group, while a user's hive is open to its owner alone.
constexpr mode_t kMachineHiveMode = 0640;
constexpr mode_t kUserHiveMode = 0600;

// The names are views into the caller's path, so that text must outlive every use of them,
// including inside the Modify callbacks.
uint32_t Split(std::string_view path, std::vector<std::string_view>* names, std::string* detail) {
  const uint32_t rc = SplitKeyPath(path, names);
  if (rc != kErrorSuccess && detail) *detail = "invalid key path \"" + std::string(path) + "\"";
  return rc;
}

}  // namespace

Store& Store::Instance() {
  static Store* store = new Store();  // never destroyed: usable from static destructors
  return *store;
}

// An empty variable counts as unset. Trailing slashes are stripped down to a single character, so
// "/srv/reg//" gives "/srv/reg" and "/" stays "/".
std::string Store::Folder() {
  const char* env = std::getenv(kRegistryFolderVariable);
  std::string folder = (env && *env) ? env : kDefaultRegistryFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The name is cached per effective uid and looked up again when the process changes identity. The
// mutex guards both statics, and the result is returned by value so that it is copied while the
// lock is still held.
std::string Store::UserName() {
  static std::mutex mutex;
  static uid_t cached_uid = static_cast<uid_t>(-1);
  static std::string cached_name;
  const uid_t uid = ::geteuid();
  std::lock_guard<std::mutex> lock(mutex);
  if (uid != cached_uid || cached_name.empty()) {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    // The strings of the entry live in the local buffer, hence the copy into cached_name. When the
    // lookup yields no usable name, the uid stands in, for example "1000".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name) {
      cached_name = found->pw_name;
    } else {
      cached_name = std::to_string(uid);
    }
    cached_uid = uid;
  }
  return cached_name;
}

std::string Store::HivePath(Root root) {
  std::string path = Folder();
  if (root == Root::kLocalMachine) {
    path.append("/HKEY_LOCAL_MACHINE.reg");
  } else {
    path.append("/HKEY_CURRENT_USER/");
    path.append(UserName());
    path.append(".reg");
  }
  return path;
}

// Files are keyed by full path, so a change of folder or user selects another HiveFile while the
// earlier one stays valid. The returned reference remains good after the lock is released because
// the map holds pointers and no entry is erased. The mutex covers this lookup only, not the work
// done on the file.
HiveFile& Store::File(Root root) {
  std::string path = HivePath(root);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    auto file = std::make_unique<HiveFile>(path, root,
                                           root == Root::kLocalMachine ? kMachineHiveMode : kUserHiveMode);
    it = files_.emplace(std::move(path), std::move(file)).first;
  }
  return *it->second;
}

uint32_t Store::Open(Root root, std::string_view path, KeyView* view, std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  std::shared_ptr<const Hive> hive;
  rc = File(root).Load(&hive, detail);
  if (rc != kErrorSuccess) return rc;
  // This pointer leads into the loaded hive, so it has to travel with the shared pointer that owns
  // that hive; KeyView holds the two together.
  const Key* key = FindKey(hive->top, names);
  if (!key) {
    if (detail) *detail = "key not found";
    return kErrorFileNotFound;
  }
  *view = KeyView(std::move(hive), key);
  return kErrorSuccess;
}

uint32_t Store::OpenSpelled(Root root, std::string_view path, KeyView* view, std::string* spelled,
                            std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  std::shared_ptr<const Hive> hive;
  rc = File(root).Load(&hive, detail);
  if (rc != kErrorSuccess) return rc;
  const Key* key = FindKey(hive->top, names, spelled);
  if (!key) {
    if (detail) *detail = "key not found";
    return kErrorFileNotFound;
  }
  *view = KeyView(std::move(hive), key);
  return kErrorSuccess;
}

uint32_t Store::Create(Root root, std::string_view path, KeyView* view, bool* created, std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  if (created) *created = false;
  // An existing key needs no write and no lock.
  rc = Open(root, path, view, detail);
  // Only a missing key goes on to the write. Success and every other failure end here.
  if (rc != kErrorFileNotFound) return rc;

  bool made = false;
  std::shared_ptr<const Hive> result;
  rc = File(root).Modify(
      [&](Hive& hive, bool& changed) {
        CreateKey(hive.top, names, &made);
        // Another writer may have created the key between the Open above and this callback.
        // CreateKey then makes nothing, the hive is reported unchanged and the caller learns that
        // the key was not new.
        changed = made;
        return kErrorSuccess;
      },
      &result, detail);
  if (rc != kErrorSuccess) return rc;
  if (created) *created = made;
  *view = KeyView(result, FindKey(result->top, names));
  return kErrorSuccess;
}

uint32_t Store::SetValue(Root root, std::string_view path, std::string_view name, uint32_t type,
                         std::span<const uint8_t> data, KeyView* view, std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  // The name is checked before the hive file is touched.
  if (CheckValueName(name) != kErrorSuccess) {
    if (detail) *detail = "invalid value name";
    return kErrorInvalidParameter;
  }
  std::shared_ptr<const Hive> result;
  rc = File(root).Modify(
      [&](Hive& hive, bool& changed) {
        Key* key = FindKey(hive.top, names);
        if (!key) {
          if (detail) *detail = "the key no longer exists";
          return kErrorKeyDeleted;
        }
        auto it = key->values.find(name);
        // An entry found under another spelling is reused, which keeps its stored name; only a new
        // entry takes the caller's spelling.
        if (it == key->values.end()) it = key->values.emplace(std::string(name), Value()).first;
        it->second.type = type;
        it->second.data.assign(data.begin(), data.end());
        changed = true;
        return kErrorSuccess;
      },
      &result, detail);
  if (rc != kErrorSuccess) return rc;
  if (view) *view = KeyView(result, FindKey(result->top, names));
  return kErrorSuccess;
}

uint32_t Store::DeleteValue(Root root, std::string_view path, std::string_view name, KeyView* view,
                            std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  std::shared_ptr<const Hive> result;
  rc = File(root).Modify(
      [&](Hive& hive, bool& changed) {
        // A missing key and a missing value give different codes, so a caller can tell a stale key
        // from an absent value. Both return before changed is set.
        Key* key = FindKey(hive.top, names);
        if (!key) {
          if (detail) *detail = "the key no longer exists";
          return kErrorKeyDeleted;
        }
        auto it = key->values.find(name);
        if (it == key->values.end()) {
          if (detail) *detail = "value not found";
          return kErrorFileNotFound;
        }
        key->values.erase(it);
        changed = true;
        return kErrorSuccess;
      },
      &result, detail);
  if (rc != kErrorSuccess) return rc;
  if (view) *view = KeyView(result, FindKey(result->top, names));
  return kErrorSuccess;
}

uint32_t Store::DeleteKey(Root root, std::string_view path, std::string* detail) {
  std::vector<std::string_view> names;
  uint32_t rc = Split(path, &names, detail);
  if (rc != kErrorSuccess) return rc;
  // An empty path splits into no names and means the root key itself, which must stay.
  if (names.empty()) {
    if (detail) *detail = "a root key cannot be deleted";
    return kErrorInvalidParameter;
  }
  return File(root).Modify(
      [&](Hive& hive, bool& changed) {
        // The qualified name is needed because the member DeleteKey hides the free function.
        if (!platform::registry::DeleteKey(hive.top, names)) {
          if (detail) *detail = "key not found";
          return kErrorFileNotFound;
        }
        changed = true;
        return kErrorSuccess;
      },
      nullptr, detail);
}

uint32_t Store::Edit(Root root, const HiveFile::Edit& edit, std::string* detail) {
  return File(root).Modify(edit, nullptr, detail);
}

uint32_t Store::Export(Root root, std::string_view path, std::string* text, std::string* detail) {
  KeyView view;
  std::string spelled;
  // The stored spelling goes into the section headers, whatever case the caller typed.
  const uint32_t rc = OpenSpelled(root, path, &view, &spelled, detail);
  if (rc != kErrorSuccess) return rc;
  *text = SerializeKey(root, spelled, view.key());
  return kErrorSuccess;
}

uint32_t Store::Import(std::string_view bytes, std::string_view source, std::string* detail) {
  RegDocument document;
  RegParseError error;
  // The whole text is parsed before any hive is opened, so a syntax error leaves both untouched.
  if (!ParseRegBytes(bytes, &document, &error)) {
    if (detail) *detail = error.Format(source);
    return kErrorInvalidData;
  }
  for (Root root : {Root::kLocalMachine, Root::kCurrentUser}) {
    bool present = false;
    // A hive without entries in the document is neither locked nor rewritten.
    for (const RegEntry& entry : document.entries) present = present || entry.root == root;
    if (!present) continue;
    const uint32_t rc = File(root).Modify(
        [&](Hive& hive, bool& changed) {
          RegParseError ignored;
          // With whole_file false, entries of the other root are passed over, so one document can
          // serve both rounds of the loop.
          ApplyDocument(document, &hive, false, &ignored);
          changed = true;
          return kErrorSuccess;
        },
        nullptr, detail);
    // A failure on the machine hive stops before the user hive; a failure on the user hive leaves
    // the machine hive's finished write in place.
    if (rc != kErrorSuccess) return rc;
  }
  return kErrorSuccess;
}

}  // namespace platform::registry
