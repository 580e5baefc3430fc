/*
 * Checks the text and value conversions that lie between the program's queries and ODBC, with no
 * connection opened. Lists of Identifier, ValueColumn and OrderBy become statement text written
 * for SQL Server, with "?" for each bound value. PlanStatement takes such text and turns it into
 * the steps that one kind of server can run, so the literals fed to it repeat the form BuildInsert
 * is expected to give. The remaining tests cover the sorting of driver diagnostics into retry and
 * result classes, time conversion and the splitting of a schema script. The tests share no state
 * and can run in any order.
 */
#include "database/statement_text.h"

#include <gtest/gtest.h>

#include "database/db_time.h"
#include "database/sql_dialect.h"
#include "database/sql_error_class.h"
#include "database/sqlite_schema.h"

namespace database {
namespace {

// With the defaults this is a plain "AND column = ?" condition on a bound value. The tag matters
// to the text only when it is kNull: the condition then turns into IS NULL in a WHERE clause, and
// the column drops out of an INSERT.
Identifier Id(std::u16string column, Operator op = Operator::kEqual, bool conjunction_and = true,
              CaseFunction cf = CaseFunction::kNone, TypeTag tag = TypeTag::kInt32) {
  Identifier i;
  i.column = std::move(column);
  i.op = op;
  i.conjunction_and = conjunction_and;
  i.case_function = cf;
  i.tag = tag;
  return i;
}

// A marker takes its own place in the identifier list, between conditions. Column, operator and
// conjunction stay at their defaults, because the "AND" or "OR" before a bracket comes from the
// condition that follows it.
Identifier Group(GroupMarker marker) {
  Identifier i;
  i.group = marker;
  return i;
}

// Copies each UTF-16 unit into one char, so it is right only for ASCII text. That suffices here
// and lets results be compared with plain literals that print readably on failure.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(StatementText, TheFourStatementForms) {
  std::vector<Identifier> ids = {Id(u"MailStoreDomainId")};
  // False asks for DESC. True adds no keyword, since ascending is the SQL default.
  std::vector<OrderBy> order = {{u"SequenceNumber", false}};
  EXPECT_EQ(Narrow(BuildSelect(u"MsAddresses", u"SequenceNumber", ids, order)),
            "SELECT SequenceNumber FROM MsAddresses WHERE MailStoreDomainId = ? ORDER BY SequenceNumber DESC");

  std::vector<ValueColumn> values = {{u"DisplayName", TypeTag::kWide, {}}, {u"MailboxDN", TypeTag::kWide, {}}};
  // In an INSERT the identifiers are further columns, placed after the value columns. The one
  // tagged kNull loses both its name and its marker, so names and markers stay paired at three
  // each, and parameters have to be bound in that same order.
  std::vector<Identifier> server = {Id(u"ServerDN", Operator::kEqual, true, CaseFunction::kNone, TypeTag::kWide),
                                    Id(u"Skipped", Operator::kEqual, true, CaseFunction::kNone, TypeTag::kNull)};
  EXPECT_EQ(Narrow(BuildInsert(u"UserConfig", values, server)),
            "SET NOCOUNT ON; INSERT INTO UserConfig (DisplayName, MailboxDN, ServerDN) VALUES (?, ?, ?) ; SELECT "
            "SCOPE_IDENTITY(); SET NOCOUNT OFF");

  // The SET markers come before the WHERE marker, so the two new values are parameters one and two
  // and the Id is the third.
  std::vector<ValueColumn> update = {{u"NumberOfSelectedFolders", TypeTag::kInt32, {}},
                                     {u"RedirectFromSentItems", TypeTag::kInt32, {}}};
  std::vector<Identifier> by_id = {Id(u"Id")};
  EXPECT_EQ(Narrow(BuildUpdate(u"UserConfig", update, by_id)),
            "UPDATE UserConfig SET NumberOfSelectedFolders = ?, RedirectFromSentItems = ? WHERE Id = ?");

  std::vector<Identifier> run = {Id(u"MailStoreDomainId"), Id(u"SequenceNumber", Operator::kLess)};
  EXPECT_EQ(Narrow(BuildDelete(u"MsAddresses", run)),
            "DELETE FROM MsAddresses WHERE MailStoreDomainId = ? AND SequenceNumber < ?");
  // An empty identifier list leaves out WHERE altogether, so the statement removes all rows of the
  // table. A caller that builds its list from conditions must not let it end up empty by accident.
  EXPECT_EQ(Narrow(BuildDelete(u"MsAddresses", {})), "DELETE FROM MsAddresses");

