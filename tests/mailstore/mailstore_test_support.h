// The configuration database of the mail store tests: the embedded SQLite database in a
// temporary folder, or the program's one PostgreSQL cluster with the packaged schema and
// emptied tables, opened through the record layer with the real log writer, a fake clock
// and the process's mail store environment pointing at them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "database/connection_pool.h"
#include "database/db_test_support.h"
#include "database/dbms_type.h"
#include "database/odbc_database.h"
#include "database/trait_manager.h"
#include "test_support/fake_clock.h"
#include "test_support/postgres_cluster.h"
#include "test_support/temp_registry.h"

namespace mailstore_test {

// Started on first use, with the schema applied as an operator does; kept for the program.
test_support::PostgresCluster& SharedCluster();

class DatabaseFixture {
 public:
  explicit DatabaseFixture(database::DbmsType kind);
  ~DatabaseFixture();

  database::ODBCDatabase& db() { return *db_; }
  test_support::FakeClock& clock() { return clock_; }
  dbtest::LogFile& log() { return log_; }
  database::DbmsType kind() const { return kind_; }
  const mailstore::MailStoreEnvironment& environment() const { return environment_; }

  // A mail store of the mail system over this database (no MAPI needed for the tables).
  std::unique_ptr<exchange::MailStoreExchange> NewStore();
  // Runs a statement of the program's own text; false on failure.
  bool Exec(const std::u16string& statement);
  // Makes every insert of an MsAddresses row named "poison" fail (a trigger), or stops it.
  bool PoisonRows(bool on);
  // The first column of the first row of a query as a 64-bit number (-1 when no row).
  std::int64_t Number(const std::u16string& query);

 private:
  database::DbmsType kind_;
  test_support::TempRegistry registry_;
  dbtest::LogFile log_;
  dbtest::TestClock pool_clock_;
  test_support::FakeClock clock_;
  std::unique_ptr<database::ConnectionPool> pool_;
  std::unique_ptr<database::ODBCDatabase> db_;
  std::unique_ptr<database::TraitManager> traits_;
  mailstore::MailStoreEnvironment environment_;
};

inline std::string KindName(const ::testing::TestParamInfo<database::DbmsType>& info) {
  return info.param == database::DbmsType::kSqlite ? "SQLite" : "PostgreSQL";
}

}  // namespace mailstore_test
