// Value conversion of the record layer: a result cell into the caller's typed variable
// by the type tag's reading rules, a caller's value into the parameter it is bound as,
// and the DATA form in which the log lines show a value. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/byte_stream.h"
#include "database/record_types.h"
#include "platform/odbc/odbc.h"

namespace database {

// Where AddColumn puts a column's value: a variable of the tag's type, or in multi-row
// mode a list of it. kInt32 → int32_t; kDouble, kDate → double; kInt64, kTime → int64_t;
// kWide → u16string; kNarrow → string; kBytes → byte vector or ByteStream.
using OutTarget = std::variant<std::int32_t*, double*, std::int64_t*, std::u16string*, std::string*,
                               std::vector<std::uint8_t>*, vex::ByteStream*, std::vector<std::int32_t>*,
                               std::vector<double>*, std::vector<std::int64_t>*, std::vector<std::u16string>*,
                               std::vector<std::string>*, std::vector<std::vector<std::uint8_t>>*>;

// The rows of the last read: every cell typed as the driver gave it.
struct ResultMatrix {
  std::vector<odbc::Column> columns;
  std::vector<std::vector<odbc::Value>> rows;
};

// Converts a cell by the tag's reading rules (NULL gives the tag's empty value); false
// when the tag does not accept the cell's type.
bool ConvertCell(const odbc::Value& cell, odbc::ColumnKind kind, TypeTag tag, RecordValue& out);
// The variant type the data-access layer would have given the cell (for messages).
int VariantTypeOf(const odbc::Value& cell, odbc::ColumnKind kind);
// Stores (or, into a list, appends) a converted value; false when the target does not
// hold the value's type.
bool StoreValue(const OutTarget& target, RecordValue&& value);
// The parameter a value is bound as; false when the value does not fit the tag.
bool ToParameter(const RecordValue& value, TypeTag tag, odbc::Value& out);
// One entry of the DATA text: "column[value] ", "column(first 32 bytes)[...] " for longer
// texts and byte strings, "column[NULL] " or "column[no value for ptr] ".
std::u16string DataEntry(const std::u16string& column, TypeTag tag, const RecordValue& value);
// The low 64 bits of a decimal number's text, with its sign.
std::int64_t DecimalLow64(const std::string& text);

}  // namespace database
