/*
 * Builds, searches, copies and edits the in-memory key tree of a hive. A textual path first goes
 * through SplitKeyPath, which checks it and cuts it into names; the lookup, create and delete
 * functions then walk those names from the top key and check nothing themselves. An empty name
 * list stands for the top key. Clone makes a deep copy that shares no nodes with its source, so a
 * writer can change it while others read the original.
 */
#include "platform/registry/hive.h"

#include "platform/registry/win_error.h"

namespace platform::registry {

std::string_view RootName(Root root) {
  return root == Root::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<Root> ParseRootName(std::string_view name) {
  if (NamesEqual(name, "HKEY_LOCAL_MACHINE") || NamesEqual(name, "HKLM")) return Root::kLocalMachine;
  if (NamesEqual(name, "HKEY_CURRENT_USER") || NamesEqual(name, "HKCU")) return Root::kCurrentUser;
  return std::nullopt;
}

std::unique_ptr<Key> Key::Clone() const {
  auto copy = std::make_unique<Key>();
  copy->comment = comment;
  copy->values = values;
  // The source map is already in NameLess order, so each copy belongs at the end and the hint
  // spares a search per subkey.
  for (const auto& [name, sub] : subkeys) copy->subkeys.emplace_hint(copy->subkeys.end(), name, sub->Clone());
  return copy;
}

const Value* Key::FindValue(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

const Key* Key::FindSubkey(std::string_view name) const {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::FindSubkey(std::string_view name) {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? nullptr : it->second.get();
}

std::unique_ptr<Hive> Hive::Clone() const {
  auto copy = std::make_unique<Hive>();
  copy->root = root;
  copy->header_comment = header_comment;
  copy->trailing_comment = trailing_comment;
  copy->top.comment = top.comment;
  copy->top.values = top.values;
  for (const auto& [name, sub] : top.subkeys)
    copy->top.subkeys.emplace_hint(copy->top.subkeys.end(), name, sub->Clone());
  return copy;
}

namespace {

bool HasForbiddenCharacter(std::string_view name) {
  for (char c : name) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

}  // namespace

// The names are views into `path`, so its buffer must outlive them. On an error `names` may still
// hold the parts accepted before the bad one.
uint32_t SplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
  names->clear();
  if (path.empty()) return kErrorSuccess;
  // Only one backslash is dropped: "A\" gives "A", while "A\\" leaves "A\", whose empty last name
  // is refused. A lone "\" becomes empty and is refused just below, unlike a path that was empty
  // from the start.
  if (path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return kErrorBadKey;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (name.empty()) return kErrorBadKey;
    if (HasForbiddenCharacter(name) || FindInvalidUtf8(name) != std::string_view::npos ||
        Utf16Length(name) > kMaxKeyNameLength) {
      return kErrorInvalidParameter;
    }
    // Tested before the push, so 512 names pass and the 513th fails.
    if (names->size() == kMaxKeyDepth) return kErrorInvalidParameter;
    names->push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return kErrorSuccess;
}

uint32_t CheckValueName(std::string_view name) {
  if (HasForbiddenCharacter(name) || FindInvalidUtf8(name) != std::string_view::npos ||
      Utf16Length(name) > kMaxValueNameLength) {
    return kErrorInvalidParameter;
  }
  return kErrorSuccess;
}

// On a miss, `spelled` keeps the stored spelling of the part that was found.
const Key* FindKey(const Key& top, const std::vector<std::string_view>& names, std::string* spelled) {
  const Key* key = &top;
  if (spelled) spelled->clear();
  for (std::string_view name : names) {
    auto it = key->subkeys.find(name);
    if (it == key->subkeys.end()) return nullptr;
    if (spelled) {
      if (!spelled->empty()) spelled->push_back('\\');
      spelled->append(it->first);
    }
    key = it->second.get();
  }
  return key;
}

Key* FindKey(Key& top, const std::vector<std::string_view>& names) {
  return const_cast<Key*>(FindKey(static_cast<const Key&>(top), names, nullptr));
}

Key* CreateKey(Key& top, const std::vector<std::string_view>& names, bool* created) {
  Key* key = &top;
  bool made = false;
  for (std::string_view name : names) {
    auto it = key->subkeys.find(name);
    if (it == key->subkeys.end()) {
      it = key->subkeys.emplace(std::string(name), std::make_unique<Key>()).first;
      made = true;
    } else {
      // The flag ends up describing the last name only. With "A" present, "A\B" sets false, then
      // true if B is missing; an empty path leaves it false.
      made = false;
    }
    key = it->second.get();
  }
  if (created) *created = made;
  return key;
}

bool DeleteKey(Key& top, const std::vector<std::string_view>& names) {
  if (names.empty()) return false;
  Key* parent = &top;
  for (std::size_t k = 0; k + 1 < names.size(); ++k) {
    parent = parent->FindSubkey(names[k]);
    if (!parent) return false;
  }
  auto it = parent->subkeys.find(names.back());
  if (it == parent->subkeys.end()) return false;
  // Erasing the entry frees the whole subtree through its unique_ptr, so pointers to keys or
  // values below it dangle afterwards.
  parent->subkeys.erase(it);
  return true;
}

std::size_t CountValues(const Key& key) {
  std::size_t n = key.values.size();
  for (const auto& [name, sub] : key.subkeys) n += CountValues(*sub);
  return n;
}

}  // namespace platform::registry
