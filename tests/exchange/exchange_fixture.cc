/*
 * Puts a mail store between two back ends that a test can fill directly: folders and messages go
 * in through ms_, user rows through db_. The store reaches the mail system through the profile
 * written in SetUp and is made by the database fixture, so both must be ready before it. The
 * lookup helpers record an error as a non-fatal failure and still return a value, so a test runs
 * on with a default record or 0.
 */
#include "exchange/exchange_fixture.h"

#include "platform/mapi/profiles.h"

namespace exchange_test {

void ExchangeFixture::SetUp() {
  Build(true);
  db_ = std::make_unique<mailstore_test::DatabaseFixture>(database::DbmsType::kSqlite);
  // log() goes through db_, so this check has to follow the line that makes it.
  ASSERT_TRUE(log().started());
  ASSERT_EQ(WriteProfile("QuilletServer", {WideText(path_), mapi_test::kAliceDn}), S_OK);
  store_ = db_->NewStore();
}

void ExchangeFixture::TearDown() {
  // TearDown also runs after a SetUp that stopped at a failed assertion, when store_ is still
  // null. The store shuts down before the database that made it.
  if (store_) store_->Uninitialize();
  store_.reset();
  db_.reset();
}

void ExchangeFixture::AddUser(std::int32_t id, std::u16string_view mailbox_dn, std::u16string_view server_dn) {
  std::u16string statement = u"INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerDN) VALUES (";
  statement += WideText(std::to_string(id));
  statement += u", 'User', '" + std::u16string(mailbox_dn) + u"', '" + std::u16string(server_dn) + u"')";
  ASSERT_TRUE(db_->Exec(statement));
}

StoreRecord ExchangeFixture::Mailbox(std::u16string_view dn) {
  StoreRecord store;
  EXPECT_EQ(ms_->FindMailbox(dn, &store), S_OK);
  return store;
}

StoreRecord ExchangeFixture::PublicStore() {
  StoreRecord store;
  EXPECT_EQ(ms_->FindPublicStore(&store), S_OK);
  return store;
}

std::uint64_t ExchangeFixture::Role(const StoreRecord& store, FolderRole role) {
  std::vector<std::pair<FolderRole, std::uint64_t>> roles;
  EXPECT_EQ(ms_->GetRoles(store, &roles), S_OK);
  for (auto [r, counter] : roles) {
    if (r == role) return counter;
  }
  ADD_FAILURE() << "no folder of role " << static_cast<int>(role);
  return 0;
}

std::uint64_t ExchangeFixture::NewFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                                         std::u16string_view container_class) {
  FolderRecord folder;
  EXPECT_EQ(ms_->CreateFolder(store, parent, name, container_class, false, &folder), S_OK);
  return folder.counter;
}

void ExchangeFixture::AddItems(const StoreRecord& store, std::uint64_t folder, int count) {
  for (int i = 0; i < count; ++i) {
    MessageRecord message;
    message.folder = folder;
    message.props.push_back(Prop::Text(PR_MESSAGE_CLASS_W, u"IPM.Contact"));
    EXPECT_EQ(ms_->SaveMessage(store, &message), S_OK);
  }
}

}  // namespace exchange_test