  // The function name is copied with the caller's spelling, as "Distinct" below shows.
  EXPECT_EQ(Narrow(SelectItem(u"Id", u"COUNT")), "COUNT(Id)");
  EXPECT_EQ(Narrow(BuildSelect(u"ServerConfig", SelectItem(u"MailStoreType", u"Distinct"), {}, {})),
            "SELECT Distinct(MailStoreType) FROM ServerConfig");
  std::vector<OrderBy> two = {{u"TraitId", true}, {u"PrimaryObjectId", false}};
  EXPECT_EQ(Narrow(BuildSelect(u"MervoTraits", u"Value, TraitId", {}, two)),
            "SELECT Value, TraitId FROM MervoTraits ORDER BY TraitId, PrimaryObjectId DESC");
}

// A condition's conjunction is written before it, and the first condition's is dropped. In the
// second case B carries false, which gives "OR B" and not "B OR C"; no brackets are added, so AND
// binds tighter than OR unless the list holds group markers.
TEST(StatementText, BuildWhere) {
  struct Case {
    std::vector<Identifier> ids;
    const char* expected;
  };
  // A closed IN run leaves a space behind it, hence the trailing space in the first case and the
  // double space before AND in later ones. The bit tests compare with zero: with a mask of 6 and
  // Flags of 2, kBitSet holds because 2 & 6 is 2, although not all bits of the mask are set. A
  // kNull tag outranks the operator and uses no marker, so even a kIn entry becomes IS NULL.
  const Case cases[] = {
      // The documented example: a LIKE under UPPER, then an IN run.
      {{Id(u"DisplayName", Operator::kLike, true, CaseFunction::kUpper), Id(u"Id", Operator::kIn),
        Id(u"Id", Operator::kIn)},
       "UPPER(DisplayName) LIKE ? AND Id IN (?, ?) "},
      {{Id(u"A", Operator::kNotEqual), Id(u"B", Operator::kGreater, false), Id(u"C", Operator::kLess),
        Id(u"D", Operator::kGreaterOrEqual), Id(u"E", Operator::kLessOrEqual, false)},
       "A != ? OR B > ? AND C < ? AND D >= ? OR E <= ?"},
      {{Id(u"Flags", Operator::kBitSet), Id(u"Flags", Operator::kBitClear),
        Id(u"Name", Operator::kNotLike, true, CaseFunction::kLower)},
       "Flags & ? != 0 AND Flags & ? = 0 AND LOWER(Name) NOT LIKE ?"},
      // A run ends at another column, another operator, or IS NULL; each closes with ") ".
      {{Id(u"A", Operator::kIn), Id(u"A", Operator::kIn), Id(u"B", Operator::kIn), Id(u"B", Operator::kEqual)},
       "A IN (?, ?)  AND B IN (?)  AND B = ?"},
      {{Id(u"A", Operator::kIn), Id(u"A", Operator::kIn, true, CaseFunction::kNone, TypeTag::kNull)},
       "A IN (?)  AND A IS NULL"},
      // Groups: "(" waits for the next condition and follows its conjunction.
      {{Id(u"PlugInId"), Group(GroupMarker::kOpen),
        Id(u"PrimaryObjectId", Operator::kEqual, true, CaseFunction::kNone, TypeTag::kNull),
        Id(u"PrimaryObjectId", Operator::kEqual, false), Group(GroupMarker::kClose)},
       "PlugInId = ? AND (PrimaryObjectId IS NULL OR PrimaryObjectId = ?)"},
      {{Group(GroupMarker::kOpen), Id(u"TraitId", Operator::kEqual), Id(u"TraitId", Operator::kEqual, false),
        Group(GroupMarker::kClose), Id(u"X")},
       "(TraitId = ? OR TraitId = ?) AND X = ?"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(BuildWhere(c.ids)), c.expected);
}

TEST(SqlDialect, SqlServerRunsTheTextAsItIs) {
  const std::u16string insert =
      u"SET NOCOUNT ON; INSERT INTO UserConfig (DisplayName) VALUES (?) ; SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";
  SqlPlan plan = PlanStatement(DbmsType::kSqlServer, insert);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].text, insert);
  EXPECT_EQ(plan.steps[0].parameter_count, 1u);
  // This is an index into steps, so 0 names a real step; -1 is the value for no identity.
  EXPECT_EQ(plan.identity_step, 0);
  EXPECT_FALSE(plan.transaction);
}

