// The address book as the mail store uses it: the global address list found through
// the Exchange helper, its contents table with ambiguous name resolution and paging,
// ResolveName, and the entries it opens.
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/address_book.h"

namespace mapi_test {
namespace {

// Fills the mail system's address list and then reads it back through the MAPI interfaces a client
// uses. Setup adds two contacts and a distribution list to the fixture's two mailboxes, logs on
// and opens the address book, so each test starts from five entries. Lookups take two routes: a
// restriction on the global list's contents table, or ResolveName on a recipient list. Both copy
// what they found into plain strings before the MAPI memory is freed. Tests may still add entries
// or change settings through the mail system, and the last one reopens its file.
AddressEntry Entry(AddressKind kind, std::u16string dn, std::u16string name, std::u16string smtp,
                   std::u16string alias) {
  AddressEntry e;
  e.kind = kind;
  e.legacy_dn = std::move(dn);
  e.display_name = std::move(name);
  e.smtp_address = std::move(smtp);
  e.alias = std::move(alias);
  return e;
}

class MapiAddressBookTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    // Mailboxes: Alice Arden, Bob Brandt (from the fixture).
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kContact, u"/o=Demo/cn=ext-anne", u"Anne-Marie Ölund",
                                         u"anne@partner.example", u"anne.olund")),
              S_OK);
    // The empty SMTP address is deliberate: the column test needs a row where that property is
    // missing.
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kContact, u"/o=Demo/cn=fax", u"Reception Fax", u"", u"fax")), S_OK);
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kDistList, u"/o=Demo/cn=sales", u"Sales Team",
                                         u"sales@demo.example", u"sales")),
              S_OK);
    session_ = Logon();
    ASSERT_EQ(session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, ab_.put_unknown()), S_OK);
    ASSERT_TRUE(ab_);
  }

  MapiPtr<IMAPITable> GalTable() {
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    EXPECT_EQ(HrFindExchangeGlobalAddressList(ab_.get(), &cb, &eid), S_OK);
    // The helper allocates the entry id and the caller owns it, so the buffer object frees it on
    // every way out.
    MapiBuffer<ENTRYID> keep(eid);
    MapiPtr<IABContainer> gal;
    ULONG type = 0;
    EXPECT_EQ(ab_->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type, gal.put_unknown()), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    MapiPtr<IMAPITable> table;
    // After a failed open the check is already recorded, and the function returns an empty table
    // pointer instead of calling through a null container.
    if (gal) {
      EXPECT_EQ(gal->GetContentsTable(0, table.put()), S_OK);
    }
    return table;
  }

  // Display names of what ANR finds, or the failing result as text.
  std::vector<std::u16string> Anr(std::u16string text) {
    MapiPtr<IMAPITable> table = GalTable();
    SPropValue value{};
    // Ambiguous name resolution is asked for as a property restriction, "PR_ANR_W equals the
    // text". The tag is set in the value as well as in the restriction. The text is a by-value
    // parameter because MAPI wants a writable pointer that stays valid during the call.
    value.ulPropTag = PR_ANR_W;
    value.Value.lpszW = text.data();
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty.relop = RELOP_EQ;
    r.res.resProperty.ulPropTag = PR_ANR_W;
    r.res.resProperty.lpProp = &value;
    HRESULT hr = table->Restrict(&r, 0);
    // The limit on matches shows up as a failure of Restrict itself, so it is turned into a name
    // that the test tables can list as a result.
    if (FAILED(hr)) return {hr == MAPI_E_TABLE_TOO_BIG ? u"TOO_BIG" : u"ERROR"};
    SizedSPropTagArray<1> cols;
    cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
    EXPECT_EQ(table->SetColumns(cols.get(), TBL_BATCH), S_OK);
    RowSetPtr rows;
    // One read is enough for the handful of matches these tests expect; the large list is read in
    // a loop instead.
    EXPECT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
    std::vector<std::u16string> names;
    for (ULONG i = 0; i < rows->cRows; ++i) names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
    return names;
  }

  // Resolves one recipient the way a client does: a list of one entry that holds only a display
  // name goes in, and on success its properties are replaced by those of the entry found.
  HRESULT Resolve(std::u16string text, std::vector<std::pair<ULONG, std::u16string>>* props = nullptr) {
    LPADRLIST list = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = 1;
    list->aEntries[0].cValues = 1;
    // The property array needs an allocation of its own, not a part of the list's, because
    // ResolveName may free and replace it and FreePadrlist frees each array separately.
    EXPECT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)), S_OK);
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
    // Points into the parameter, which outlives the call. FreePadrlist frees the arrays and not
    // this string.
    list->aEntries[0].rgPropVals[0].Value.lpszW = text.data();
    HRESULT hr = ab_->ResolveName(0, MAPI_UNICODE, nullptr, list);
    if (props) {
      for (ULONG i = 0; i < list->aEntries[0].cValues; ++i) {
        const SPropValue& v = list->aEntries[0].rgPropVals[i];
        // Only Unicode strings are copied, since Value is a union and lpszW is meaningless for
        // other types.
        if (PROP_TYPE(v.ulPropTag) == PT_UNICODE) props->emplace_back(v.ulPropTag, v.Value.lpszW);
        if (v.ulPropTag == PR_ENTRYID) {
          // The bytes are copied because the list is freed below. Nothing here clears an earlier
          // id, so a caller that checks it does so first.
          entry_id_.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
          props->emplace_back(v.ulPropTag, u"");
        }
      }
    }
    FreePadrlist(list);
    return hr;
  }

  MapiPtr<IMAPISession> session_;
  MapiPtr<IAddrBook> ab_;
  std::vector<BYTE> entry_id_;
};

