// AddressBookProvider: what the address book objects need of a mail system — the global
// address list (mailboxes, mail contacts and distribution lists) read in address-list
// order a page at a time, ambiguous name resolution and exact resolution. The embedded
// mail system (embedded/mail_system.h) is the implementation here.
//
// Address-list order is the display name folded to one case, then the entry's number,
// so that a reader can continue after the last entry it saw without counting from the
// start. Records are copies. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapi/mapi_types.h"

namespace mapi {

enum class AddressKind : int { kMailbox = 0, kContact = 1, kDistList = 2 };

struct AddressEntry {
  std::int64_t id = 0;
  AddressKind kind = AddressKind::kMailbox;
  std::u16string legacy_dn;
  std::u16string display_name;
  std::u16string sort_key;  // the display name folded to one case
  std::u16string smtp_address;  // may be empty
  std::u16string alias;
  std::u16string home_mdb;  // the home store's DN (mailboxes)

  ULONG ObjectType() const;   // MAPI_MAILUSER or MAPI_DISTLIST
  ULONG DisplayType() const;  // DT_MAILUSER, DT_REMOTE_MAILUSER or DT_DISTLIST
};

class AddressBookProvider {
 public:
  virtual ~AddressBookProvider() = default;

  virtual HRESULT CountAddressEntries(ULONG* count) = 0;
  // Up to `n` entries in address-list order: from position `offset`, or, with `after`,
  // those that follow the entry `after` (its sort key and id), which costs no counting.
  virtual HRESULT ReadAddressEntries(size_t offset, size_t n, std::vector<AddressEntry>* entries) = 0;
  virtual HRESULT ReadAddressEntriesAfter(const AddressEntry& after, size_t n, std::vector<AddressEntry>* entries) = 0;
  // Ambiguous name resolution: entries for which `text` is, without regard to case, a
  // prefix of the display name, of a word of it, of the alias or of the SMTP address,
  // in address-list order. More than `limit` matches answer MAPI_E_TABLE_TOO_BIG.
  virtual HRESULT FindAddressEntries(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) = 0;
  // Entries whose legacy DN, display name, SMTP address or alias equals `text` (without
  // regard to case); when there is none, what ambiguous name resolution finds.
  virtual HRESULT ResolveAddress(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) = 0;
  virtual HRESULT FindAddressEntry(std::u16string_view legacy_dn, AddressEntry* entry) = 0;
  // The most entries an ambiguous name resolution may find (a setting of the mail system).
  virtual ULONG AnrLimit() = 0;
};

}  // namespace mapi
