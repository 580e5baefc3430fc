// Entry ids and the other keys (source, record and instance keys) of the objects of the
// embedded mail system.
//
// An entry id follows the MAPI convention: four flag bytes, the 16-byte provider UID,
// then the provider's data. Objects (folders, messages) carry their kind, the 16-byte
// GUID of their store and the 6-byte counter that also ends their source key, so the
// same object always has the same id. The short-term form differs only in its first
// flag byte (MAPI_SHORTTERM); ids are compared without the flags. Store ids carry the
// server and mailbox distinguished names they were made from. Address-book entries carry
// their object type and legacy DN (UTF-8), address-book containers a number (0 the root,
// 1 the global address list).
//
// A source key is 22 bytes: the store GUID and the counter, big endian. A store's record
// key is its GUID; a table row's instance key is a number as 8 bytes, least significant
// first. Values only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/mapi/prop.h"

namespace mapi {

using StoreGuid = std::array<BYTE, 16>;

enum class EntryKind : std::uint16_t { kStore = 1, kFolder = 3, kMessage = 5, kAbEntry = 0x10, kAbContainer = 0x11 };

inline constexpr size_t kSourceKeySize = 22;
inline constexpr size_t kObjectEntryIdSize = 4 + 16 + 2 + kSourceKeySize;

const MAPIUID& EmbeddedProviderUid();

Bytes MakeSourceKey(const StoreGuid& store, std::uint64_t counter);
Bytes StoreRecordKey(const StoreGuid& store);
Bytes InstanceKey(std::uint64_t number);
Bytes MakeObjectEntryId(EntryKind kind, const StoreGuid& store, std::uint64_t counter, bool short_term = false);

struct ObjectEntryId {
  EntryKind kind;
  StoreGuid store;
  std::uint64_t counter;
};
std::optional<ObjectEntryId> ParseObjectEntryId(std::span<const BYTE> id);

struct StoreEntryId {
  bool is_public = false;
  std::string server_dn;
  std::string mailbox_dn;  // empty for the public store
};
Bytes MakeStoreEntryId(const StoreEntryId& store);
std::optional<StoreEntryId> ParseStoreEntryId(std::span<const BYTE> id);

Bytes MakeAddressEntryId(std::u16string_view legacy_dn, ULONG object_type);
struct AddressEntryId {
  ULONG object_type = 0;
  std::u16string legacy_dn;
};
std::optional<AddressEntryId> ParseAddressEntryId(std::span<const BYTE> id);

inline constexpr ULONG kAbRootContainer = 0;
inline constexpr ULONG kGalContainer = 1;
Bytes MakeAbContainerId(ULONG which);
std::optional<ULONG> ParseAbContainerId(std::span<const BYTE> id);

// True when both name the same object: equal after the four flag bytes; store ids
// compare their names without regard to case.
bool SameEntry(std::span<const BYTE> a, std::span<const BYTE> b);

std::span<const BYTE> AsSpan(ULONG cb, const ENTRYID* id);

}  // namespace mapi
