// HomeStoreMap: the mailbox stores the LDAP refresh has looked up, filed under the
// CRC-64 of the store's distinguished name (its UTF-16 bytes), so that each home store is
// read from the directory once per mail store object. A slot answers only for the exact
// name it was filled for; another name with the same hash is looked up and replaces it.
// A failed lookup answers an empty text and keeps nothing. The map holds at most the
// configured number of stores; beyond that a store is looked up each time it is asked
// for. Owned by one mail store object; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace exchange {

class HomeStoreMap {
 public:
  // The store's mail system name (its "legacyExchangeDN"), or nothing.
  using Lookup = std::function<std::optional<std::u16string>(std::u16string_view store_dn)>;

  explicit HomeStoreMap(std::size_t max_stores) : max_stores_(max_stores) {}

  std::u16string LegacyDnOf(std::u16string_view store_dn, const Lookup& lookup);

  std::size_t size() const { return slots_.size(); }
  static std::uint64_t KeyOf(std::u16string_view store_dn);

 private:
  struct Slot {
    std::u16string store_dn;
    std::u16string legacy_dn;
  };
  std::size_t max_stores_;
  std::unordered_map<std::uint64_t, Slot> slots_;
};

}  // namespace exchange
