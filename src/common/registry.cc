/*
 * Gives access to one registry key and its values through the platform's registry store, in narrow
 * and wide text. Paths and value names are turned into UTF-8 for the store; Open or Create fills a
 * view of the key, from which values are read and subkeys listed, while writes go to the store by
 * path. Until one of them succeeds, reads and writes answer false with last error 0. Otherwise a
 * failing step records its code through Fail, and the next call that resets the error clears it.
 */
#include "common/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/code_page.h"
#include "common/log_hook.h"
#include "common/utf.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/win_error.h"

extern char** environ;

namespace vex {

namespace pr = platform::registry;

namespace {

// A hive that cannot be parsed is named in the service's log, once per state of the file.
void ReportCorruptHive(const std::string& detail) {
  std::u16string wide;
  Utf8ToUtf16Replacing(detail, wide);
  CommonLog(kLogLevelWarning, u"Registry: %s", wide.c_str());
}

// The reporter is installed as a side effect of initialising this constant; the comma expression
// yields true only to give it a value.
[[maybe_unused]] const bool g_corrupt_hive_reporter_installed =
    (pr::SetCorruptHiveReporter(&ReportCorruptHive), true);

// The two scratch sizes are the smallest limits on a stored string in ReadString, whatever the
// caller's buffer; the narrow one counts characters, the wide one bytes.
constexpr std::size_t kNarrowScratchBytes = 512;
constexpr std::size_t kWideScratchBytes = 1024;
constexpr std::size_t kMaxValueNameInCache = 255;

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Narrow text of the process's default code page to UTF-8.
std::optional<std::string> NarrowToUtf8(std::string_view narrow) {
  if (IsAscii(narrow)) return std::string(narrow);
  auto wide = ToWide(narrow, DefaultNarrowMode());
  if (!wide) return std::nullopt;
  return pr::Utf16ToUtf8(*wide);
}

// ASCII text is copied unit for unit; other text goes through the process's narrow mode and may
// give nothing, which callers must check.
std::optional<std::string> WideToNarrow(std::u16string_view wide) {
  if (IsAscii(wide)) return std::string(wide.begin(), wide.end());
  return ToNarrow(wide, DefaultNarrowMode());
}

std::optional<std::u16string> NarrowToWide(std::string_view narrow) {
  if (IsAscii(narrow)) return std::u16string(narrow.begin(), narrow.end());
  return ToWide(narrow, DefaultNarrowMode());
}

// The text of a string value: its units up to the first zero.
std::u16string StringUnits(const std::vector<uint8_t>& data) {
  std::u16string units = pr::Utf16LeBytesToUnits(data);
  const std::size_t zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return units;
}

template <typename Char>
void CopyTruncated(std::basic_string_view<Char> text, std::span<Char> buffer) {
  // The buffer must have room for at least the terminator: with size 0 the subtraction would wrap
  // round, so callers test for an empty span first. Ten characters into a buffer of 4 give three
  // and the zero, with no error.
  const std::size_t n = std::min(text.size(), buffer.size() - 1);
  std::copy_n(text.data(), n, buffer.data());
  buffer[n] = Char{0};
}

// The value of an environment variable: the exact name, else the first of any case.
const char* LookUpEnvironment(const std::string& name) {
  // An empty name or one holding '=' cannot name a variable, so "%%" and "%A=B%" are left as they
  // stand.
  if (name.empty() || name.find('=') != std::string::npos) return nullptr;
  if (const char* exact = std::getenv(name.c_str())) return exact;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    // The length is compared first, so that a longer variable beginning with the same letters is
    // not taken. The result points into the environment itself, and both callers copy or convert
    // it at once.
    if (!eq || static_cast<std::size_t>(eq - *entry) != name.size()) continue;
    if (pr::NamesEqual(std::string_view(*entry, name.size()), name)) return eq + 1;
  }
  return nullptr;
}

// Replaces each %NAME% by the variable's value; an unknown reference stays as it is.
// `lookup` answers the replacement text or nothing.
template <typename Char, typename Lookup>
std::basic_string<Char> Expand(std::basic_string_view<Char> text, Lookup lookup) {
  std::basic_string<Char> out;
  std::size_t pos = 0;
  // In "100% %HOME%" the first pair is at 3 and 5 and encloses a blank, which is unknown: "100"
  // and "% " are copied and pos becomes 5. The next round pairs 5 with 10 and finds HOME.
  // Replacement text goes straight to the output and is not searched again, so a value that
  // contains percent signs cannot cause a loop.
  while (pos < text.size()) {
    const std::size_t open = text.find(Char('%'), pos);
    if (open == text.npos) break;
    const std::size_t close = text.find(Char('%'), open + 1);
    if (close == text.npos) break;
    out.append(text.substr(pos, open - pos));
    const std::basic_string_view<Char> name = text.substr(open + 1, close - open - 1);
    if (auto value = lookup(name)) {
      out.append(*value);
      pos = close + 1;
    } else {
      // The closing percent sign may open the next reference, as in "100% %HOME%".
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  // Copies what follows the last complete pair, including a percent sign that has no partner.
  out.append(text.substr(pos));
  return out;
}

std::string ExpandNarrow(std::string_view text) {
  return Expand<char>(text, [](std::string_view name) -> std::optional<std::string> {
    const char* value = LookUpEnvironment(std::string(name));
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

// The environment is narrow, so the name is converted on the way in and the value on the way out.
// If either conversion fails, the reference stays in the text like an unknown one.
std::u16string ExpandWide(std::u16string_view text) {
  return Expand<char16_t>(text, [](std::u16string_view name) -> std::optional<std::u16string> {
    auto narrow_name = WideToNarrow(name);
    if (!narrow_name) return std::nullopt;
    const char* value = LookUpEnvironment(*narrow_name);
    if (!value) return std::nullopt;
    return NarrowToWide(value);
  });
}

}  // namespace

// Constructors only record where the key is; the store is not touched until Open or Create.
Registry::Registry(std::string_view path, bool current_user, bool cache_names)
    : root_(current_user ? Root::kCurrentUser : Root::kLocalMachine),
      key_path_(path),
      cache_names_(cache_names) {}

Registry::Registry(const char* path, bool current_user, bool cache_names)
    : Registry(std::string_view(path ? path : ""), current_user, cache_names) {}

Registry::Registry(std::u16string_view path, bool current_user, bool cache_names)
    : root_(current_user ? Root::kCurrentUser : Root::kLocalMachine), cache_names_(cache_names) {
  // The path is kept in narrow form. Where the default mode cannot convert it, the table
  // conversion is stored instead, whereas Open with a wide path fails in that case.
  auto narrow = WideToNarrow(path);
  key_path_ = narrow ? std::move(*narrow) : *ToNarrow(path, CodePageMode::Table);
}

Registry::Registry(const char16_t* path, bool current_user, bool cache_names)
    : Registry(std::u16string_view(path ? path : u""), current_user, cache_names) {}

// Takes a copy of the other key's full path, so that key may be closed afterwards. It must be open
// now: otherwise root_valid_ is false and a later Open or Create fails with kErrorInvalidHandle.
Registry::Registry(const Registry& root, std::string_view path, bool cache_names)
    : root_(root.root_), root_valid_(root.open_), key_path_(path), cache_names_(cache_names) {
  if (root.open_) {
    base_path_ = root.store_path_;
    // StorePath puts its own backslash between the parts, so base "A\B\" is cut to "A\B" and path
    // "C" gives "A\B\C" without a doubled separator.
    if (!base_path_.empty() && base_path_.back() == '\\') base_path_.pop_back();
  }
}

Registry::Registry(bool cache_names) : cache_names_(cache_names) {}

Registry::~Registry() { Close(); }

// Answers false so that a caller can record the error and leave in one statement.
bool Registry::Fail(uint32_t error) {
  last_error_ = error;
  return false;
}

// Builds the full UTF-8 path. key_path_ is narrow text and needs converting; base_path_ came from
// another key's store_path_ and is UTF-8 already. Either part may be empty, and then no separator
// is added.
bool Registry::StorePath(std::string* path) {
  auto relative = NarrowToUtf8(key_path_);
  if (!relative) return Fail(pr::kErrorNoUnicodeTranslation);
  if (base_path_.empty()) {
    *path = std::move(*relative);
  } else if (relative->empty()) {
    *path = base_path_;
  } else {
    *path = base_path_ + "\\" + *relative;
  }
  return true;
}

// Last step shared by Open and Create, run once view_ is filled, because FillNames reads from it.
bool Registry::FinishOpen(bool writable, bool fill_names) {
  open_ = true;
  writable_ = writable;
  value_names_.clear();
  if (fill_names) FillNames();
  return true;
}

void Registry::FillNames() {
  for (const auto& [name, value] : view_.key().values) {
    // The limit counts UTF-16 units, not UTF-8 bytes. A longer name is left out, so with the cache
    // on Find treats that value as absent.
    if (pr::Utf16Length(name) <= kMaxValueNameInCache) value_names_.insert(value_names_.end(), name);
  }
}

bool Registry::Open(bool for_write) {
  last_error_ = 0;
  // A key that is already open keeps its access mode: Open(true) after Open(false) answers true,
  // yet writes are still refused until the key is closed and opened again.
  if (open_) return true;
  if (!root_valid_) return Fail(pr::kErrorInvalidHandle);
  std::string path;
  if (!StorePath(&path)) return false;
  const uint32_t rc = pr::Store::Instance().Open(root_, path, &view_);
  if (rc != pr::kErrorSuccess) return Fail(rc);
  store_path_ = std::move(path);
  // The wish to write is not passed to the store; it only sets the flag that WriteValue tests.
  return FinishOpen(for_write, cache_names_);
}

bool Registry::Open(std::u16string_view path, bool for_write) {
  last_error_ = 0;
  // Unlike Open without a path, this fails on an open key, since the path given may name another
  // one. The last error stays 0.
  if (open_) return false;
  auto narrow = WideToNarrow(path);
  if (!narrow) return Fail(pr::kErrorNoUnicodeTranslation);
  // The new path stays in place even if opening fails, and is still taken relative to base_path_.
  key_path_ = std::move(*narrow);
  return Open(for_write);
}

bool Registry::Open(const char16_t* path, bool for_write) {
  return Open(std::u16string_view(path ? path : u""), for_write);
}

bool Registry::Create() {
  last_error_ = 0;
  if (open_) return true;
  if (!root_valid_) return Fail(pr::kErrorInvalidHandle);
  std::string path;
  if (!StorePath(&path)) return false;
  bool created = false;
  const uint32_t rc = pr::Store::Instance().Create(root_, path, &view_, &created);
  if (rc != pr::kErrorSuccess) return Fail(rc);
  store_path_ = std::move(path);
  // A key opened here is writable. One that was just created has no values yet, so there are no
  // names to collect.
  return FinishOpen(true, cache_names_ && !created);
}

bool Registry::Create(std::u16string_view path) {
  last_error_ = 0;
  if (open_) return false;
  auto narrow = WideToNarrow(path);
  if (!narrow) return Fail(pr::kErrorNoUnicodeTranslation);
  key_path_ = std::move(*narrow);
  return Create();
}

bool Registry::Create(const char16_t* path) { return Create(std::u16string_view(path ? path : u"")); }

// Root and paths are kept, so a plain Open afterwards reaches the same key again. The last error
// is cleared even when nothing was open.
void Registry::Close() {
  last_error_ = 0;
  if (!open_) return;
  open_ = false;
  writable_ = false;
  view_.reset();
  value_names_.clear();
  store_path_.clear();
}

bool Registry::NameOf(std::string_view narrow, std::string* utf8) {
  auto converted = NarrowToUtf8(narrow);
  if (!converted) return Fail(pr::kErrorNoUnicodeTranslation);
  *utf8 = std::move(*converted);
  return true;
}

// Wide names go straight to UTF-8 without the code page, so they can reach values whose names the
// narrow overload cannot express.
bool Registry::NameOf(std::u16string_view wide, std::string* utf8) {
  auto converted = pr::Utf16ToUtf8(wide);
  if (!converted) return Fail(pr::kErrorNoUnicodeTranslation);
  *utf8 = std::move(*converted);
  return true;
}

// The result belongs to view_, so use it before the key is closed or written; the readers here
// copy the data out before they return.
const pr::Value* Registry::Find(const std::string& utf8_name) {
  // A name the cache does not know fails without a system call: the last error stays 0.
  if (cache_names_ && value_names_.find(utf8_name) == value_names_.end()) return nullptr;
  const pr::Value* value = view_.FindValue(utf8_name);
  if (!value) Fail(pr::kErrorFileNotFound);
  return value;
}

// The REG_SZ or REG_EXPAND_SZ value of that name for a read into a buffer, or nullptr
// with the error set.
const pr::Value* Registry::FindString(const std::string& utf8_name, bool buffer_empty) {
  const pr::Value* value = Find(utf8_name);
  if (!value) return nullptr;
  // The buffer is checked after the lookup, so a missing value is reported as kErrorFileNotFound
  // even when the buffer is empty.
  if (buffer_empty) {
    Fail(pr::kErrorInvalidParameter);
    return nullptr;
  }
  if (value->type != pr::kRegSz && value->type != pr::kRegExpandSz) {
    Fail(pr::kErrorInvalidData);
    return nullptr;
  }
  return value;
}

bool Registry::ReadString(std::string_view name, std::span<char> buffer) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  const pr::Value* value = FindString(utf8, buffer.empty());
  if (!value) return false;
  auto text = WideToNarrow(StringUnits(value->data));
  if (!text) return Fail(pr::kErrorNoUnicodeTranslation);
  // The stored text may be longer than the buffer, but not than the scratch size. With a buffer of
  // 16, a text of 100 characters is cut to 15 and succeeds, while one of 600 fails with
  // kErrorMoreData; a buffer of 1000 would take it whole.
  const std::size_t scratch = std::max(kNarrowScratchBytes, buffer.size());
  if (text->size() + 1 > scratch) return Fail(pr::kErrorMoreData);
  // Expansion comes after the size check, so text that grows beyond the limit is cut to the buffer
  // and not refused.
  if (value->type == pr::kRegExpandSz) *text = ExpandNarrow(*text);
  CopyTruncated<char>(*text, buffer);
  return true;
}

bool Registry::ReadString(std::u16string_view name, std::span<char16_t> buffer) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  const pr::Value* value = FindString(utf8, buffer.empty());
  if (!value) return false;
  std::u16string text = StringUnits(value->data);
  // Counted in bytes: up to 512 units of buffer the limit is 1024, that is 511 units and the
  // terminator. A buffer of 513 units raises it to 1026 and admits a text of 512.
  const std::size_t scratch =
      buffer.size() * 2 >= kWideScratchBytes + 2 ? buffer.size() * 2 : kWideScratchBytes;
  if ((text.size() + 1) * 2 > scratch) return Fail(pr::kErrorMoreData);
  if (value->type == pr::kRegExpandSz) text = ExpandWide(text);
  CopyTruncated<char16_t>(text, buffer);
  return true;
}

bool Registry::ReadString(std::u16string_view name, std::span<char16_t> buffer,
                          std::u16string_view default_text) {
  // False here means that the default was used, for whatever reason; the last error tells which.
  // The default is cut to fit like a stored text, but its references are not expanded.
  if (ReadString(name, buffer)) return true;
  if (!buffer.empty()) CopyTruncated<char16_t>(default_text, buffer);
  return false;
}

bool Registry::ReadBinary(std::string_view name, std::span<uint8_t> buffer, std::size_t& length) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  const pr::Value* value = Find(utf8);
  if (!value) return false;
  if (value->type != pr::kRegBinary) return Fail(pr::kErrorInvalidData);
  // The length is set before the size check, so after kErrorMoreData the caller knows how large a
  // buffer to bring. No part of the data is copied in that case, and earlier failures leave the
  // length alone.
  length = value->data.size();
  if (value->data.size() > buffer.size()) return Fail(pr::kErrorMoreData);
  std::copy(value->data.begin(), value->data.end(), buffer.begin());
  return true;
}

bool Registry::ReadDwordUtf8(const std::string& name, uint32_t& result) {
  const pr::Value* value = Find(name);
  if (!value) return false;
  if (value->type != pr::kRegDword || value->data.size() != 4) return Fail(pr::kErrorInvalidData);
  const auto& d = value->data;
  // The lowest byte comes first: 78 56 34 12 in hexadecimal reads as 0x12345678. The top byte is
  // widened to unsigned before the shift, because as an int a value of 0x80 or more would run into
  // the sign bit.
  result = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24);
  return true;
}

bool Registry::ReadDword(std::string_view name, uint32_t& value) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  return NameOf(name, &utf8) && ReadDwordUtf8(utf8, value);
}

