#include "database/sql_dialect.h"

#include "common/ascii.h"
#include "database/schema_names.h"

namespace database {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Upper-case ASCII with runs of white space made one blank.
std::u16string Normalised(std::u16string_view text) {
  std::u16string out;
  bool space = false;
  for (char16_t c : text) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += u' ';
    space = false;
    out += vex::AsciiUpper(c);
  }
  return out;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Calls `visit` for each character outside quoted text and brackets.
template <class Visit>
void ForEachUnquoted(std::u16string_view text, Visit visit) {
  char16_t quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote reopens at once
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u'[') {
      quote = u']';
    } else {
      visit(i, c);
    }
  }
}

// The table of "INSERT INTO table ...", or empty.
std::u16string InsertTable(std::u16string_view statement) {
  if (!StartsWith(Normalised(statement), u"INSERT INTO ")) return {};
  std::size_t at = 0;
  for (int word = 0; word < 2; ++word) {
    while (at < statement.size() && IsSpace(statement[at])) ++at;
    while (at < statement.size() && !IsSpace(statement[at])) ++at;
  }
  while (at < statement.size() && IsSpace(statement[at])) ++at;
  std::u16string table;
  for (; at < statement.size() && !IsSpace(statement[at]) && statement[at] != u'('; ++at) table += statement[at];
  return table;
}

// PostgreSQL sorts NULL above every value; the other kinds below. The order of a SELECT
// keeps the SQL Server meaning: NULL last when descending, first when ascending.
std::u16string WithNullOrder(const std::u16string& statement) {
  std::size_t order_at = std::u16string::npos;
  ForEachUnquoted(statement, [&](std::size_t i, char16_t) {
    if (statement.compare(i, 10, u" ORDER BY ") == 0) order_at = i + 10;
  });
  if (order_at == std::u16string::npos || Normalised(statement).find(u" NULLS ") != std::u16string::npos) {
    return statement;
  }
  std::u16string out = statement.substr(0, order_at);
  std::u16string_view items = std::u16string_view(statement).substr(order_at);
  bool first = true;
  while (!items.empty()) {
    const std::size_t comma = items.find(u',');
    std::u16string_view item = items.substr(0, comma);
    items = comma == std::u16string_view::npos ? std::u16string_view() : items.substr(comma + 1);
    while (!item.empty() && IsSpace(item.back())) item.remove_suffix(1);
    while (!item.empty() && IsSpace(item.front())) item.remove_prefix(1);
    if (!first) out += u", ";
    first = false;
    out += item;
    out += Normalised(item).ends_with(u" DESC") ? u" NULLS LAST" : u" NULLS FIRST";
  }
  return out;
}

// A single-row INSERT split after its VALUES keyword: "INSERT INTO T (cols) VALUES" and
// the one parenthesised row that ends the statement.
struct SingleRowInsert {
  std::u16string head;  // normalised, for comparison
  std::u16string_view row;
};

// True when `text` at `at` is the word VALUES (any case).
bool IsValuesKeyword(std::u16string_view text, std::size_t at) {
  static constexpr std::u16string_view kValues = u"VALUES";
  if (at + kValues.size() > text.size()) return false;
  for (std::size_t k = 0; k < kValues.size(); ++k) {
    if (vex::AsciiUpper(text[at + k]) != kValues[k]) return false;
  }
  const std::size_t end = at + kValues.size();
  return end == text.size() || IsSpace(text[end]) || text[end] == u'(';
}

// `normal` is the statement as Normalised gives it.
bool ParseSingleRowInsert(std::u16string_view statement, std::u16string_view normal, SingleRowInsert& out) {
  if (!StartsWith(normal, u"INSERT INTO ")) return false;
  std::size_t values_at = std::u16string_view::npos;
  std::size_t row_open = std::u16string_view::npos, row_close = std::u16string_view::npos;
  int depth = 0;
  bool after_row = false;
  ForEachUnquoted(statement, [&](std::size_t i, char16_t c) {
    if (c == u'(') {
      if (depth == 0 && values_at != std::u16string_view::npos) {
        if (row_open != std::u16string_view::npos) after_row = true;
        row_open = i;
      }
      ++depth;
    } else if (c == u')') {
      --depth;
      if (depth == 0 && row_open != std::u16string_view::npos) row_close = i;
    } else if (depth == 0 && values_at == std::u16string_view::npos && i > 0 &&
               (IsSpace(statement[i - 1]) || statement[i - 1] == u')') && IsValuesKeyword(statement, i)) {
      values_at = i;
    } else if (depth == 0 && row_close != std::u16string_view::npos && !IsSpace(c)) {
      after_row = true;  // something follows the row (a second row, RETURNING, ...)
    }
  });
  if (values_at == std::u16string_view::npos || row_open == std::u16string_view::npos ||
      row_close == std::u16string_view::npos || after_row || depth != 0) {
    return false;
  }
  out.head = Normalised(statement.substr(0, values_at + 6));
  out.row = statement.substr(row_open, row_close - row_open + 1);
  return true;
}

