// The in-memory form of one hive: a tree of keys, each with typed values.
//
// Names keep their spelling and are found without regard to case (NameLess). Value data
// are the bytes Windows would store (REG_SZ as UTF-16LE with its terminating zero,
// REG_DWORD as four little-endian bytes, ...). Comment lines (";" lines of the hive file)
// travel with the key or value that follows them, so that a rewritten hive keeps the
// operator's notes.
//
// A Hive is a plain value. The store shares parsed hives between readers as
// std::shared_ptr<const Hive> and never changes one after it is published; a writer
// works on a Clone. No locking inside.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/text.h"

namespace platform::registry {

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegResourceList = 8;
inline constexpr uint32_t kRegFullResourceDescriptor = 9;
inline constexpr uint32_t kRegResourceRequirementsList = 10;
inline constexpr uint32_t kRegQword = 11;

// Limits of the Windows registry, in UTF-16 units.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;

enum class Root : uint8_t { kLocalMachine, kCurrentUser };

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
std::string_view RootName(Root root);
// Accepts the full names and HKLM / HKCU, without regard to case.
std::optional<Root> ParseRootName(std::string_view name);

struct Value {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  std::string comment;  // ";" lines before the value, joined by '\n'; usually empty
};

struct Key {
  std::string comment;                            // ";" lines before the key's section
  std::map<std::string, Value, NameLess> values;  // "" is the default value
  std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;

  std::unique_ptr<Key> Clone() const;
  const Value* FindValue(std::string_view name) const;
  const Key* FindSubkey(std::string_view name) const;
  Key* FindSubkey(std::string_view name);
};

struct Hive {
  Root root = Root::kLocalMachine;
  std::string header_comment;    // ";" lines at the top of the file, before a blank line
  std::string trailing_comment;  // ";" lines after the last section
  Key top;

  std::unique_ptr<Hive> Clone() const;
};

// Splits a key path relative to a root into its names. One trailing backslash is
// allowed and an empty path is the root itself. Returns kErrorBadKey for an empty name
// (a leading or doubled backslash) and kErrorInvalidParameter for a name that is too
// long, is not UTF-8 or holds a line break or a zero, or for a path deeper than
// kMaxKeyDepth; 0 on success.
uint32_t SplitKeyPath(std::string_view path, std::vector<std::string_view>* names);

// Checks a value name: kErrorInvalidParameter when too long, not UTF-8, or holding a
// line break or a zero.
uint32_t CheckValueName(std::string_view name);

// Path lookups over split names. `spelled`, when given, receives the path in the stored
// spelling.
const Key* FindKey(const Key& top, const std::vector<std::string_view>& names,
                   std::string* spelled = nullptr);
Key* FindKey(Key& top, const std::vector<std::string_view>& names);
// Creates missing keys along the path; `created` tells whether the last one was new.
Key* CreateKey(Key& top, const std::vector<std::string_view>& names, bool* created);
// Removes the key at the path with everything below it; false when it was missing.
// The top key itself (empty path) cannot be removed.
bool DeleteKey(Key& top, const std::vector<std::string_view>& names);

// Number of values and keys in a tree, for tests and the tool.
std::size_t CountValues(const Key& key);

}  // namespace platform::registry
