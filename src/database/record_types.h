// The vocabulary of the record layer: type tags (the numbers of the variant types they
// stand for), condition operators, case functions, and the typed value a record binds or
// shows. Plain data, no state.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace database {

enum class TypeTag : int {
  kNull = 1,       // condition only: "column IS NULL"
  kInt16 = 2,      // bound as SMALLINT
  kInt32 = 3,
  kDouble = 5,
  kDate = 7,       // a date as a double (days since 1899-12-30), bound as a timestamp
  kWide = 8,       // wide text
  kInt64 = 20,
  kNarrow = 30,    // narrow text in the process's narrow code page
  kTime = 64,      // 64-bit seconds since 1970 (UTC), bound as a timestamp
  kBytes = 8192,
};

enum class Operator : int {
  kEqual = 0,
  kNotEqual = 1,
  kGreater = 2,
  kLess = 3,
  kGreaterOrEqual = 4,
  kLessOrEqual = 5,
  kBitSet = 6,
  kBitClear = 7,
  kLike = 8,
  kNotLike = 9,
  kIn = 10,  // a run of consecutive kIn entries on one column forms one IN list
};

enum class CaseFunction : int { kNone = 0, kUpper = 1, kLower = 2 };

// Entries of the condition list that carry no column.
enum class GroupMarker : int { kNone = 0, kOpen = 1, kClose = 2 };

// A value as the caller gave it. Which alternative goes with which tag:
// kInt16, kInt32 → int32_t; kDouble, kDate → double; kInt64, kTime → int64_t;
// kWide → u16string; kNarrow → string; kBytes → bytes; kNull → monostate.
using RecordValue =
    std::variant<std::monostate, std::int32_t, double, std::int64_t, std::u16string, std::string, std::vector<std::uint8_t>>;

// True when `value` holds the alternative that goes with `tag`.
bool ValueFitsTag(const RecordValue& value, TypeTag tag);

// One condition of the WHERE clause, or a group marker (empty column).
struct Identifier {
  std::u16string column;
  TypeTag tag = TypeTag::kInt32;
  RecordValue value;
  bool conjunction_and = true;
  Operator op = Operator::kEqual;
  CaseFunction case_function = CaseFunction::kNone;
  GroupMarker group = GroupMarker::kNone;
};

// One column written by INSERT or UPDATE.
struct ValueColumn {
  std::u16string column;
  TypeTag tag = TypeTag::kInt32;
  RecordValue value;
};

struct OrderBy {
  std::u16string column;
  bool ascending = true;
};

}  // namespace database
