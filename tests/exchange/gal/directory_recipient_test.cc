// What the directory refresh makes of one entry's values, and the home store map that
// reads each store from the directory once.
#include <gtest/gtest.h>

#include "exchange/directory_recipient.h"
#include "exchange/home_store_map.h"

namespace {

using exchange::ClassifyRecipient;
using exchange::DirectoryRecipient;
using exchange::HomeStoreMap;
using exchange::RecipientVerdict;

TEST(DirectoryRecipient, SelectionAndTypeFollowTheAttributes) {
  // An attribute left as {} is absent from the entry, which is not the same as one present with an
  // empty value. The arguments run in the order name, mail, category, legacy name, home store.
  auto make = [](std::optional<std::u16string> name, std::optional<std::u16string> mail,
                 std::optional<std::u16string> category, std::optional<std::u16string> legacy,
                 std::optional<std::u16string> home) {
    DirectoryRecipient r;
    r.display_name = std::move(name);
    r.mail = std::move(mail);
    r.category = std::move(category);
    r.legacy_dn = std::move(legacy);
    r.home_mdb = std::move(home);
    return r;
  };
  // Both outputs are checked for each case: a person gives type 6, a group type 8, and each
  // refusal gives 0. CN=Personal passes as a person because its first nine characters are
  // CN=Person, while CN=Pers is too short to match.
  struct Case {
    const char* name;
    DirectoryRecipient recipient;
    RecipientVerdict verdict;
    std::int32_t type;
  } cases[] = {
      {"person", make(u"A", u"a@x", u"CN=Person,CN=Schema", u"/o=x/cn=a", {}), RecipientVerdict::kUse, 6},
      {"group in small letters", make(u"G", u"g@x", u"cn=group,cn=Schema", u"/o=x/cn=g", {}), RecipientVerdict::kUse, 8},
      {"no display name", make({}, u"a@x", u"CN=Person", u"/o=x/cn=a", {}), RecipientVerdict::kNoMailOrName, 0},
      {"no mail", make(u"A", {}, u"CN=Person", u"/o=x/cn=a", {}), RecipientVerdict::kNoMailOrName, 0},
      {"no category", make(u"A", u"a@x", {}, u"/o=x/cn=a", {}), RecipientVerdict::kNotAMailRecipient, 0},
      {"no mailbox names", make(u"A", u"a@x", u"CN=Person", {}, {}), RecipientVerdict::kNotAMailRecipient, 0},
      {"store without key", make(u"A", u"a@x", u"CN=Person", {}, u"CN=Store"), RecipientVerdict::kNoMailboxKey, 0},
      {"computer", make(u"C", u"c@x", u"CN=Computer,CN=Schema", u"/o=x/cn=c", {}), RecipientVerdict::kOtherCategory,
       0},
      {"the first nine letters decide", make(u"P", u"p@x", u"CN=Personal", u"/o=x/cn=p", {}), RecipientVerdict::kUse, 6},
      {"short category", make(u"S", u"s@x", u"CN=Pers", u"/o=x/cn=s", {}), RecipientVerdict::kOtherCategory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from -1, a value no case expects, shows that a refusal writes 0 to the type and
    // does not merely leave it alone.
    std::int32_t type = -1;
    EXPECT_EQ(ClassifyRecipient(c.recipient, type), c.verdict);
    EXPECT_EQ(type, c.type);
  }
  // The store's own name wins over the server's. Without it the server name gets the private store
  // suffix, and with neither the result is a single space, not an empty string.
  EXPECT_EQ(exchange::RecipientServerName(u"/o=x/cn=Store", u"/o=x/cn=MAIL01"), u"/o=x/cn=Store");
  EXPECT_EQ(exchange::RecipientServerName(u"", u"/o=x/cn=MAIL01"), u"/o=x/cn=MAIL01/cn=Microsoft Private MDB");
  EXPECT_EQ(exchange::RecipientServerName(u"", std::nullopt), u" ");
}

TEST(HomeStoreMap, ReadsEachStoreOnceAndKeepsNoFailureOrStoreBeyondItsBound) {
  std::vector<std::u16string> asked;
  // Each call is recorded before it is answered, so the list holds exactly the names the map could
  // not serve from memory, failures included.
  const HomeStoreMap::Lookup lookup = [&](std::u16string_view dn) -> std::optional<std::u16string> {
    asked.emplace_back(dn);
    if (dn == u"CN=Lost") return std::nullopt;
    return u"legacy of " + std::u16string(dn);
  };
  // With room for two stores, CN=One and cn=one fill the map. CN=Lost takes no place because its
  // lookup failed, and CN=Three comes too late to be kept.
  HomeStoreMap map(2);
  EXPECT_EQ(map.LegacyDnOf(u"CN=One", lookup), u"legacy of CN=One");
  EXPECT_EQ(map.LegacyDnOf(u"CN=One", lookup), u"legacy of CN=One");
  EXPECT_EQ(map.LegacyDnOf(u"CN=Lost", lookup), u"");
  EXPECT_EQ(map.LegacyDnOf(u"CN=Lost", lookup), u"");
  EXPECT_EQ(map.LegacyDnOf(u"cn=one", lookup), u"legacy of cn=one");  // names compare exactly
  EXPECT_EQ(map.LegacyDnOf(u"CN=Three", lookup), u"legacy of CN=Three");
  EXPECT_EQ(map.LegacyDnOf(u"CN=Three", lookup), u"legacy of CN=Three");
  // Seven requests lead to six lookups: only the second CN=One is answered from the map. CN=Lost
  // and CN=Three appear twice since neither was stored.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"CN=One", u"CN=Lost", u"CN=Lost", u"cn=one", u"CN=Three",
                                                 u"CN=Three"}));
  EXPECT_EQ(map.size(), 2u);
  // The key is the CRC-64 of the name's UTF-16LE bytes.
  EXPECT_EQ(HomeStoreMap::KeyOf(u"1"), 0x7635B8617CE753D8ULL);
}

}  // namespace
