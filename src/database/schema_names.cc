/*
 * Finds a table's identity column by walking a fixed list until a name matches. A table that is
 * not listed yields an empty view, on which PlanStatement drops the identity query for the kinds
 * it rewrites.
 */
#include "database/schema_names.h"

#include "common/ascii.h"

namespace database::schema {
namespace {

struct IdentityColumn {
  std::u16string_view table;
  std::u16string_view column;
};

constexpr IdentityColumn kIdentityColumns[] = {
    {kServerConfig, u"Id"},      {u"ServerInstance", u"Id"}, {kMsDomains, u"MailStoreDomainId"},
    {kMsAddresses, u"MailStoreAddressKey"}, {kUserConfig, u"Id"}, {kMervoTraits, u"Id"},
};

}  // namespace

std::u16string_view IdentityColumnOf(std::u16string_view table) {
  for (const IdentityColumn& entry : kIdentityColumns) {
    if (vex::EqualsIgnoreAsciiCase(entry.table, table)) return entry.column;
  }
  return {};
}

}  // namespace database::schema