// Rows of consecutive single-row INSERTs are sent as one multi-row INSERT, up to this many
// parameters (the smallest limit of the kinds that merge).
constexpr std::size_t kMaxMergedParameters = 999;

}  // namespace

std::vector<std::u16string> SplitStatements(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    std::u16string_view piece = text.substr(start, end - start);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
  };
  ForEachUnquoted(text, [&](std::size_t i, char16_t c) {
    if (c == u';') {
      take(i);
      start = i + 1;
    }
  });
  take(text.size());
  return out;
}

std::size_t CountPlaceholders(std::u16string_view text) {
  std::size_t count = 0;
  ForEachUnquoted(text, [&](std::size_t, char16_t c) { count += c == u'?'; });
  return count;
}

std::u16string SqlPlan::Display() const {
  std::u16string out;
  for (const SqlStep& step : steps) {
    if (!out.empty()) out += u"; ";
    out += step.text;
  }
  return out;
}

SqlPlan PlanStatement(DbmsType kind, std::u16string_view text, bool identity) {
  SqlPlan plan;
  if (kind == DbmsType::kSqlServer || kind == DbmsType::kOther) {
    SqlStep step;
    step.text = std::u16string(text);
    step.parameter_count = CountPlaceholders(text);
    step.changes_rows = true;
    plan.steps.push_back(std::move(step));
    if (identity && Normalised(text).find(u"SCOPE_IDENTITY()") != std::u16string::npos) plan.identity_step = 0;
    return plan;
  }
  std::size_t parameter = 0;
  int data_steps = 0;
  std::u16string merge_head;  // of the last step when further rows may join it, else empty
  for (std::u16string& piece : SplitStatements(text)) {
    const std::u16string normal = Normalised(piece);
    if (StartsWith(normal, u"SET NOCOUNT ")) continue;
    if (normal == u"SELECT SCOPE_IDENTITY()" || normal == u"SELECT SCOPE_IDENTITY ()") {
      merge_head.clear();
      if (!identity) continue;
      // The identity of the last INSERT before it, when its table has an identity column.
      int insert = -1;
      for (int i = static_cast<int>(plan.steps.size()) - 1; i >= 0 && insert < 0; --i) {
        if (!InsertTable(plan.steps[static_cast<std::size_t>(i)].text).empty()) insert = i;
      }
      if (insert < 0) continue;
      SqlStep& insert_step = plan.steps[static_cast<std::size_t>(insert)];
      const std::u16string_view column = schema::IdentityColumnOf(InsertTable(insert_step.text));
      if (column.empty()) continue;
      if (kind == DbmsType::kPostgreSql) {
        insert_step.text += u" RETURNING ";
        insert_step.text += column;
        plan.identity_step = insert;
      } else {
        SqlStep identity;
        identity.text = kind == DbmsType::kSqlite ? u"SELECT CAST(last_insert_rowid() AS TEXT)"
                                                  : u"VALUES CAST(IDENTITY_VAL_LOCAL() AS VARCHAR(40))";
        identity.first_parameter = parameter;
        plan.identity_step = static_cast<int>(plan.steps.size());
        plan.steps.push_back(std::move(identity));
      }
      continue;
    }
    if (kind == DbmsType::kPostgreSql && StartsWith(normal, u"SELECT ")) piece = WithNullOrder(piece);
    // A row for the same table and columns as the INSERT just before it joins that INSERT:
    // one round trip instead of one per row, and all or none of the rows are written.
    SingleRowInsert insert;
    const bool single_row = (kind == DbmsType::kSqlite || kind == DbmsType::kPostgreSql) &&
                            ParseSingleRowInsert(piece, normal, insert);
    if (single_row && !merge_head.empty() && insert.head == merge_head) {
      SqlStep& previous = plan.steps.back();
      const std::size_t count = CountPlaceholders(insert.row);
      if (previous.parameter_count + count <= kMaxMergedParameters) {
        previous.text += u", ";
        previous.text += insert.row;
        previous.parameter_count += count;
        parameter += count;
        continue;
      }
    }
    SqlStep step;
    step.first_parameter = parameter;
    step.parameter_count = CountPlaceholders(piece);
    step.changes_rows =
        StartsWith(normal, u"INSERT ") || StartsWith(normal, u"UPDATE ") || StartsWith(normal, u"DELETE ");
    parameter += step.parameter_count;
    step.text = std::move(piece);
    ++data_steps;
    plan.steps.push_back(std::move(step));
    merge_head = single_row ? std::move(insert.head) : std::u16string();
  }
  plan.transaction = data_steps > 1;
  return plan;
}

}  // namespace database