TEST(SqlDialect, OtherKindsGetTheirOwnIdentityAndOneTransactionPerBatch) {
  const std::u16string insert =
      u"SET NOCOUNT ON; INSERT INTO UserConfig (DisplayName, MailboxDN) VALUES (?, ?) ; SELECT SCOPE_IDENTITY(); "
      u"SET NOCOUNT OFF";
  // The RETURNING clause makes the INSERT itself yield the new key, so one step both writes the
  // row and delivers the identity.
  SqlPlan pg = PlanStatement(DbmsType::kPostgreSql, insert);
  ASSERT_EQ(pg.steps.size(), 1u);
  EXPECT_EQ(Narrow(pg.steps[0].text), "INSERT INTO UserConfig (DisplayName, MailboxDN) VALUES (?, ?) RETURNING Id");
  EXPECT_EQ(pg.identity_step, 0);
  EXPECT_FALSE(pg.transaction);

  // Here the identity comes from a second step that takes no parameters. Two steps alone do not
  // call for a transaction, as only the first one writes.
  SqlPlan lite = PlanStatement(DbmsType::kSqlite, insert);
  ASSERT_EQ(lite.steps.size(), 2u);
  EXPECT_EQ(Narrow(lite.steps[0].text), "INSERT INTO UserConfig (DisplayName, MailboxDN) VALUES (?, ?)");
  EXPECT_EQ(lite.identity_step, 1);
  EXPECT_EQ(lite.steps[1].parameter_count, 0u);
  EXPECT_FALSE(lite.transaction);

  // The address batch: its single-row INSERTs for one table and column list go as one
  // multi-row INSERT (a quoted ";" or "?" stays inside its row); other statements of a
  // batch stay apart, their parameters spread over them, and run as one transaction.
  const std::u16string batch =
      u"SET NOCOUNT ON; INSERT INTO MsAddresses (A, B) VALUES (?,?); INSERT INTO MsAddresses (A, B) VALUES "
      u"('x;?',null); insert into MsAddresses (A,  B) values (?,?);  SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";
  for (DbmsType kind : {DbmsType::kPostgreSql, DbmsType::kSqlite}) {
    SqlPlan plan = PlanStatement(kind, batch);
    EXPECT_FALSE(plan.transaction);
    ASSERT_EQ(plan.steps.size(), kind == DbmsType::kSqlite ? 2u : 1u);
    EXPECT_EQ(plan.steps[0].first_parameter, 0u);
    // The rows use 2, 0 and 2 markers: the "?" in the quoted text is data and null is a literal.
    // Counting every question mark would give 5 and shift the binding.
    EXPECT_EQ(plan.steps[0].parameter_count, 4u);
    const std::string rows = "INSERT INTO MsAddresses (A, B) VALUES (?,?), ('x;?',null), (?,?)";
    // The returned column depends on the table: MailStoreAddressKey here, Id for UserConfig above.
    // The merged text keeps the first INSERT's spelling, though the third differs in case and
    // spacing.
    EXPECT_EQ(Narrow(plan.steps[0].text), kind == DbmsType::kSqlite ? rows : rows + " RETURNING MailStoreAddressKey");
  }
  EXPECT_EQ(PlanStatement(DbmsType::kSqlServer, batch).steps.size(), 1u);
  // A caller that does not read the identity (an update with its own text) gets no identity query.
  for (DbmsType kind : {DbmsType::kPostgreSql, DbmsType::kSqlite}) {
    // The third argument says whether the caller wants the identity. Without it both kinds come
    // down to the same single INSERT, with neither RETURNING nor a second step.
    SqlPlan plan = PlanStatement(kind, batch, false);
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.identity_step, -1);
    EXPECT_EQ(Narrow(plan.steps[0].text), "INSERT INTO MsAddresses (A, B) VALUES (?,?), ('x;?',null), (?,?)");
  }
  // The statements take 2, 1, 2 and 1 parameters, so they start at 0, 2, 3 and 5. The second and
  // fourth INSERT match in table and columns but stay separate, because merging them would move
  // one across the UPDATE.
  const std::u16string mixed =
      u"INSERT INTO MsAddresses (A, B) VALUES (?,?); INSERT INTO MsAddresses (A) VALUES (?); "
      u"UPDATE MsDomains SET A = ? WHERE B = ?; INSERT INTO MsAddresses (A) VALUES (?)";
  SqlPlan apart = PlanStatement(DbmsType::kPostgreSql, mixed);
  EXPECT_TRUE(apart.transaction);
  ASSERT_EQ(apart.steps.size(), 4u);
  EXPECT_EQ(apart.steps[2].first_parameter, 3u);
  EXPECT_EQ(apart.steps[3].first_parameter, 5u);
  // No identity column is known for this table, so the query for it is dropped rather than run as
  // a step of its own.
  SqlPlan none = PlanStatement(DbmsType::kPostgreSql, u"INSERT INTO Elsewhere (A) VALUES (?); SELECT SCOPE_IDENTITY()");
  EXPECT_EQ(none.identity_step, -1);
  EXPECT_EQ(none.steps.size(), 1u);

  // PostgreSQL keeps NULL below every value in the order, as the others do.
  EXPECT_EQ(Narrow(PlanStatement(DbmsType::kPostgreSql,
                                 u"SELECT Value FROM MervoTraits WHERE TraitId = ? ORDER BY TraitId, PrimaryObjectId DESC")
                       .steps[0]
                       .text),
            "SELECT Value FROM MervoTraits WHERE TraitId = ? ORDER BY TraitId NULLS FIRST, PrimaryObjectId DESC NULLS "
            "LAST");

  // SELECT, UPDATE and DELETE text is the same on every kind.
  const std::u16string update = u"UPDATE UserConfig SET NumberOfSelectedFolders = ? WHERE Id = ?";
  for (DbmsType kind : {DbmsType::kPostgreSql, DbmsType::kSqlite, DbmsType::kSqlServer}) {
    SqlPlan plan = PlanStatement(kind, update);
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].text, update);
    EXPECT_EQ(plan.steps[0].parameter_count, 2u);
  }
}

