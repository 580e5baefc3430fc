#include "database/schema_names.h"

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

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::u16string_view IdentityColumnOf(std::u16string_view table) {
  for (const IdentityColumn& entry : kIdentityColumns) {
    if (SameName(entry.table, table)) return entry.column;
  }
  return {};
}

}  // namespace database::schema