TEST_F(MapiAddressBookTest, AmbiguousNameResolutionFindsPrefixesOfNamesWordsAliasesAndAddresses) {
  // With five entries in the list, a limit of 3 fails the search that matches them all but allows
  // the two matches of "a".
  ASSERT_EQ(ms_->SetSetting("anr.limit", "3"), S_OK);
  struct Case {
    std::u16string text;
    std::vector<std::u16string> found;
  } cases[] = {
      {u"alice", {u"Alice Arden"}},             // start of the display name
      {u"ARD", {u"Alice Arden"}},               // a later word, any case
      {u"alice ar", {u"Alice Arden"}},          // across words
      {u"ölund", {u"Anne-Marie Ölund"}},        // non-ASCII word, folded
      {u"anne.o", {u"Anne-Marie Ölund"}},       // alias
      {u"anne@partner", {u"Anne-Marie Ölund"}}, // SMTP address
      {u"a", {u"Alice Arden", u"Anne-Marie Ölund"}},
      {u"s", {u"Sales Team"}},
      {u"Arden Alice", {}},                     // not a prefix of anything
      {u"demo.example", {}},                    // middle of an address
      {u"", {u"TOO_BIG"}},                      // everything, above the limit of 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Anr(c.text), c.found);
  }
  // The same search for "a" now has two matches against a limit of 1, so the limit applies to what
  // was found and not to the size of the list.
  ASSERT_EQ(ms_->SetSetting("anr.limit", "1"), S_OK);
  EXPECT_EQ(Anr(u"a"), std::vector<std::u16string>{u"TOO_BIG"});
}

