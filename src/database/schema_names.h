// The tables of the configuration database and the identity column of each, as the
// program's own constants. Statement text names only these (and their columns); nothing
// from outside input ever becomes a name in a statement.
#pragma once

#include <string_view>

namespace database::schema {

inline constexpr std::u16string_view kServerConfig = u"ServerConfig";
inline constexpr std::u16string_view kServerInstanceV = u"ServerInstanceV";
inline constexpr std::u16string_view kMsDomains = u"MsDomains";
inline constexpr std::u16string_view kMsAddresses = u"MsAddresses";
inline constexpr std::u16string_view kUserConfig = u"UserConfig";
inline constexpr std::u16string_view kMervoTraits = u"MervoTraits";

// The version of the schema in packaging/schema/ (table SchemaVersion).
inline constexpr int kSchemaVersion = 1;

// The column the database fills with the new row's identity value, or empty for a table
// without one. Names compare without regard to case.
std::u16string_view IdentityColumnOf(std::u16string_view table);

}  // namespace database::schema