// Only the two deadlock rows give different answers for the two flags. A deadlock ends the
// victim's whole transaction, so repeating the last statement alone would not bring back the work
// done before it.
TEST(SqlErrorClass, DriverStatesMapToRetryClassesAndResults) {
  struct Case {
    odbc::Diagnostic diagnostic;
    bool retry_own, retry_callers;
    std::uint32_t hresult;
  };
  // The SQLSTATE alone does not decide. HY000 covers locks, missing tables, syntax errors and
  // duplicates, told apart by native code, and for code 1 by the message. Likewise 23000 is a
  // duplicate with 2627 but a general failure with 547.
  const Case cases[] = {
      {{"HYT00", 0, "Query timeout expired"}, true, true, 0x80040E31u},
      {{"57033", -911, "deadlock or timeout"}, true, true, 0x80040E31u},
      {{"57014", 1, "canceling statement due to statement timeout"}, true, true, 0x80040E31u},
      {{"HY000", 5, "[SQLite]database is locked (5)"}, true, true, 0x80040E31u},
      {{"HY000", 6, "[SQLite]database table is locked (6)"}, true, true, 0x80040E31u},
      {{"40001", 1205, "chosen as the deadlock victim"}, true, false, 0x80040E14u},
      {{"40P01", 1, "deadlock detected"}, true, false, 0x80040E14u},
      {{"42501", 1, "permission denied for table userconfig"}, false, false, 0x80040E09u},
      {{"42000", 229, "The SELECT permission was denied"}, false, false, 0x80040E09u},
      {{"42P01", 1, "relation \"nosuchtable\" does not exist"}, false, false, 0x80040E37u},
      {{"42S02", 208, "Invalid object name"}, false, false, 0x80040E37u},
      {{"HY000", 1, "[SQLite]no such table: NoSuchTable (1)"}, false, false, 0x80040E37u},
      {{"HY000", 1, "[SQLite]near \"x\": syntax error (1)"}, false, false, 0x80040E14u},
      {{"23505", 1, "duplicate key value violates unique constraint"}, false, false, 0x80040E2Fu},
      {{"23000", 2627, "Violation of PRIMARY KEY constraint"}, false, false, 0x80040E2Fu},
      {{"23000", 547, "conflicted with the FOREIGN KEY constraint"}, false, false, 0x80040E14u},
      {{"HY000", 19, "[SQLite]UNIQUE constraint failed: MsDomains.DomainName (19)"}, false, false, 0x80040E2Fu},
      {{"42601", 1, "syntax error"}, false, false, 0x80040E14u},
  };
  for (const Case& c : cases) {
    // A driver may report several records for one call. The leading 01000 warning makes sure the
    // search goes past the first record to the one that tells the cause.
    std::vector<odbc::Diagnostic> list = {{"01000", 0, "a warning first"}, c.diagnostic};
    EXPECT_EQ(IsRetryable(list, true), c.retry_own) << c.diagnostic.message;
    EXPECT_EQ(IsRetryable(list, false), c.retry_callers) << c.diagnostic.message;
    EXPECT_EQ(HResultOf(ClassifyDiagnostics(list)), c.hresult) << c.diagnostic.message;
  }
}

