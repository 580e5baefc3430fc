// TraitManager: the reader of the suite's per-object settings in MervoTraits — a value
// text addressed by a trait id and up to three object ids (-1: no object). One per
// process (GetTraitManager), made during start-up over the process's database object and
// only read afterwards; each query uses its own record, so any thread may read traits.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "database/odbc_database.h"

namespace database {

enum class TraitMatching { kExact, kInherited };

class TraitManager {
 public:
  explicit TraitManager(ODBCDatabase& database, int plug_in_id = 1);
  virtual ~TraitManager();

  // Exact matching: each object column equals its id, or is NULL for -1. Inherited: each
  // column is NULL or equals its id, rows for the specific object first. True when found.
  virtual bool GetTrait(std::u16string& value, int trait_id, int primary, int secondary, int tertiary);
  virtual bool GetTraitInherited(std::u16string& value, int trait_id, int primary, int secondary, int tertiary);
  // The first non-empty value of each asked id; true when the query ran.
  virtual bool GetTraits(std::map<int, std::u16string>& values, std::span<const int> trait_ids, int primary,
                         int secondary, int tertiary);
  virtual bool GetTraitsInherited(std::map<int, std::u16string>& values, std::span<const int> trait_ids, int primary,
                                  int secondary, int tertiary);

 private:
  bool Get(std::u16string& value, int trait_id, int primary, int secondary, int tertiary, TraitMatching matching);
  bool GetMany(std::map<int, std::u16string>& values, std::span<const int> trait_ids, int primary, int secondary,
               int tertiary, TraitMatching matching);

  ODBCDatabase& database_;
  int plug_in_id_;
};

// Made on the first call over `database` (the process's database object), kept until the
// process ends; later calls ignore the argument. Null before the first call with one.
TraitManager* GetTraitManager(ODBCDatabase* database = nullptr);

// A trait value read as a flag: trimmed of blanks, tabs, CR, LF, BEL, FF and backspace,
// compared without regard to case. With the default yes only "0", "false", "no", "f" and
// "n" give no; with the default no only "1", "true", "yes", "t" and "y" give yes.
bool TraitFlag(std::u16string_view value, bool default_value);
// A trait that was not found gives the default.
bool TraitFlag(bool found, std::u16string_view value, bool default_value);

}  // namespace database