bool Registry::ReadDword(std::u16string_view name, uint32_t& value) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  return NameOf(name, &utf8) && ReadDwordUtf8(utf8, value);
}

// The value is set in either case; the result tells a stored number from the default, even when
// both are equal.
bool Registry::ReadDword(std::string_view name, uint32_t& value, uint32_t default_value) {
  if (ReadDword(name, value)) return true;
  value = default_value;
  return false;
}

bool Registry::ReadDword(std::u16string_view name, uint32_t& value, uint32_t default_value) {
  if (ReadDword(name, value)) return true;
  value = default_value;
  return false;
}

bool Registry::ReadBool(std::string_view name, bool& value) {
  // Read into a local first, so a failure leaves the caller's value as it was. Any number but 0
  // counts as true.
  uint32_t number;
  if (!ReadDword(name, number)) return false;
  value = number != 0;
  return true;
}

bool Registry::ReadBool(std::u16string_view name, bool& value) {
  uint32_t number;
  if (!ReadDword(name, number)) return false;
  value = number != 0;
  return true;
}

bool Registry::ReadBool(std::string_view name, bool& value, bool default_value) {
  if (ReadBool(name, value)) return true;
  value = default_value;
  return false;
}

bool Registry::ReadBool(std::u16string_view name, bool& value, bool default_value) {
  if (ReadBool(name, value)) return true;
  value = default_value;
  return false;
}

