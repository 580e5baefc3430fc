/*
 * Runs the ODBC wrapper against real SQLite and PostgreSQL drivers. Both tests create an
 * environment and hand it to one shared routine, with a connection string and a CREATE TABLE
 * statement in that database's own type names. The routine connects, inserts a row with
 * parameters, reads it back, updates it and provokes an error. The PostgreSQL test then also tries
 * a login that must be refused.
 */
#include "platform/odbc/odbc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/utf.h"
#include "test_support/postgres_cluster.h"

namespace {

using odbc::Connection;
using odbc::Environment;
using odbc::Timestamp;
using odbc::Value;

// Drivers differ in whether a text column is reported as wide; either form must carry
// the same text.
std::u16string TextOf(const Value& v) {
  // Wide text is returned as it is, narrow text is converted from UTF-8. Any other type, NULL
  // included, gives a marker string that makes the comparison fail visibly.
  if (auto* w = std::get_if<std::u16string>(&v)) return *w;
  if (auto* n = std::get_if<std::string>(&v)) {
    std::u16string out;
    vex::Utf8ToUtf16Replacing(*n, out);
    return out;
  }
  return u"<not text>";
}

// One round trip of every parameter type through a real database, then a failing
// statement whose SQLSTATE must come back.
void RoundTrip(Environment& env, const std::string& connection_string, const char* create) {
  // The ASSERTs below leave only this function, so the caller's cleanup still runs. The connection
  // closes when the function returns.
  std::unique_ptr<Connection> conn;
  auto r = env.Connect(connection_string, 10, conn);
  ASSERT_TRUE(r) << r.Summary();
  ASSERT_TRUE(conn->ExecuteDirect(create)) << create;

  // The values stand in column order a to i. 9876543210 does not fit in 32 bits, 2.5 is exact in
  // binary and can be compared with ==, U+1F600 needs a surrogate pair, the blob starts with a
  // zero byte, and the empty Value stands for NULL.
  const std::vector<Value> row = {std::int16_t{-7},
                                  std::int32_t{123456},
                                  std::int64_t{9876543210LL},
                                  2.5,
                                  Timestamp{2026, 12, 16, 3, 4, 5, 0},
                                  std::u16string(u"M\u00FCller \u20AC \U0001F600"),
                                  std::string("narrow"),
                                  std::vector<std::uint8_t>{0x00, 0xFF, 0x10},
                                  Value{}};
  r = conn->ExecuteDirect("INSERT INTO t (a, b, c, d, e, f, g, h, i) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", row);
  ASSERT_TRUE(r) << r.Summary();

  std::unique_ptr<odbc::Statement> stmt;
  ASSERT_TRUE(conn->NewStatement(stmt));
  // The filter binds a number and the non-ASCII text, so the text must also match as a parameter
  // inside the database.
  r = stmt->Execute("SELECT a, b, c, d, e, f, g, h, i FROM t WHERE b = ? AND f = ?",
                    {std::int32_t{123456}, std::u16string(u"M\u00FCller \u20AC \U0001F600")});
  ASSERT_TRUE(r) << r.Summary();
  std::vector<odbc::Column> columns;
  std::vector<std::vector<Value>> rows;
  ASSERT_TRUE(stmt->FetchAll(columns, rows));
  ASSERT_EQ(rows.size(), 1u);
  const auto& got = rows[0];
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(columns[0].name, "a");
  EXPECT_EQ(std::get<std::int16_t>(got[0]), -7);
  EXPECT_EQ(std::get<std::int32_t>(got[1]), 123456);
  EXPECT_EQ(std::get<std::int64_t>(got[2]), 9876543210LL);
  EXPECT_EQ(std::get<double>(got[3]), 2.5);
  EXPECT_EQ(std::get<Timestamp>(got[4]), (Timestamp{2026, 12, 16, 3, 4, 5, 0}));
  EXPECT_EQ(TextOf(got[5]), u"M\u00FCller \u20AC \U0001F600");
  EXPECT_EQ(TextOf(got[6]), u"narrow");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(got[7]), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(got[8]));

  std::int64_t changed = 0;
  // The same statement object is executed again after its rows were fetched. One row has a = -7,
  // so the count must be 1.
  ASSERT_TRUE(stmt->Execute("UPDATE t SET b = b + 1 WHERE a = ?", {std::int16_t{-7}}));
  ASSERT_TRUE(stmt->RowCount(changed));
  EXPECT_EQ(changed, 1);

  r = conn->ExecuteDirect("SELECT nothing FROM no_such_table");
  EXPECT_FALSE(r);
  ASSERT_FALSE(r.diagnostics.empty());
  EXPECT_EQ(r.diagnostics[0].sql_state.size(), 5u);
  EXPECT_FALSE(r.diagnostics[0].message.empty());
}

TEST(Odbc, SqliteRoundTrip) {
  auto env = Environment::Create(true);
  ASSERT_TRUE(env);
  auto drivers = env->Drivers();
  // The driver must be registered under exactly this name, which the connection string below uses
  // too.
  EXPECT_NE(std::find(drivers.begin(), drivers.end(), "SQLite3"), drivers.end());
  // The process ID in the name keeps test runs in parallel processes from sharing a database file.
  auto file = std::filesystem::temp_directory_path() / ("quillet-odbc-" + std::to_string(getpid()) + ".sqlite3");
  RoundTrip(*env, "Driver={SQLite3};Database=" + file.string() + ";",
            "CREATE TABLE t (a SMALLINT, b INTEGER, c BIGINT, d DOUBLE, e TIMESTAMP, f NVARCHAR(100), "
            "g VARCHAR(100), h VARBINARY(100), i INTEGER)");
  std::filesystem::remove(file);
}

TEST(Odbc, PostgresRoundTripAndRefusedLogin) {
  test_support::PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.error();
  auto env = Environment::Create(true);
  ASSERT_TRUE(env);
  RoundTrip(*env, cluster.OdbcConnectionString(),
            "CREATE TABLE t (a SMALLINT, b INTEGER, c BIGINT, d DOUBLE PRECISION, e TIMESTAMP, f VARCHAR(100), "
            "g VARCHAR(100), h BYTEA, i INTEGER)");

  std::unique_ptr<Connection> conn;
  std::string wrong = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(cluster.port()) +
                      ";Database=kelvmgmt;Uid=quillet;Pwd=wrong;";
  auto r = env->Connect(wrong, 10, conn);
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.diagnostics.empty());
  // A refused login must leave the output pointer null, not hand out a half-open connection.
  EXPECT_EQ(conn, nullptr);
}

}  // namespace
