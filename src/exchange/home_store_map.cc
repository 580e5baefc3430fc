/*
 * Answers a store's mail system name from memory or else through the caller's lookup, keyed by a
 * hash of the store's name.
 */
#include "exchange/home_store_map.h"

#include <cstring>
#include <vector>

#include "common/crc64.h"

namespace exchange {

std::uint64_t HomeStoreMap::KeyOf(std::u16string_view store_dn) {
  // The little-endian UTF-16 bytes, whatever the host's byte order.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(store_dn.size() * 2);
  for (char16_t c : store_dn) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return vex::Crc64(bytes);
}

std::u16string HomeStoreMap::LegacyDnOf(std::u16string_view store_dn, const Lookup& lookup) {
  const std::uint64_t key = KeyOf(store_dn);
  const auto found = slots_.find(key);
  if (found != slots_.end() && found->second.store_dn == store_dn) return found->second.legacy_dn;
  std::optional<std::u16string> legacy_dn = lookup(store_dn);
  if (!legacy_dn.has_value()) return {};
  // Replacing a slot does not raise the count, so it is done even in a full map; only a new key
  // needs room. With a limit of 2 and two stores held, a third is answered but not kept.
  if (found != slots_.end()) {
    found->second = Slot{std::u16string(store_dn), *legacy_dn};
  } else if (slots_.size() < max_stores_) {
    slots_.emplace(key, Slot{std::u16string(store_dn), *legacy_dn});
  }
  return std::move(*legacy_dn);
}

}  // namespace exchange