// Common end of the write calls, which have checked open_ and converted the name. A key opened for
// reading is refused here, before the store is asked.
bool Registry::WriteValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) {
  if (!writable_) return Fail(pr::kErrorAccessDenied);
  const uint32_t rc = pr::Store::Instance().SetValue(root_, store_path_, name, type, data, &view_);
  if (rc != pr::kErrorSuccess) return Fail(rc);
  return true;
}

bool Registry::WriteBinary(std::string_view name, std::span<const uint8_t> data) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  return WriteValue(utf8, pr::kRegBinary, data);
}

bool Registry::WriteString(std::u16string_view name, std::u16string_view text) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  // Text ends at its first zero, the same rule StringUnits applies on reading. The type is plain
  // REG_SZ, so percent references written here come back from ReadString unexpanded.
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  return WriteValue(utf8, pr::kRegSz, pr::UnitsToUtf16LeBytes(text, true));
}

bool Registry::WriteDword(std::string_view name, uint32_t value) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  // Laid out lowest byte first on any machine, as ReadDwordUtf8 expects: 258 (0x102) becomes 02 01
  // 00 00.
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteValue(utf8, pr::kRegDword, data);
}

bool Registry::WriteDword(std::u16string_view name, uint32_t value) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  std::string utf8;
  if (!NameOf(name, &utf8)) return false;
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteValue(utf8, pr::kRegDword, data);
}

