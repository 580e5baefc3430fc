// One directory entry's values as the address refresh reads them: six values (separated
// by NUL bytes; an empty one stands for a missing attribute) converted with the size
// bound, the selection and type, the server name and the home store map; and the first
// value taken as the LDAPDomain setting for the connection URI. Nothing may crash, and a
// used entry is a person or a group.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/directory_recipient.h"
#include "exchange/home_store_map.h"
#include "ldap/ldap_connection.h"
#include "ldap/ldap_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t kMaxValue = 256;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::u16string> values[6];
  std::string_view first;
  for (int i = 0; i < 6 && !input.empty(); ++i) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    const std::string_view bytes = input.substr(0, end);
    if (i == 0) first = bytes;
    input.remove_prefix(std::min(end + 1, input.size()));
    if (bytes.empty()) continue;
    try {
      values[i] = directory::WideValue(bytes, kMaxValue);
    } catch (const directory::ValueTooLong&) {
      if (bytes.size() <= kMaxValue) std::abort();
      return 0;  // the refresh passes such an entry over
    }
  }
  exchange::DirectoryRecipient recipient{values[0], values[1], values[2], values[3], values[4], values[5]};
  std::int32_t type = -1;
  const exchange::RecipientVerdict verdict = exchange::ClassifyRecipient(recipient, type);
  if ((verdict == exchange::RecipientVerdict::kUse) != (type == 6 || type == 8)) std::abort();
  exchange::HomeStoreMap map(2);
  const auto lookup = [](std::u16string_view dn) -> std::optional<std::u16string> {
    if (dn.size() % 2 == 0) return std::nullopt;
    return std::u16string(dn);
  };
  const std::u16string store =
      recipient.home_mdb.has_value() ? map.LegacyDnOf(*recipient.home_mdb, lookup) : std::u16string();
  if (exchange::RecipientServerName(store, recipient.home_server_name).empty()) std::abort();
  for (auto method : {directory::BindMethod::kNegotiate, directory::BindMethod::kExternal}) {
    (void)directory::DirectoryUri(first, 389, method);
  }
  return 0;
}
