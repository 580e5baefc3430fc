// The statement text of the record layer: SELECT, INSERT, UPDATE and DELETE in the SQL
// Server dialect with one "?" per bound value, the WHERE conditions, and the order of the
// bound parameters. Table and column names are written as given, without quoting: they
// must come from the program's own constants, never from outside input; every value goes
// into a parameter. Pure functions, thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/record_types.h"

namespace database {

// The conditions of a WHERE clause (without the keyword).
std::u16string BuildWhere(std::span<const Identifier> identifiers);

// `select_list` is the selected columns already joined with ", ".
std::u16string BuildSelect(std::u16string_view table, std::u16string_view select_list,
                           std::span<const Identifier> identifiers, std::span<const OrderBy> order_by);
std::u16string BuildInsert(std::u16string_view table, std::span<const ValueColumn> values,
                           std::span<const Identifier> identifiers);
std::u16string BuildUpdate(std::u16string_view table, std::span<const ValueColumn> values,
                           std::span<const Identifier> identifiers);
std::u16string BuildDelete(std::u16string_view table, std::span<const Identifier> identifiers);

// One entry of the select list: "column", or "function(column)".
std::u16string SelectItem(std::u16string_view column, std::u16string_view function);

// True for a condition that binds a parameter (not a group marker, not IS NULL).
bool BindsParameter(const Identifier& identifier);

}  // namespace database