// There is no boolean type in the store: the value is a double word of 1 or 0, which ReadDword can
// read too.
bool Registry::WriteBool(std::string_view name, bool value) { return WriteDword(name, value ? 1u : 0u); }

bool Registry::WriteBool(std::u16string_view name, bool value) { return WriteDword(name, value ? 1u : 0u); }

bool Registry::SubkeyCount(uint32_t& count) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  // Counts the subkeys in the view; the indexes that EnumSubkey and OpenSubkey accept run from 0
  // to one less than this.
  count = static_cast<uint32_t>(view_.key().subkeys.size());
  return true;
}

bool Registry::SubkeyName(uint32_t index, std::u16string* name) {
  const auto& subkeys = view_.key().subkeys;
  // A caller can count up from 0 until it meets kErrorNoMoreItems. The callers have already
  // checked open_ and reset the last error.
  if (index >= subkeys.size()) return Fail(pr::kErrorNoMoreItems);
  auto units = pr::Utf8ToUtf16(std::next(subkeys.begin(), index)->first);
  if (!units) return Fail(pr::kErrorNoUnicodeTranslation);
  *name = std::move(*units);
  return true;
}

bool Registry::EnumSubkey(uint32_t index, std::span<char> path, std::span<char> name) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  if (path.empty()) return Fail(pr::kErrorInvalidParameter);
  std::u16string wide_name;
  if (!SubkeyName(index, &wide_name)) return false;
  auto narrow_name = WideToNarrow(wide_name);
  if (!narrow_name) return Fail(pr::kErrorNoUnicodeTranslation);
  // The path is built from key_path_, without base_path_: for a key made relative to another it is
  // relative to that same key. With "A\B" and subkey "C" it is "A\B\C", cut if the buffer is
  // short.
  std::string full = key_path_;
  if (!full.empty() && full.back() != '\\') full.push_back('\\');
  full.append(*narrow_name);
  CopyTruncated<char>(full, path);
  // The separate name is optional; an empty span skips it.
  if (!name.empty()) CopyTruncated<char>(*narrow_name, name);
  return true;
}

