// The ".reg" text format ("Windows Registry Editor Version 5.00"): parsing into a list
// of entries, applying entries to a hive, and writing a hive or a key's subtree.
//
// Read: UTF-8 (a BOM is allowed) or UTF-16LE with a BOM. Sections "[ROOT\path]" and
// "[-ROOT\path]" (ROOT: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKLM or HKCU); value lines
// `"Name"=...` or `@=...` with the data "text" (REG_SZ; escapes \\ and \"), dword:XXXXXXXX,
// hex:.. (REG_BINARY), hex(N):.. (type N, hexadecimal), or - (delete the value). Hex
// lists continue onto the next line after a trailing backslash. Lines beginning with ';'
// are comments; they belong to the section or value line that follows them.
//
// Written: UTF-8 without BOM, LF line ends, every key of the tree in case-insensitive
// order (the top key only when it holds values or a comment), values sorted the same
// way with the default value first, hex lists wrapped at 80 columns as Windows exports do.
// REG_SZ is written as "text" when it can be read back exactly, otherwise as hex(1).
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"

namespace platform::registry {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct RegEntry {
  enum class Kind : uint8_t { kKey, kDeleteKey, kValue, kDeleteValue };
  Kind kind = Kind::kKey;
  Root root = Root::kLocalMachine;  // of the section the entry belongs to
  int line = 0;
  std::string path;     // kKey, kDeleteKey: relative to the root, without a trailing backslash
  std::string comment;  // kKey: the comment lines before the section
  std::string name;     // kValue, kDeleteValue
  Value value;          // kValue, with its comment lines
};

struct RegDocument {
  std::string header_comment;
  std::string trailing_comment;
  std::vector<RegEntry> entries;
};

struct RegParseError {
  int line = 0;  // 1-based; 0 when the file as a whole is wrong
  std::string message;

  // "SOURCE:LINE: MESSAGE".
  std::string Format(std::string_view source) const;
};

// Bytes of a file to UTF-8 text: strips a UTF-8 BOM, converts UTF-16LE with a BOM, and
// refuses any other encoding or ill-formed text.
bool DecodeRegBytes(std::string_view bytes, std::string* text, RegParseError* error);

// Parses decoded text. Nothing is kept from a text with an error.
bool ParseRegText(std::string_view text, RegDocument* document, RegParseError* error);

// DecodeRegBytes followed by ParseRegText.
bool ParseRegBytes(std::string_view bytes, RegDocument* document, RegParseError* error);

// Applies, in order, the entries of `document` that belong to `hive->root` (creating
// keys, setting and deleting values, deleting keys). Values are moved out of the
// document. Comments of entries replace the stored ones when not empty. When
// `whole_file` is set, the header and trailing comments are taken too and an entry of
// another root is an error (a hive file holds one root only).
bool ApplyDocument(RegDocument& document, Hive* hive, bool whole_file, RegParseError* error);

// Parses a hive file's bytes into `hive` (whose root must be set).
bool ParseHive(std::string_view bytes, Hive* hive, RegParseError* error);

// The hive as file text.
std::string SerializeHive(const Hive& hive);

// The header line and the sections of `key` and its subtree; `spelled_path` is the key's
// path below the root ("" for the top key).
std::string SerializeKey(Root root, std::string_view spelled_path, const Key& key);

// One value line (with its comment lines), as written in a section.
void AppendValueLine(std::string_view name, const Value& value, std::string* out);

}  // namespace platform::registry
