/*
 * Builds and takes apart the byte strings that identify stores, folders, messages and address-book
 * entries. Each maker of an entry id starts with PutHeader, adds a two-byte kind and then its own
 * payload; the matching parser checks length, provider UID and kind before it reads further, and
 * answers nullopt for anything else. Offsets are therefore shared by convention between a maker
 * and its parser, and must change in both together. SameEntry builds on the parsers to compare ids
 * whose bytes may differ though they name one object.
 */
#include "platform/mapi/entry_id.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/utf.h"

namespace mapi {
namespace {

// Every id carries these bytes and HasHeader compares them, so changing one makes ids kept from
// earlier unrecognisable.
constexpr MAPIUID kProviderUid = {
    {0x51, 0x4C, 0x54, 0x4D, 0x53, 0x59, 0x53, 0x00, 0x9E, 0x3B, 0x71, 0x24, 0xA6, 0x0F, 0x4C, 0xD2}};

constexpr size_t kHeader = 4 + 16;

// Replaces whatever `out` held, so it has to run before anything is appended. The flag bytes stay
// zero except the first one of a short-term id.
void PutHeader(Bytes& out, bool short_term) {
  out.assign(kHeader, 0);
  if (short_term) out[0] = static_cast<BYTE>(MAPI_SHORTTERM);
  std::memcpy(out.data() + 4, kProviderUid.ab, 16);
}

// Leaves the flag bytes unchecked, so short-term and long-term ids both pass. The two extra bytes
// in the size test are the kind, which makes KindOf valid after a true result.
bool HasHeader(std::span<const BYTE> id) {
  return id.size() >= kHeader + 2 && std::memcmp(id.data() + 4, kProviderUid.ab, 16) == 0;
}

// Reads bytes 20 and 21, low byte first, without a bounds check: call it only once HasHeader has
// held.
std::uint16_t KindOf(std::span<const BYTE> id) { return static_cast<std::uint16_t>(id[kHeader] | (id[kHeader + 1] << 8)); }

}  // namespace

const MAPIUID& EmbeddedProviderUid() { return kProviderUid; }

// Only the low 48 bits of the counter are kept. Counter 0x010203 ends the key with 00 00 00 01 02
// 03, so keys of one store sort bytewise in counter order.
Bytes MakeSourceKey(const StoreGuid& store, std::uint64_t counter) {
  Bytes key(store.begin(), store.end());
  for (int i = 5; i >= 0; --i) key.push_back(static_cast<BYTE>(counter >> (8 * i)));
  return key;
}

Bytes StoreRecordKey(const StoreGuid& store) { return Bytes(store.begin(), store.end()); }

// Low byte first, unlike the counter in a source key: 258 becomes 02 01 followed by six zeros.
Bytes InstanceKey(std::uint64_t number) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<BYTE>(number >> (8 * i));
  return b;
}

// The result has 20 + 2 + 22 = 44 bytes, the exact size ParseObjectEntryId asks for. That parser
// accepts folders and messages alone, so an id made with another kind does not parse back.
Bytes MakeObjectEntryId(EntryKind kind, const StoreGuid& store, std::uint64_t counter, bool short_term) {
  Bytes id;
  PutHeader(id, short_term);
  auto k = static_cast<std::uint16_t>(kind);
  id.push_back(static_cast<BYTE>(k));
  id.push_back(static_cast<BYTE>(k >> 8));
  Bytes key = MakeSourceKey(store, counter);
  id.insert(id.end(), key.begin(), key.end());
  return id;
}

std::optional<ObjectEntryId> ParseObjectEntryId(std::span<const BYTE> id) {
  // The exact size keeps the fixed-offset reads of the GUID (bytes 22 to 37) and the counter (38
  // to 43) in bounds.
  if (id.size() != kObjectEntryIdSize || !HasHeader(id)) return std::nullopt;
  std::uint16_t kind = KindOf(id);
  if (kind != static_cast<std::uint16_t>(EntryKind::kFolder) && kind != static_cast<std::uint16_t>(EntryKind::kMessage))
    return std::nullopt;
  ObjectEntryId out;
  out.kind = static_cast<EntryKind>(kind);
  std::memcpy(out.store.data(), id.data() + kHeader + 2, 16);
  out.counter = 0;
  // Undoes the big-endian order of MakeSourceKey: the bytes 00 00 00 00 01 02 give 0x102 = 258.
  for (size_t i = 0; i < 6; ++i) out.counter = (out.counter << 8) | id[kHeader + 2 + 16 + i];
  return out;
}

// Byte 22 is the public flag, byte 23 is zero, and the two names follow from byte 24, each ended
// by a zero. The names must hold no zero byte themselves, because the parser splits on them.
Bytes MakeStoreEntryId(const StoreEntryId& store) {
  Bytes id;
  PutHeader(id, false);
  id.push_back(static_cast<BYTE>(EntryKind::kStore));
  id.push_back(0);
  id.push_back(store.is_public ? 1 : 0);
  id.push_back(0);
  id.insert(id.end(), store.server_dn.begin(), store.server_dn.end());
  id.push_back(0);
  id.insert(id.end(), store.mailbox_dn.begin(), store.mailbox_dn.end());
  id.push_back(0);
  return id;
}