bool Registry::EnumSubkey(uint32_t index, std::span<char16_t> path, std::span<char16_t> name) {
  last_error_ = 0;
  if (!open_) return false;  // no system call: the last error stays 0
  if (path.empty()) return Fail(pr::kErrorInvalidParameter);
  std::u16string wide_name;
  if (!SubkeyName(index, &wide_name)) return false;
  // Only the parent path needs converting, as the subkey name is wide already. A name outside the
  // code page can thus be listed here, though the narrow overload fails on it.
  auto wide_path = NarrowToWide(key_path_);
  if (!wide_path) return Fail(pr::kErrorNoUnicodeTranslation);
  std::u16string full = std::move(*wide_path);
  if (!full.empty() && full.back() != u'\\') full.push_back(u'\\');
  full.append(wide_name);
  CopyTruncated<char16_t>(full, path);
  if (!name.empty()) CopyTruncated<char16_t>(wide_name, name);
  return true;
}

bool Registry::OpenSubkey(uint32_t index, Registry& target) {
  last_error_ = 0;
  // Must come before the Close below, which would drop the very view the subkey is looked up in.
  if (&target == this) return Fail(pr::kErrorInvalidParameter);
  // The target is closed before the remaining checks, so it does not stay on its former key when
  // this call fails.
  target.Close();
  if (!open_) return false;  // no system call: the last error stays 0
  std::u16string wide_name;
  if (!SubkeyName(index, &wide_name)) return false;
  auto narrow_name = WideToNarrow(wide_name);
  if (!narrow_name) return Fail(pr::kErrorNoUnicodeTranslation);
  // The target takes over root, base and path, but keeps its own cache_names_ setting.
  target.root_ = root_;
  target.base_path_ = base_path_;
  target.root_valid_ = root_valid_;
  target.key_path_ = key_path_;
  if (!target.key_path_.empty() && target.key_path_.back() != '\\') target.key_path_.push_back('\\');
  target.key_path_.append(*narrow_name);
  // Opened for reading only. The target's error is copied, so the caller finds the reason on
  // either object.
  if (!target.Open(false)) return Fail(target.last_error_);
  return true;
}

}  // namespace vex
