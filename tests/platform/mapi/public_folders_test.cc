// Public folders and their rights, read the way the mail store checks a user's
// permissions: the public store and its root through the Exchange helpers, the user
// resolved by legacy DN, then GetRights on each folder.
#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/address_book.h"
#include "platform/mapi/exchange_helpers.h"

namespace mapi_test {
namespace {

// Builds a small public tree: the IPM subtree at the top, Contacts below it, Secret below
// Contacts. Each level has different permissions, so that GetRights can be checked for a listed
// member, for Default, and for a folder that has no Default entry.
class MapiPublicFoldersTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    StoreRecord pub;
    ASSERT_EQ(ms_->FindPublicStore(&pub), S_OK);
    std::vector<std::pair<FolderRole, std::uint64_t>> roles;
    ASSERT_EQ(ms_->GetRoles(pub, &roles), S_OK);
    // Roles come as pairs of role and folder counter; the counter of the IPM subtree becomes the
    // parent of the test's folders.
    for (auto [r, c] : roles) {
      if (r == FolderRole::kIpmSubtree) top_ = c;
    }
    FolderRecord f;
    // The record f is reused for both folders, so each counter is saved before the next call
    // overwrites it.
    ASSERT_EQ(ms_->CreateFolder(pub, top_, u"Contacts", u"IPF.Contact", false, &f), S_OK);
    contacts_ = f.counter;
    ASSERT_EQ(ms_->CreateFolder(pub, contacts_, u"Secret", u"IPF.Contact", false, &f), S_OK);
    secret_ = f.counter;
    // Default sees the top folder and can also read Contacts. Secret gets no Default entry at all:
    // only Anonymous and Bob are listed, which leaves Alice without a match there.
    ASSERT_EQ(ms_->SetPermission(pub, top_, u"Default", frightsVisible), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub, contacts_, u"Default", frightsVisible | frightsReadAny), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub, secret_, u"Anonymous", frightsVisible | frightsReadAny), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub, secret_, kBobDn, frightsVisible), S_OK);
    pub_ = pub;
    session_ = Logon();
  }

  // Resolves a legacy DN to an entry ID by passing it as the display name of a one-entry address
  // list. The result is empty if resolution adds no PR_ENTRYID. The DN is taken by value because
  // the property needs a writable pointer, and the copy lives until the function returns.
  std::vector<BYTE> UserEntryId(std::u16string dn) {
    MapiPtr<IAddrBook> ab;
    EXPECT_EQ(session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, ab.put_unknown()), S_OK);
    LPADRLIST list = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = 1;
    list->aEntries[0].cValues = 1;
    // The property array gets an allocation of its own, separate from the list, because
    // ResolveName may replace it with a larger one and FreePadrlist frees each entry's array by
    // itself.
    EXPECT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)), S_OK);
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
    list->aEntries[0].rgPropVals[0].Value.lpszW = dn.data();
    EXPECT_EQ(ab->ResolveName(0, MAPI_UNICODE, nullptr, list), S_OK);
    std::vector<BYTE> id;
    // The count is read from the list again, since a resolved entry holds more than the single
    // property put in.
    for (ULONG i = 0; i < list->aEntries[0].cValues; ++i) {
      const SPropValue& v = list->aEntries[0].rgPropVals[i];
      if (v.ulPropTag == PR_ENTRYID) id.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
    }
    // The ID was copied out above; the pointers into the list are dead after this call.
    FreePadrlist(list);
    return id;
  }

  std::uint64_t top_ = 0, contacts_ = 0, secret_ = 0;
  StoreRecord pub_;
  MapiPtr<IMAPISession> session_;
};

TEST_F(MapiPublicFoldersTest, HelpersOpenThePublicStoreAndAllPublicFolders) {
  MapiPtr<IMsgStore> store;
  ASSERT_EQ(HrOpenExchangePublicStore(session_.get(), store.put()), S_OK);
  MapiPtr<IMAPIFolder> root;
  ASSERT_EQ(HrOpenExchangePublicFolders(store.get(), root.put()), S_OK);
  EXPECT_EQ(TextProp(root.get(), PR_DISPLAY_NAME_W), u"All Public Folders");
  // Only direct children are listed, so Secret, which lies below Contacts, must not appear.
  EXPECT_EQ(ChildNames(root.get()), std::vector<std::u16string>{u"Contacts"});
  EXPECT_EQ(BinProp(root.get(), PR_ENTRYID), MakeObjectEntryId(EntryKind::kFolder, pub_.guid, top_));
}

TEST_F(MapiPublicFoldersTest, RightsOfAMemberElseDefaultAndErrorsForUnknownFolders) {
  MapiPtr<IMsgStore> store;
  ASSERT_EQ(HrOpenExchangePublicStore(session_.get(), store.put()), S_OK);
  MapiPtr<IExchangeManageStore> manage;
  ASSERT_EQ(store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(manage.put())), S_OK);
  std::vector<BYTE> alice = UserEntryId(kAliceDn), bob = UserEntryId(kBobDn);
  ASSERT_FALSE(alice.empty());
  // One row per lookup: whose rights, on which folder, and the expected result and mask. With
  // frightsVisible 0x400 and frightsReadAny 0x1, Alice gets 0x401 on Contacts through Default, but
  // 0 with S_OK on Secret. Bob's own entry there gives him 0x400.
  struct Case {
    const char* what;
    const std::vector<BYTE>* user;
    Bytes folder;
    HRESULT hr;
    ULONG rights;
  } cases[] = {
      {"root, Default", &alice, MakeObjectEntryId(EntryKind::kFolder, pub_.guid, top_), S_OK, frightsVisible},
      {"Default with read", &alice, MakeObjectEntryId(EntryKind::kFolder, pub_.guid, contacts_), S_OK,
       frightsVisible | frightsReadAny},
      {"member of its own", &bob, MakeObjectEntryId(EntryKind::kFolder, pub_.guid, secret_), S_OK, frightsVisible},
      {"no Default: nothing (Anonymous is not Default)", &alice,
       MakeObjectEntryId(EntryKind::kFolder, pub_.guid, secret_), S_OK, 0},
      {"short-term id", &bob, MakeObjectEntryId(EntryKind::kFolder, pub_.guid, secret_, true), S_OK, frightsVisible},
      {"unknown folder", &alice, MakeObjectEntryId(EntryKind::kFolder, pub_.guid, 999999), MAPI_E_NOT_FOUND, 0},
      {"another store's folder", &alice, MakeObjectEntryId(EntryKind::kFolder, StoreGuid{1, 2, 3}, contacts_),
       MAPI_E_NOT_FOUND, 0},
      {"not an entry id", &alice, Bytes{1, 2, 3}, MAPI_E_INVALID_ENTRYID, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A nonzero start value proves that GetRights writes the mask itself, including the 0 expected
    // in the error rows.
    ULONG rights = 0xFFFF;
    // LPENTRYID is not a pointer to const, so the call gets copies and the table stays unchanged.
    Bytes folder = c.folder;
    std::vector<BYTE> user = *c.user;
    EXPECT_EQ(manage->GetRights(static_cast<ULONG>(user.size()), reinterpret_cast<LPENTRYID>(user.data()),
                                static_cast<ULONG>(folder.size()), reinterpret_cast<LPENTRYID>(folder.data()), &rights),
              c.hr);
    EXPECT_EQ(rights, c.rights);
  }
}

}  // namespace
}  // namespace mapi_test