std::optional<StoreEntryId> ParseStoreEntryId(std::span<const BYTE> id) {
  // 26 bytes is the shortest form: the 24 fixed ones and the terminators of two empty names.
  if (id.size() < kHeader + 4 + 2 || !HasHeader(id) || KindOf(id) != static_cast<std::uint16_t>(EntryKind::kStore))
    return std::nullopt;
  StoreEntryId out;
  out.is_public = id[kHeader + 2] == 1;
  auto rest = id.subspan(kHeader + 4);
  auto z1 = std::find(rest.begin(), rest.end(), BYTE{0});
  if (z1 == rest.end()) return std::nullopt;
  out.server_dn.assign(rest.begin(), z1);
  auto z2 = std::find(z1 + 1, rest.end(), BYTE{0});
  // The second terminator must be the last byte. For "A", 0, "B", 0 it is found at index 3 of 4
  // and passes; a missing terminator or a trailing byte fails.
  if (z2 == rest.end() || z2 + 1 != rest.end()) return std::nullopt;
  out.mailbox_dn.assign(z1 + 1, z2);
  return out;
}

// The object type takes bytes 22 to 25, low byte first, and the zero-terminated DN starts at byte
// 26.
Bytes MakeAddressEntryId(std::u16string_view legacy_dn, ULONG object_type) {
  Bytes id;
  PutHeader(id, false);
  id.push_back(static_cast<BYTE>(EntryKind::kAbEntry));
  id.push_back(0);
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<BYTE>(object_type >> (8 * i)));
  std::string dn;
  vex::Utf16ToUtf8Replacing(legacy_dn, dn);
  id.insert(id.end(), dn.begin(), dn.end());
  id.push_back(0);
  return id;
}

std::optional<AddressEntryId> ParseAddressEntryId(std::span<const BYTE> id) {
  // The minimum of 28 bytes leaves room for one DN byte and its terminator, so an empty DN is
  // refused.
  if (id.size() < kHeader + 2 + 4 + 2 || !HasHeader(id) || KindOf(id) != static_cast<std::uint16_t>(EntryKind::kAbEntry))
    return std::nullopt;
  AddressEntryId out;
  for (int i = 0; i < 4; ++i) out.object_type |= static_cast<ULONG>(id[kHeader + 2 + static_cast<size_t>(i)]) << (8 * i);
  auto dn = id.subspan(kHeader + 6);
  // The first zero must also be the last byte, which rules out an embedded zero as well as an
  // unterminated DN.
  if (dn.back() != 0 || std::find(dn.begin(), dn.end(), BYTE{0}) != dn.end() - 1) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(dn.data()), dn.size() - 1);
  vex::Utf8ToUtf16Replacing(text, out.legacy_dn);
  return out;
}

Bytes MakeAbContainerId(ULONG which) {
  Bytes id;
  PutHeader(id, false);
  id.push_back(static_cast<BYTE>(EntryKind::kAbContainer));
  id.push_back(0);
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<BYTE>(which >> (8 * i)));
  return id;
}

// Any 32-bit number is returned as it stands; whether such a container exists is left to the
// caller.
std::optional<ULONG> ParseAbContainerId(std::span<const BYTE> id) {
  if (id.size() != kHeader + 6 || !HasHeader(id) || KindOf(id) != static_cast<std::uint16_t>(EntryKind::kAbContainer))
    return std::nullopt;
  ULONG which = 0;
  for (int i = 0; i < 4; ++i) which |= static_cast<ULONG>(id[kHeader + 2 + static_cast<size_t>(i)]) << (8 * i);
  return which;
}

// Two address entries match on their DN alone, whatever their object types. Ids that are not both
// addresses or both stores are compared bytewise from byte 4, so the short-term and long-term ids
// of one message are equal. Two empty ids are not.
bool SameEntry(std::span<const BYTE> a, std::span<const BYTE> b) {
  auto ea = ParseAddressEntryId(a), eb = ParseAddressEntryId(b);
  if (ea && eb) return EqualsIgnoreCase(ea->legacy_dn, eb->legacy_dn);
  auto sa = ParseStoreEntryId(a), sb = ParseStoreEntryId(b);
  if (sa && sb) {
    return sa->is_public == sb->is_public && vex::EqualsIgnoreAsciiCase(sa->server_dn, sb->server_dn) &&
           vex::EqualsIgnoreAsciiCase(sa->mailbox_dn, sb->mailbox_dn);
  }
  if (a.size() != b.size() || a.size() < 4) return false;
  return std::equal(a.begin() + 4, a.end(), b.begin() + 4);
}

// The span points into the caller's buffer and must not outlive it. A null or empty id becomes an
// empty span, which the parsers here refuse by its size.
std::span<const BYTE> AsSpan(ULONG cb, const ENTRYID* id) {
  if (!id || cb == 0) return {};
  return {reinterpret_cast<const BYTE*>(id), cb};
}

}  // namespace mapi
