// Registry: one key of the registry, opened on demand, with typed reads and writes of
// its values. Every setting of the service is read and written through it.
//
// The object keeps the key path as narrow text (the default narrow code page of the
// process, see code_page.h) relative to its root: HKEY_LOCAL_MACHINE by default,
// HKEY_CURRENT_USER on request, or another open Registry object. Constructing opens
// nothing; Open and Create do. Every operation sets LastError() to 0 first and to the
// Windows error code of its failure; a failure that needs no look at the hive (an
// operation on a closed key, a name missing from the value-name cache) leaves it 0:
//
//   2     the key or the value does not exist
//   5     a write through a key opened for reading, or the hive file's permissions
//   6     the root object was not open when this one was made
//   13    the value has another type than the read asks for
//   87    an empty buffer, or a name that cannot be stored (line break, zero, too long)
//   234   the value does not fit the buffer (see ReadString for the scratch-size rule)
//   259   EnumSubkey past the last subkey
//   1009  the hive file cannot be parsed (the file, line and reason go to the log hook)
//   1010  a malformed key path (empty name: a leading or doubled backslash)
//   1018  a write to a key that another process deleted since it was opened
//   1113  a name or text that has no form in the narrow code page
//
// Snapshot: Open and Create take a snapshot of the key; reads answer from it, so a value
// another process writes later is seen only after the key is closed and opened again.
// The object's own writes go to the hive at once and refresh the snapshot. With the
// value-name cache on, the names of the key's values are collected when it is opened and
// reads of any other name fail (last error 0) without looking further; the collection is not
// changed by later writes.
//
// Root objects: the form that takes a Registry as root copies the root's hive and full
// key path when it is constructed (the root must be open then, or every open of the new
// object fails with 6). The root may be closed or destroyed afterwards; the new path is
// looked up below the root's path each time the object opens.
//
// One object belongs to one thread at a time; make one per use. Objects are cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry/store.h"
#include "platform/registry/text.h"

namespace vex {

class Registry {
 public:
  // Path relative to HKEY_CURRENT_USER when `current_user` is set, else HKEY_LOCAL_MACHINE.
  Registry(std::string_view path, bool current_user = false, bool cache_names = false);
  Registry(const char* path, bool current_user = false, bool cache_names = false);
  // The wide path is converted to narrow text.
  Registry(std::u16string_view path, bool current_user = false, bool cache_names = false);
  Registry(const char16_t* path, bool current_user = false, bool cache_names = false);
  // Path relative to the key of `root`, which should be open.
  Registry(const Registry& root, std::string_view path, bool cache_names = false);
  // HKEY_LOCAL_MACHINE, empty path: for Open and Create with a wide path.
  explicit Registry(bool cache_names = false);

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  virtual ~Registry();

  // Already open: true. Opens the key for reading, or for reading and writing; a key
  // that does not exist is not created (2).
  bool Open(bool for_write = false);
  // Already open: false. Otherwise replaces the path and opens as above.
  bool Open(std::u16string_view path, bool for_write = false);
  bool Open(const char16_t* path, bool for_write = false);
  // Already open: true. Creates the key (and its missing parents) or opens it, for
  // reading and writing.
  bool Create();
  // Already open: false. Otherwise replaces the path and creates or opens it.
  bool Create(std::u16string_view path);
  bool Create(const char16_t* path);
  void Close();
  bool IsOpen() const { return open_; }

