/*
 * Packs the bytes of a name two by two into 16-bit units, so "ABC" gives 0x4241 and then 0x0043.
 */
#include "exchange/synch_property_names.h"

namespace exchange {

std::u16string PairedAsciiName(std::string_view name) {
  std::u16string units;
  units.reserve((name.size() + 1) / 2);
  for (std::size_t i = 0; i < name.size(); i += 2) {
    // Through unsigned char, so that a byte above 0x7F is not sign-extended into the high half.
    const auto low = static_cast<unsigned char>(name[i]);
    const auto high = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    units.push_back(static_cast<char16_t>(low | (high << 8)));
  }
  return units;
}

}  // namespace exchange
