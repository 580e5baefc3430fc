// A mail system in a temporary folder with one server, a mailbox ("alice") and, when
// asked, a public folder store; sessions and stores opened the way the mail store does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/session.h"
#include "test_support/temp_folder.h"

namespace mapi_test {

using namespace mapi;

inline constexpr char16_t kServerDn[] = u"/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
inline constexpr char16_t kAliceDn[] = u"/o=Demo/ou=Site/cn=Recipients/cn=alice";
inline constexpr char16_t kBobDn[] = u"/o=Demo/ou=Site/cn=Recipients/cn=bob";

using TempDir = test_support::TempFolder;

std::string Narrow(std::u16string_view s);
std::vector<BYTE> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<BYTE>& bytes);

class MailFixture : public ::testing::Test {
 protected:
  void SetUp() override { Build(true); }
  void Build(bool with_public);

  MapiPtr<IMAPISession> Logon(std::u16string_view mailbox = kAliceDn, bool ignore_no_pf = false);
  // Opens a mailbox as administrator: CreateStoreEntryID through the default store, then
  // OpenMsgStore with MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL.
  MapiPtr<IMsgStore> OpenMailbox(IMAPISession* session, std::u16string_view mailbox = kAliceDn,
                                 std::u16string_view server = kServerDn);
  MapiPtr<IMsgStore> OpenDefaultStore(IMAPISession* session, HRESULT* hr = nullptr);
  static MapiPtr<IMAPIFolder> OpenFolder(IMsgStore* store, std::span<const BYTE> entry_id);
  static MapiPtr<IMAPIFolder> OpenRoot(IMsgStore* store);
  static MapiPtr<IMAPIFolder> OpenByStoreProp(IMsgStore* store, ULONG tag);
  static std::vector<BYTE> BinProp(IMAPIProp* object, ULONG tag);
  static std::u16string TextProp(IMAPIProp* object, ULONG tag);
  static MapiPtr<IMAPIFolder> CreateFolder(IMAPIFolder* parent, std::u16string_view name, ULONG flags = 0);
  static std::vector<BYTE> SaveMessage(IMAPIFolder* folder, std::u16string_view message_class,
                                       std::u16string_view subject, ULONG flags = 0);
  static std::vector<std::u16string> ChildNames(IMAPIFolder* folder);
  static ULONG ContentCount(IMAPIFolder* folder, ULONG flags = 0);

  TempDir dir_;
  std::string path_;
  std::shared_ptr<MailSystem> ms_;
};

}  // namespace mapi_test
