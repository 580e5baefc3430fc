/*
 * Builds and tears down the database under the mail store tests and gives them raw access to it.
 * The constructor works upwards from the pool to the record layer, the connection and the traits,
 * and last publishes pointers to them as the process's environment; the destructor withdraws that
 * environment first. Exec and Number go through the record layer, while PoisonRows sends its
 * trigger statements straight over a pooled connection. Failures are reported as test
 * expectations, so a broken setup shows in the test that hit it.
 */
#include "mailstore/mailstore_test_support.h"

#include "database/odbc_record.h"

#include <string>
#include <vector>

namespace mailstore_test {

// Both statics are initialized once, so a failed start is not tried again. The expectation runs on
// every call, so each test that asks for the cluster fails with its error.
test_support::PostgresCluster& SharedCluster() {
  static test_support::PostgresCluster cluster;
  static const bool ready = cluster.Start() && cluster.ApplyPackagedSchema();
  EXPECT_TRUE(ready) << cluster.error();
  return cluster;
}

DatabaseFixture::DatabaseFixture(database::DbmsType kind) : kind_(kind) {
  test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(""));
  EXPECT_TRUE(log_.started());
  database::PoolSettings settings;
  settings.pool_size = 6;
  settings.initialize_attempt_count = 1;
  pool_ = std::make_unique<database::ConnectionPool>(settings, pool_clock_);
  db_ = std::make_unique<database::ODBCDatabase>(*pool_, database::RecordSettings{});
  const std::string connection = kind == database::DbmsType::kSqlite
                                     ? "Provider=SQLite;Database=" + registry_.folder() + "/KelvMgmt.sqlite3;"
                                     : SharedCluster().AdoConnectionString();
  EXPECT_TRUE(db_->ConnectWith(connection));
  // The SQLite file sits in this fixture's own folder, but the cluster is shared, so rows and
  // identity counters left by earlier tests must go. Exec needs db_ connected by now.
  if (kind == database::DbmsType::kPostgreSql) {
    EXPECT_TRUE(Exec(u"TRUNCATE MsAddresses, MsDomains, UserConfig, MervoTraits, ServerInstance, ServerConfig "
                     u"RESTART IDENTITY CASCADE"));
  }
  traits_ = std::make_unique<database::TraitManager>(*db_);
  environment_.database = db_.get();
  environment_.clock = &clock_;
  environment_.traits = traits_.get();
  environment_.service_name = "MailStore01";
  environment_.machine_name = "HOST01";
  mailstore::SetMailStoreEnvironment(environment_);
}

// The environment holds plain pointers to db_, clock_ and traits_, which die with this object, so
// it is replaced by an empty one before anything is released.
DatabaseFixture::~DatabaseFixture() {
  mailstore::SetMailStoreEnvironment(mailstore::MailStoreEnvironment{});
  db_->ReleasePool(true);
}

std::unique_ptr<exchange::MailStoreExchange> DatabaseFixture::NewStore() {
  return std::make_unique<exchange::MailStoreExchange>(environment_);
}

// Status 100 is ODBC's SQL_NO_DATA: a DELETE that matches no row counts as success.
bool DatabaseFixture::Exec(const std::u16string& statement) {
  database::ODBCRecord record(*db_);
  record.set_log_not_found(false);
  return record.DoSetValue(false, nullptr, statement) || record.status() == 100;
}

// The trigger is dropped first in both cases, so repeated calls with the same value work. On
// PostgreSQL the function must exist before the trigger that names it; switching off leaves the
// function behind, and CREATE OR REPLACE copes with that next time.
bool DatabaseFixture::PoisonRows(bool on) {
  std::vector<std::string> statements;
  if (kind_ == database::DbmsType::kSqlite) {
    statements = {"DROP TRIGGER IF EXISTS PoisonRow"};
    if (on) {
      statements.push_back(
          "CREATE TRIGGER PoisonRow BEFORE INSERT ON MsAddresses WHEN NEW.DisplayName = 'poison' "
          "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END");
    }
  } else {
    statements = {"DROP TRIGGER IF EXISTS PoisonRow ON MsAddresses"};
    if (on) {
      statements.push_back(
          "CREATE OR REPLACE FUNCTION PoisonRow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.DisplayName = 'poison' THEN RAISE EXCEPTION 'poisoned row'; END IF; RETURN NEW; END; $$");
      statements.push_back(
          "CREATE TRIGGER PoisonRow BEFORE INSERT ON MsAddresses FOR EACH ROW EXECUTE FUNCTION PoisonRow()");
    }
  }
  auto item = db_->pool().GetConnection();
  if (item == nullptr) return false;
  bool ok = true;
  // A failed statement does not end the loop, so the connection is handed back below in either
  // case.
  for (const std::string& statement : statements) {
    const auto result = item->connection()->ExecuteDirect(statement);
    EXPECT_TRUE(result) << statement << ": " << result.Summary();
    ok = ok && static_cast<bool>(result);
  }
  db_->pool().ReleaseConnection(std::move(item));
  return ok;
}

// A failed query also returns -1, but marks the test as failed; a stored -1 looks the same as no
// row.
std::int64_t DatabaseFixture::Number(const std::u16string& query) {
  database::ODBCRecord record(*db_);
  std::int64_t value = -1;
  record.AddColumn(u"value", &value, database::TypeTag::kInt64);
  bool found = false;
  EXPECT_TRUE(record.RunQuery(found, query)) << std::string(query.begin(), query.end());
  return found ? value : -1;
}

}  // namespace mailstore_test
