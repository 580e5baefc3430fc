/*
 * Creates the SQLite schema or moves it up to the version this program expects. EnsureSqliteSchema
 * first asks ReadVersion what the file holds, then either runs the whole compiled-in script, runs
 * one migration per missing version, or leaves the database alone. RunScript carries out each
 * script through SplitSchemaScript, which cuts it into single statements. Each script has its own
 * transaction, so a failed migration keeps the steps committed before it.
 */
#include "database/sqlite_schema.h"

#include "common/ascii.h"
#include "database/schema_names.h"

namespace database {
namespace {

// The included file supplies the initialiser itself, so it must consist of string literals and
// nothing else.
constexpr std::string_view kSchemaScript =
#include "database/sqlite_schema_text.inc"
    ;

// Scripts that move a database from version N to N + 1, in order (index 0: 1 → 2).
constexpr std::string_view kMigrations[] = {""};
// EnsureSqliteSchema checks this bound before it indexes kMigrations, so it has to grow with every
// script added; otherwise the update stops with "no migration".
constexpr int kMigrationCount = 0;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// -1: no version table; otherwise the version (0 when the table is empty).
bool ReadVersion(odbc::Connection& connection, int& version, int& table_count, std::string& message) {
  std::unique_ptr<odbc::Statement> statement;
  odbc::OdbcResult r = connection.NewStatement(statement);
  // Names with the sqlite_ prefix are SQLite's own tables and do not count, so a fresh file gives
  // 0.
  if (r) r = statement->Execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {});
  std::vector<odbc::Column> columns;
  std::vector<std::vector<odbc::Value>> rows;
  if (r) r = statement->FetchAll(columns, rows);
  if (!r || rows.empty() || rows[0].empty()) {
    message = "cannot list the tables: " + r.Summary();
    return false;
  }
  const auto* count = std::get_if<std::int32_t>(&rows[0][0]);
  table_count = count != nullptr ? *count : 0;
  version = -1;
  r = statement->Execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'SchemaVersion'", {});
  if (r) r = statement->FetchAll(columns, rows);
  if (!r || rows.empty()) {
    message = "cannot look for the version table: " + r.Summary();
    return false;
  }
  const auto* has = std::get_if<std::int32_t>(&rows[0][0]);
  if (has == nullptr || *has == 0) return true;
  r = statement->Execute("SELECT MAX(Version) FROM SchemaVersion", {});
  if (r) r = statement->FetchAll(columns, rows);
  if (!r) {
    message = "cannot read the schema version: " + r.Summary();
    return false;
  }
  // MAX over an empty table still returns one row, but its value is NULL and not an integer, so
  // the version stays 0.
  version = 0;
  if (!rows.empty() && !rows[0].empty()) {
    if (const auto* v = std::get_if<std::int32_t>(&rows[0][0])) version = *v;
  }
  return true;
}

// Journal settings first (they cannot change inside a transaction), then the rest as
// one transaction.
bool RunScript(odbc::Connection& connection, std::string_view script, std::string& message) {
  std::vector<std::string> statements = SplitSchemaScript(script);
  for (const std::string& s : statements) {
    if (!vex::StartsWithIgnoreAsciiCase(s, "PRAGMA")) continue;
    odbc::OdbcResult r = connection.ExecuteDirect(s);
    if (!r) {
      message = "\"" + s + "\" failed: " + r.Summary();
      return false;
    }
  }
  odbc::OdbcResult r = connection.SetAutoCommit(false);
  for (const std::string& s : statements) {
    if (!r) break;
    if (vex::StartsWithIgnoreAsciiCase(s, "PRAGMA")) continue;
    r = connection.ExecuteDirect(s);
    if (!r) message = "\"" + s.substr(0, 80) + "\" failed: " + r.Summary();
  }
  if (r) {
    r = connection.Commit();
    if (!r) message = "commit failed: " + r.Summary();
  } else {
    connection.Rollback();
  }
  // Restored on both paths, because the connection is the caller's and a failed creation reads the
  // version on it again.
  connection.SetAutoCommit(true);
  return static_cast<bool>(r);
}

}  // namespace

std::vector<std::string> SplitSchemaScript(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  bool in_trigger = false;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    std::string_view line = Trim(script.substr(0, end));
    script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    if (line.empty() || line.substr(0, 2) == "--") continue;
    if (current.empty() && vex::StartsWithIgnoreAsciiCase(line, "CREATE TRIGGER")) in_trigger = true;
    if (!current.empty()) current += '\n';
    current += line;
    // The statements inside a trigger body end with ";" too, so within one only the line "END;"
    // closes it. A line such as "x INT; -- note" ends nothing, since its last character is not the
    // semicolon.
    const bool ends = line.back() == ';' && (!in_trigger || vex::StartsWithIgnoreAsciiCase(line, "END;"));
    if (ends) {
      // "CREATE TABLE t (" and "a INT);" come out as one statement of two lines without the
      // semicolon; a trigger keeps the one after END.
      if (!in_trigger) current.pop_back();
      out.push_back(std::move(current));
      current.clear();
      in_trigger = false;
    }
  }
  if (!Trim(current).empty()) out.push_back(std::move(current));
  return out;
}

SchemaOutcome EnsureSqliteSchema(odbc::Connection& connection, std::string& message) {
  int version = -1, tables = 0;
  if (!ReadVersion(connection, version, tables, message)) return SchemaOutcome::kFailed;
  if (version < 0) {
    // Tables without a version may belong to something else, so nothing is created among them.
    if (tables > 0) {
      message = "the database holds tables but no schema version; it is left as it is";
      return SchemaOutcome::kFailed;
    }
    if (!RunScript(connection, kSchemaScript, message)) {
      // Another process may have created it meanwhile.
      std::string ignored;
      // A lost race shows only as a failed script, so the version is read again; message keeps the
      // script's error unless the version now matches exactly.
      if (ReadVersion(connection, version, tables, ignored) && version == schema::kSchemaVersion) {
        message = "schema version " + std::to_string(version) + " was created by another process";
        return SchemaOutcome::kCurrent;
      }
      return SchemaOutcome::kFailed;
    }
    message = "created schema version " + std::to_string(schema::kSchemaVersion);
    return SchemaOutcome::kCreated;
  }
  if (version > schema::kSchemaVersion) {
    message = "schema version " + std::to_string(version) + " is newer than this program's " +
              std::to_string(schema::kSchemaVersion);
    return SchemaOutcome::kNewer;
  }
  if (version == schema::kSchemaVersion) {
    message = "schema version " + std::to_string(version);
    return SchemaOutcome::kCurrent;
  }
  // An empty version table reads as 0 and is treated as version 1, the lowest a migration starts
  // from; below that the index would be negative.
  const int from = version < 1 ? 1 : version;
  for (int v = from; v < schema::kSchemaVersion; ++v) {
    const int index = v - 1;
    if (index >= kMigrationCount) {
      message = "no migration from schema version " + std::to_string(v);
      return SchemaOutcome::kFailed;
    }
    if (!RunScript(connection, kMigrations[index], message)) return SchemaOutcome::kFailed;
  }
  message = "migrated schema version " + std::to_string(version) + " to " + std::to_string(schema::kSchemaVersion);
  return SchemaOutcome::kMigrated;
}

}  // namespace database