TEST_F(MapiAddressBookTest, ContentsTableCarriesTheColumnsTheRefreshReads) {
  MapiPtr<IMAPITable> table = GalTable();
  SizedSPropTagArray<7> cols;
  // The order here fixes the indexes used on each row below: v[2] is the display name, v[4] the
  // SMTP address, v[6] the entry id.
  ULONG tags[] = {PR_OBJECT_TYPE,  PR_DISPLAY_TYPE,       PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W,
                  PR_SMTP_ADDRESS_A, PR_EMS_AB_HOME_MDB_W, PR_ENTRYID};
  std::copy(std::begin(tags), std::end(tags), cols.aulPropTag);
  ASSERT_EQ(table->SetColumns(cols.get(), TBL_BATCH), S_OK);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  // Two mailboxes from the fixture and three entries from SetUp.
  EXPECT_EQ(count, 5u);
  RowSetPtr rows;
  ASSERT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
  ASSERT_EQ(rows->cRows, 5u);
  std::set<std::u16string> seen;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* v = rows->aRow[i].lpProps;
    std::u16string name = v[2].Value.lpszW;
    seen.insert(name);
    SCOPED_TRACE(Narrow(name));
    if (name == u"Alice Arden") {
      EXPECT_EQ(v[0].Value.l, static_cast<LONG>(MAPI_MAILUSER));
      EXPECT_EQ(v[1].Value.l, static_cast<LONG>(DT_MAILUSER));
      EXPECT_EQ(std::u16string(v[3].Value.lpszW), kAliceDn);
      // This column was asked for with its _A tag, so the value is an 8-bit string and is read
      // through lpszA.
      EXPECT_STREQ(v[4].Value.lpszA, "alice@demo.example");
      EXPECT_EQ(std::u16string(v[5].Value.lpszW), std::u16string(kServerDn) + u"/cn=Microsoft Private MDB");
      // The entry id opens the mailbox's entry.
      MapiPtr<IMailUser> user;
      ULONG type = 0;
      ASSERT_EQ(ab_->OpenEntry(v[6].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[6].Value.bin.lpb), nullptr, 0, &type,
                               user.put_unknown()),
                S_OK);
      EXPECT_EQ(type, MAPI_MAILUSER);
      EXPECT_EQ(TextProp(user.get(), PR_SMTP_ADDRESS_W), u"alice@demo.example");
    } else if (name == u"Reception Fax") {
      EXPECT_EQ(v[1].Value.l, static_cast<LONG>(DT_REMOTE_MAILUSER));
      // A column without a value still takes its place in the row, with the property's id and the
      // type PT_ERROR. Code that reads such a row has to check the tag before it uses the value.
      EXPECT_EQ(v[4].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SMTP_ADDRESS_A)));  // no SMTP address
      EXPECT_EQ(v[5].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMS_AB_HOME_MDB_W)));
    } else if (name == u"Sales Team") {
      EXPECT_EQ(v[0].Value.l, static_cast<LONG>(MAPI_DISTLIST));
      EXPECT_EQ(v[1].Value.l, static_cast<LONG>(DT_DISTLIST));
      MapiPtr<IDistList> list;
      ULONG type = 0;
      // The list is opened through the session, while the mailbox above went through the address
      // book: ids from this table have to work with both.
      ASSERT_EQ(session_->OpenEntry(v[6].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[6].Value.bin.lpb), nullptr, 0,
                                    &type, list.put_unknown()),
                S_OK);
      EXPECT_EQ(type, MAPI_DISTLIST);
    }
  }
  // A set drops repeated names, so five here means five different entries.
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(MapiAddressBookTest, ResolveNameByDnAddressOrNameAndItsFailures) {
  struct Case {
    std::u16string text;
    HRESULT expected;
    std::u16string display_name;
  } cases[] = {
      {kBobDn, S_OK, u"Bob Brandt"},
      {u"/O=DEMO/OU=SITE/CN=RECIPIENTS/CN=BOB", S_OK, u"Bob Brandt"},
      {u"anne@partner.example", S_OK, u"Anne-Marie Ölund"},
      {u"Sales Team", S_OK, u"Sales Team"},
      {u"fax", S_OK, u"Reception Fax"},  // alias
      {u"nobody@nowhere.example", MAPI_E_NOT_FOUND, u""},
      {u"a", MAPI_E_AMBIGUOUS_RECIP, u""},  // Alice and Anne
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    std::vector<std::pair<ULONG, std::u16string>> props;
    // An id left from the case before would otherwise satisfy the check at the end.
    entry_id_.clear();
    EXPECT_EQ(Resolve(c.text, &props), c.expected);
    // The properties are checked only after a success, as the recipient has not been resolved
    // otherwise.
    if (c.expected != S_OK) continue;
    auto name = std::find_if(props.begin(), props.end(), [](auto& p) { return p.first == PR_DISPLAY_NAME_W; });
    ASSERT_NE(name, props.end());
    EXPECT_EQ(name->second, c.display_name);
    EXPECT_FALSE(entry_id_.empty());
  }
  // Two entries sharing a display name are ambiguous by name, not by their addresses.
  ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kContact, u"/o=Demo/cn=bob2", u"Bob Brandt", u"bob@other.example",
                                       u"bob2")),
            S_OK);
  // The new contact shares its name with the mailbox but has its own DN and address, so the name
  // matches two entries and the address just one.
  EXPECT_EQ(Resolve(u"Bob Brandt"), MAPI_E_AMBIGUOUS_RECIP);
  EXPECT_EQ(Resolve(u"bob@other.example"), S_OK);
}