  // REG_SZ or REG_EXPAND_SZ into `buffer`, at most size - 1 characters and a terminating
  // zero. The value must fit a scratch buffer of 512 bytes, or of the buffer's size when
  // that is larger (234 otherwise). REG_EXPAND_SZ has each %NAME% replaced by the
  // environment variable NAME (exact name first, then any case); an unknown %NAME% stays.
  bool ReadString(std::string_view name, std::span<char> buffer);
  // The same in wide characters; the scratch buffer is 1024 bytes, or size × 2 bytes
  // when that is 1026 or more.
  bool ReadString(std::u16string_view name, std::span<char16_t> buffer);
  // On failure the default (at most size - 1 characters and a zero) is put in the
  // buffer; the answer and LastError() are those of the read.
  bool ReadString(std::u16string_view name, std::span<char16_t> buffer, std::u16string_view default_text);
  // REG_BINARY only. `length` receives the value's size, also when it does not fit (234).
  bool ReadBinary(std::string_view name, std::span<uint8_t> buffer, std::size_t& length);
  // REG_DWORD only. The default forms store the default when the read fails and answer
  // as the read did.
  bool ReadDword(std::string_view name, uint32_t& value);
  bool ReadDword(std::u16string_view name, uint32_t& value);
  bool ReadDword(std::string_view name, uint32_t& value, uint32_t default_value);
  bool ReadDword(std::u16string_view name, uint32_t& value, uint32_t default_value);
  // A REG_DWORD read as a flag: non-zero is true.
  bool ReadBool(std::string_view name, bool& value);
  bool ReadBool(std::u16string_view name, bool& value);
  bool ReadBool(std::string_view name, bool& value, bool default_value);
  bool ReadBool(std::u16string_view name, bool& value, bool default_value);

  // REG_SZ: the text up to its first zero, with a terminating zero.
  bool WriteString(std::u16string_view name, std::u16string_view text);
  // REG_BINARY.
  bool WriteBinary(std::string_view name, std::span<const uint8_t> data);
  bool WriteDword(std::string_view name, uint32_t value);
  bool WriteDword(std::u16string_view name, uint32_t value);
  bool WriteBool(std::string_view name, bool value);
  bool WriteBool(std::u16string_view name, bool value);

  bool SubkeyCount(uint32_t& count);
  // The name of the subkey at `index` (in case-insensitive order; at most 260
  // characters, 234 beyond) into `name` when given, and its path into `path`: the key
  // path, a backslash unless the key path is empty or already ends with one, and the
  // name. Both truncated to their sizes and zero-terminated.
  bool EnumSubkey(uint32_t index, std::span<char> path, std::span<char> name = {});
  bool EnumSubkey(uint32_t index, std::span<char16_t> path, std::span<char16_t> name = {});
  // Closes `target`, gives it this object's root and the path of the subkey at `index`,
  // and opens it for reading.
  bool OpenSubkey(uint32_t index, Registry& target);

  uint32_t LastError() const { return last_error_; }
  // The key path as given (narrow text).
  const std::string& KeyPath() const { return key_path_; }

 private:
  using Root = platform::registry::Root;

  bool Fail(uint32_t error);
  // The path of the key in the store (UTF-8, below the hive's top key).
  bool StorePath(std::string* path);
  bool FinishOpen(bool writable, bool fill_names);
  void FillNames();
  // A narrow or wide name as the store spells it; false (with the error set) when it
  // cannot be converted.
  bool NameOf(std::string_view narrow, std::string* utf8);
  bool NameOf(std::u16string_view wide, std::string* utf8);
  // The value of that name in the snapshot, checked against the name cache.
  const platform::registry::Value* Find(const std::string& utf8_name);
  const platform::registry::Value* FindString(const std::string& utf8_name, bool buffer_empty);
  bool ReadDwordUtf8(const std::string& name, uint32_t& value);
  bool WriteValue(const std::string& name, uint32_t type, std::span<const uint8_t> data);
  bool SubkeyName(uint32_t index, std::u16string* name);

  Root root_ = Root::kLocalMachine;
  std::string base_path_;  // UTF-8 path of the root object's key; empty for a hive root
  bool root_valid_ = true;
  std::string key_path_;
  bool cache_names_ = false;

  bool open_ = false;
  bool writable_ = false;
  std::string store_path_;  // while open
  platform::registry::KeyView view_;
  std::set<std::string, platform::registry::NameLess> value_names_;
  uint32_t last_error_ = 0;
};

}  // namespace vex
