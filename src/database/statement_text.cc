/*
 * Turns the record layer's lists of columns, conditions and sort keys into SQL text in which each
 * value is only a "?". The select, update and delete builders share BuildWhere for their
 * conditions, while the insert builder turns conditions that bind into further columns.
 * Placeholders come out in list order, written values before identifiers, so parameters have to be
 * bound in that same order, leaving out the entries BindsParameter rejects. No state is kept
 * between calls.
 */
#include "database/statement_text.h"

namespace database {

// Tests only which alternative the variant holds, not the range of the value. Several tags share
// one storage type: a date travels as a double and a time as a 64-bit integer, so the tag is what
// tells them apart. kNull accepts whatever is stored, because its condition becomes IS NULL and
// binds nothing.
bool ValueFitsTag(const RecordValue& value, TypeTag tag) {
  switch (tag) {
    case TypeTag::kNull:
      return true;
    case TypeTag::kInt16:
    case TypeTag::kInt32:
      return std::holds_alternative<std::int32_t>(value);
    case TypeTag::kDouble:
    case TypeTag::kDate:
      return std::holds_alternative<double>(value);
    case TypeTag::kInt64:
    case TypeTag::kTime:
      return std::holds_alternative<std::int64_t>(value);
    case TypeTag::kWide:
      return std::holds_alternative<std::u16string>(value);
    case TypeTag::kNarrow:
      return std::holds_alternative<std::string>(value);
    case TypeTag::kBytes:
      return std::holds_alternative<std::vector<std::uint8_t>>(value);
  }
  return false;
}

// Must agree with BuildWhere on which entries produce a "?"; if the two differ, later parameters
// shift to the wrong placeholder.
bool BindsParameter(const Identifier& identifier) {
  return identifier.group == GroupMarker::kNone && !identifier.column.empty() && identifier.tag != TypeTag::kNull;
}

namespace {

const char16_t* OperatorText(Operator op) {
  switch (op) {
    case Operator::kEqual:
      return u" = ?";
    case Operator::kNotEqual:
      return u" != ?";
    case Operator::kGreater:
      return u" > ?";
    case Operator::kLess:
      return u" < ?";
    case Operator::kGreaterOrEqual:
      return u" >= ?";
    case Operator::kLessOrEqual:
      return u" <= ?";
    case Operator::kBitSet:
      // In SQL Server "&" binds tighter than the comparison, so no parentheses are needed. A mask
      // of several bits matches when at least one of them is set; kBitClear matches when none is.
      return u" & ? != 0";
    case Operator::kBitClear:
      return u" & ? = 0";
    case Operator::kLike:
      return u" LIKE ?";
    case Operator::kNotLike:
      return u" NOT LIKE ?";
    case Operator::kIn:
      // The parenthesis stays open on purpose: BuildWhere appends further values and closes it.
      return u" IN (?";
  }
  return u" = ?";
}

void AppendJoined(std::u16string& out, std::span<const std::u16string> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += u", ";
    out += items[i];
  }
}

}  // namespace