TEST_F(MapiAddressBookTest, LargeListIsReadInPagesInOrder) {
  // One transaction around all the inserts spares a commit for each of the 2600, and a failed
  // insert makes the whole step fail.
  ASSERT_EQ(ms_->RunInTransaction([&] {
    for (int i = 0; i < 2600; ++i) {
      // 7919 shares no factor with 2600, so the remainders take each value from 0 to 2599 once:
      // 10000, 10119, 10238 and so on. Starting at 10000 keeps five digits throughout, so the
      // order as text is the order as numbers.
      std::string n = std::to_string(10000 + (i * 7919) % 2600);  // added out of order
      std::u16string u(n.begin(), n.end());
      if (FAILED(ms_->AddAddressEntry(
              Entry(AddressKind::kContact, u"/o=Demo/cn=c" + u, u"Contact " + u, u"c" + u + u"@x.example", u"c" + u))))
        return E_FAIL;
    }
    return S_OK;
  }),
            S_OK);
  MapiPtr<IMAPITable> table = GalTable();
  SizedSPropTagArray<1> cols;
  cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
  ASSERT_EQ(table->SetColumns(cols.get(), TBL_BATCH), S_OK);
  std::vector<std::u16string> names;
  // Each read continues where the last one stopped, and an empty set marks the end. With full
  // pages that is 1024, 1024 and 557 rows, then nothing.
  for (;;) {
    RowSetPtr rows;
    ASSERT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
    if (rows->cRows == 0) break;
    for (ULONG i = 0; i < rows->cRows; ++i) names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
  }
  // The 2600 new contacts and the five entries from before.
  ASSERT_EQ(names.size(), 2605u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                             [](const auto& a, const auto& b) { return CompareIgnoreCase(a, b) < 0; }));
  // Together with the count, this rules out a page boundary that repeats one row and skips
  // another.
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), names.size());
  // A jump lands on the same row as reading up to it.
  LONG sought = 0;
  // The loop left the table at its end, so the seek counts from the beginning. Row 2000 counted
  // from zero lies inside the second page, away from any boundary.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2000, &sought), S_OK);
  RowSetPtr one;
  ASSERT_EQ(table->QueryRows(1, 0, one.put()), S_OK);
  ASSERT_EQ(one->cRows, 1u);
  EXPECT_EQ(std::u16string(one->aRow[0].lpProps[0].Value.lpszW), names[2000]);
}

TEST_F(MapiAddressBookTest, AFileOfTheFirstVersionGainsItsMailboxesInTheAddressList) {
  // Everything that uses the file is let go before it is opened directly, the mail system last, so
  // no other connection is in the way when tables are dropped.
  session_.reset();
  ab_.reset();
  ms_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // Turns the current file back into an old one by removing these tables and setting the stored
  // version to 1, so that the next open has to upgrade it.
  for (const char* sql : {"DROP TABLE address_entries", "DROP TABLE anr_keys", "DROP TABLE permissions",
                          "DROP TABLE settings", "UPDATE meta SET value = '1' WHERE key = 'version'"})
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
  ASSERT_EQ(MailSystem::Open(path_, &ms_), S_OK);
  ULONG count = 0;
  ASSERT_EQ(ms_->CountAddressEntries(&count), S_OK);
  // The contacts and the list from SetUp went with the dropped table; the mailboxes are still in
  // the file and are entered again from there.
  EXPECT_EQ(count, 2u);  // Alice and Bob
  std::vector<AddressEntry> found;
  // Searching by the second word of Bob's name shows that the upgraded list can be searched and
  // not just counted.
  ASSERT_EQ(ms_->FindAddressEntries(u"brandt", 10, &found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].legacy_dn, kBobDn);
}

}  // namespace
}  // namespace mapi_test