TEST(DbTime, SecondsAndDatesRoundTrip) {
  EXPECT_EQ(TimestampFromUnixSeconds(0), (odbc::Timestamp{1970, 1, 1, 0, 0, 0, 0}));
  // Times before 1970 must round down to the earlier day. Dividing with truncation would leave day
  // 0 and a negative time of day.
  EXPECT_EQ(TimestampFromUnixSeconds(-1), (odbc::Timestamp{1969, 12, 31, 23, 59, 59, 0}));
  EXPECT_EQ(TimestampFromUnixSeconds(1797390245), (odbc::Timestamp{2026, 12, 16, 3, 4, 5, 0}));
  // The values cover a negative time just before a day boundary, 29 February 2000, and the start
  // of 2100, which no longer fits a signed 32-bit integer.
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{-86401}, std::int64_t{951782400}, std::int64_t{4102444800}}) {
    EXPECT_EQ(UnixSecondsFromTimestamp(TimestampFromUnixSeconds(s)), s);
  }
  // These dates count days from 30 December 1899, which puts 1 January 1970 at 25569. The fraction
  // is the time of day, so 2.25 is two days on at 06:00.
  EXPECT_EQ(TimestampFromDate(25569.0), (odbc::Timestamp{1970, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(TimestampFromDate(2.25), (odbc::Timestamp{1900, 1, 1, 6, 0, 0, 0}));
  // In a negative date the fraction still counts forward from midnight: -1.25 is day -1 at 06:00,
  // not 18:00 on the day before. Plain arithmetic on the way back would give -0.75, which is why
  // the reverse is checked as well.
  EXPECT_EQ(TimestampFromDate(-1.25), (odbc::Timestamp{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(DateFromTimestamp(odbc::Timestamp{1900, 1, 1, 6, 0, 0, 0}), 2.25);
  EXPECT_DOUBLE_EQ(DateFromTimestamp(odbc::Timestamp{1899, 12, 29, 6, 0, 0, 0}), -1.25);
  EXPECT_EQ(Narrow(TimestampText(odbc::Timestamp{2026, 12, 16, 3, 4, 5, 0})), "2026-12-16 03:04:05");
}

// A semicolon splits only at the end of a line, and inside a trigger only after END. The one
// within the comment line therefore splits nothing, and that line is dropped.
TEST(SqliteSchema, ScriptSplitsAtLineEndsAndKeepsTriggerBodies) {
  const auto statements = SplitSchemaScript(
      "-- comment; not a statement\n"
      "PRAGMA journal_mode = WAL;\n"
      "CREATE TABLE A (\n  X INTEGER\n);\n"
      "CREATE TRIGGER T AFTER UPDATE ON A\nBEGIN\n  UPDATE A SET X = 1;\n  UPDATE A SET X = 2;\nEND;\n"
      "INSERT INTO A (X) VALUES (1);\n");
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0], "PRAGMA journal_mode = WAL");
  EXPECT_EQ(statements[1], "CREATE TABLE A (\nX INTEGER\n)");
  // The trigger keeps its closing semicolon while other statements lose theirs. Its inner
  // semicolons must stay too, since they separate the statements of the body. Indentation is
  // stripped from each line, but the line breaks remain.
  EXPECT_EQ(statements[2], "CREATE TRIGGER T AFTER UPDATE ON A\nBEGIN\nUPDATE A SET X = 1;\nUPDATE A SET X = 2;\nEND;");
  EXPECT_EQ(statements[3], "INSERT INTO A (X) VALUES (1)");
}

}  // namespace
}  // namespace database