// Opening markers are only counted and are written after the next condition's conjunction, which
// gives "P = ? AND (A IS NULL OR A = ?)" and not "P = ? (AND A ...". The conjunction of a group's
// first condition therefore joins the whole group to what stands before it.
std::u16string BuildWhere(std::span<const Identifier> identifiers) {
  std::u16string out;
  int pending_open = 0;
  const Identifier* open_list = nullptr;
  for (const Identifier& entry : identifiers) {
    if (entry.column.empty()) {
      if (entry.group == GroupMarker::kOpen) {
        ++pending_open;
      } else if (entry.group == GroupMarker::kClose) {
        out += u")";
      }
      continue;
    }
    // Consecutive kIn entries on one column merge into a single list: three entries on Id give "Id
    // IN (?, ?, ?) ". The conjunctions of the second and third are ignored. A condition on another
    // column, with another operator or with a null tag ends the list.
    const bool continues = open_list != nullptr && entry.op == Operator::kIn && entry.tag != TypeTag::kNull &&
                           entry.column == open_list->column;
    if (open_list != nullptr && !continues) {
      out += u") ";
      open_list = nullptr;
    }
    if (continues) {
      out += u", ?";
      continue;
    }
    // The first condition has nothing to join, so its conjunction is dropped.
    if (!out.empty()) out += entry.conjunction_and ? u" AND " : u" OR ";
    for (; pending_open > 0; --pending_open) out += u"(";
    switch (entry.case_function) {
      case CaseFunction::kUpper:
        out += u"UPPER(" + entry.column + u")";
        break;
      case CaseFunction::kLower:
        out += u"LOWER(" + entry.column + u")";
        break;
      case CaseFunction::kNone:
        out += entry.column;
        break;
    }
    // No "?" is written and the operator is not consulted, in step with BindsParameter.
    if (entry.tag == TypeTag::kNull) {
      out += u" IS NULL";
      continue;
    }
    out += OperatorText(entry.op);
    if (entry.op == Operator::kIn) open_list = &entry;
  }
  // A list that runs up to the last entry is closed here, as no later condition does it.
  if (open_list != nullptr) out += u") ";
  return out;
}

std::u16string SelectItem(std::u16string_view column, std::u16string_view function) {
  if (function.empty()) return std::u16string(column);
  std::u16string out(function);
  out += u"(";
  out += column;
  out += u")";
  return out;
}

std::u16string BuildSelect(std::u16string_view table, std::u16string_view select_list,
                           std::span<const Identifier> identifiers, std::span<const OrderBy> order_by) {
  std::u16string out = u"SELECT ";
  out += select_list;
  out += u" FROM ";
  out += table;
  if (!identifiers.empty()) {
    out += u" WHERE ";
    out += BuildWhere(identifiers);
  }
  if (!order_by.empty()) {
    out += u" ORDER BY ";
    for (std::size_t i = 0; i < order_by.size(); ++i) {
      if (i > 0) out += u", ";
      out += order_by[i].column;
      if (!order_by[i].ascending) out += u" DESC";
    }
  }
  return out;
}

// Identifiers supply column values here, so their operators and conjunctions play no part. NOCOUNT
// keeps the INSERT's row count from arriving ahead of the SELECT's result. SCOPE_IDENTITY, unlike
// @@IDENTITY, ignores identities that triggers create in other tables.
std::u16string BuildInsert(std::u16string_view table, std::span<const ValueColumn> values,
                           std::span<const Identifier> identifiers) {
  std::vector<std::u16string> columns;
  for (const ValueColumn& v : values) columns.push_back(v.column);
  for (const Identifier& id : identifiers) {
    if (BindsParameter(id)) columns.push_back(id.column);
  }
  std::u16string out = u"SET NOCOUNT ON; INSERT INTO ";
  out += table;
  out += u" (";
  AppendJoined(out, columns);
  out += u") VALUES (";
  for (std::size_t i = 0; i < columns.size(); ++i) out += i > 0 ? u", ?" : u"?";
  out += u") ; SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";
  return out;
}

// The SET values take the first placeholders and the conditions the rest. Without identifiers
// there is no WHERE, and the update applies to the whole table; BuildDelete behaves the same way.
std::u16string BuildUpdate(std::u16string_view table, std::span<const ValueColumn> values,
                           std::span<const Identifier> identifiers) {
  std::u16string out = u"UPDATE ";
  out += table;
  out += u" SET ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += u", ";
    out += values[i].column;
    out += u" = ?";
  }
  if (!identifiers.empty()) {
    out += u" WHERE ";
    out += BuildWhere(identifiers);
  }
  return out;
}

std::u16string BuildDelete(std::u16string_view table, std::span<const Identifier> identifiers) {
  std::u16string out = u"DELETE FROM ";
  out += table;
  if (!identifiers.empty()) {
    out += u" WHERE ";
    out += BuildWhere(identifiers);
  }
  return out;
}

}  // namespace database
