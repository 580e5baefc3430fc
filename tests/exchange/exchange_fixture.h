// The mail store of the mail system over a real embedded mail system (server MAIL01,
// mailboxes alice and bob, the public folder store) and a real SQLite configuration
// database, with the service's profile pointing at alice's mailbox. Folders and rows are
// made through the mail system's and the database's own interfaces.
#pragma once

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "platform/mapi/mapi_fixture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailstore/mailstore_test_support.h"

namespace exchange_test {

using namespace mapi;

class ExchangeFixture : public mapi_test::MailFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A UserConfig row with this id for a mailbox (and its server).
  void AddUser(std::int32_t id, std::u16string_view mailbox_dn,
               std::u16string_view server_dn = mapi_test::kServerDn);
  StoreRecord Mailbox(std::u16string_view dn);
  StoreRecord PublicStore();
  std::uint64_t Role(const StoreRecord& store, FolderRole role);
  std::uint64_t NewFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                          std::u16string_view container_class);
  // Saves `count` messages into a folder.
  void AddItems(const StoreRecord& store, std::uint64_t folder, int count);
  std::vector<BYTE> FolderKey(const StoreRecord& store, std::uint64_t folder) {
    return MakeObjectEntryId(EntryKind::kFolder, store.guid, folder);
  }
  dbtest::LogFile& log() { return db_->log(); }

  std::unique_ptr<mailstore_test::DatabaseFixture> db_;
  std::unique_ptr<exchange::MailStoreExchange> store_;
};

}  // namespace exchange_test
