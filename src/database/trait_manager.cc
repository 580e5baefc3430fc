/*
 * Looks up trait values by building a query per call and reading the rows back through variables
 * bound to the record. The public getters only choose exact or inherited matching; Get serves one
 * trait and GetMany several, and both share the helpers that add the object conditions and the
 * ordering. Inherited lookups rely on that ordering, since the first usable row wins. The
 * process-wide manager is created under a lock, and the flag functions turn a value's text into
 * yes or no.
 */
#include "database/trait_manager.h"

#include <memory>
#include <mutex>

#include "common/ascii.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"

namespace database {
namespace {

// The ids arrays in Get and GetMany must follow this order, because AddObjectConditions pairs them
// by index. It is also the sort priority in AddObjectOrder.
constexpr const char16_t* kObjectColumns[] = {u"TertiaryObjectId", u"SecondaryObjectId", u"PrimaryObjectId"};

// One group per object column, tertiary first.
void AddObjectConditions(ODBCRecord& record, const int (&ids)[3], TraitMatching matching) {
  for (int i = 0; i < 3; ++i) {
    const char16_t* column = kObjectColumns[i];
    // The group keeps the OR between the two alternatives from reaching the conditions on other
    // columns. For id 7, inherited matching gives "(column IS NULL OR column = ?)" and exact
    // matching "(column = ?)"; for -1 both leave just the NULL test.
    record.OpenGroup();
    if (matching == TraitMatching::kExact) {
      if (ids[i] == -1) {
        record.AddIdentifier(column, {}, TypeTag::kNull);
      } else {
        record.AddIdentifier(column, std::int32_t{ids[i]}, TypeTag::kInt32);
      }
    } else {
      record.AddIdentifier(column, {}, TypeTag::kNull);
      if (ids[i] != -1) record.AddIdentifier(column, std::int32_t{ids[i]}, TypeTag::kInt32, false);
    }
    record.CloseGroup();
  }
}

// SQL Server sorts NULL lowest, so descending order puts a row naming the object ahead of the
// general row with NULL. An exact lookup accepts one combination of ids and needs no ranking.
void AddObjectOrder(ODBCRecord& record, TraitMatching matching) {
  if (matching != TraitMatching::kInherited) return;
  for (const char16_t* column : kObjectColumns) record.AddOrderBy(column, false);
}

bool IsTrimmed(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\a' || c == u'\f' || c == u'\b';
}

}  // namespace

TraitManager::TraitManager(ODBCDatabase& database, int plug_in_id) : database_(database), plug_in_id_(plug_in_id) {}

TraitManager::~TraitManager() = default;

bool TraitManager::GetTrait(std::u16string& value, int trait_id, int primary, int secondary, int tertiary) {
  return Get(value, trait_id, primary, secondary, tertiary, TraitMatching::kExact);
}

bool TraitManager::GetTraitInherited(std::u16string& value, int trait_id, int primary, int secondary, int tertiary) {
  return Get(value, trait_id, primary, secondary, tertiary, TraitMatching::kInherited);
}

bool TraitManager::GetTraits(std::map<int, std::u16string>& values, std::span<const int> trait_ids, int primary,
                             int secondary, int tertiary) {
  return GetMany(values, trait_ids, primary, secondary, tertiary, TraitMatching::kExact);
}

bool TraitManager::GetTraitsInherited(std::map<int, std::u16string>& values, std::span<const int> trait_ids,
                                      int primary, int secondary, int tertiary) {
  return GetMany(values, trait_ids, primary, secondary, tertiary, TraitMatching::kInherited);
}

// False covers both a failed query and a missing row, and value is then empty. A row whose text is
// empty still counts as found, whereas GetMany passes over such rows.
bool TraitManager::Get(std::u16string& value, int trait_id, int primary, int secondary, int tertiary,
                       TraitMatching matching) {
  value.clear();
  ODBCRecord record(database_);
  record.SetTable(schema::kMervoTraits);
  std::u16string found_value;
  record.AddColumn(u"Value", &found_value, TypeTag::kWide);
  record.AddIdentifier(u"PlugInId", std::int32_t{plug_in_id_}, TypeTag::kInt32);
  record.AddIdentifier(u"TraitId", std::int32_t{trait_id}, TypeTag::kInt32);
  const int ids[3] = {tertiary, secondary, primary};
  AddObjectConditions(record, ids, matching);
  AddObjectOrder(record, matching);
  bool found = false;
  if (!record.DoGetFirstValue(found, nullptr, 1) || !found) return false;
  value = std::move(found_value);
  return true;
}

bool TraitManager::GetMany(std::map<int, std::u16string>& values, std::span<const int> trait_ids, int primary,
                           int secondary, int tertiary, TraitMatching matching) {
  values.clear();
  // Without ids the group below would hold no condition, so the query is skipped and the empty map
  // is the answer.
  if (trait_ids.empty()) return true;
  ODBCRecord record(database_);
  record.SetTable(schema::kMervoTraits);
  // These two are bound to the record by address and are refilled by each fetch, so they must
  // outlive the loop below.
  std::u16string value;
  std::int32_t trait = 0;
  record.AddColumn(u"Value", &value, TypeTag::kWide);
  record.AddColumn(u"TraitId", &trait, TypeTag::kInt32);
  record.AddIdentifier(u"PlugInId", std::int32_t{plug_in_id_}, TypeTag::kInt32);
  record.OpenGroup();
  for (std::size_t i = 0; i < trait_ids.size(); ++i) {
    // The first id joins the group to the plug-in condition with AND; the others are alternatives
    // joined with OR.
    record.AddIdentifier(u"TraitId", std::int32_t{trait_ids[i]}, TypeTag::kInt32, i == 0);
  }
  record.CloseGroup();
  const int ids[3] = {tertiary, secondary, primary};
  AddObjectConditions(record, ids, matching);
  // Sorting by trait first keeps a trait's rows together, and the object order then ranks them
  // within it.
  record.AddOrderBy(u"TraitId", true);
  AddObjectOrder(record, matching);
  bool found = false;
  if (!record.DoGetFirstValue(found)) return false;
  // The map removes duplicates so that the loop can stop early: for ids 3, 3 and 4 it holds two
  // entries, and two values are enough to finish.
  std::map<int, bool> asked;
  for (int id : trait_ids) asked[id] = true;
  while (found && values.size() < asked.size()) {
    // The first non-empty row of a trait wins. If the specific row is empty and the general one
    // says "on", the first is skipped and "on" is stored.
    if (!value.empty() && asked.count(trait) != 0 && values.count(trait) == 0) values[trait] = value;
    if (!record.FetchNext(found)) break;
  }
  return true;
}

// Each call takes the lock, so two threads cannot both create the manager. It keeps a reference to
// the database, which must therefore outlive its use; callers do not own the returned pointer.
TraitManager* GetTraitManager(ODBCDatabase* database) {
  static std::mutex mutex;
  static std::unique_ptr<TraitManager> manager;
  std::lock_guard lock(mutex);
  if (manager == nullptr && database != nullptr) manager = std::make_unique<TraitManager>(*database, 1);
  return manager.get();
}

// Only words for the opposite of the default can change the answer, so empty or unknown text gives
// the default. With default no, " Yes\r\n" is trimmed and lowered to "yes" and gives true, while
// "maybe" gives false.
bool TraitFlag(std::u16string_view value, bool default_value) {
  while (!value.empty() && IsTrimmed(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsTrimmed(value.back())) value.remove_suffix(1);
  const std::u16string lower = vex::AsciiLower(value);
  if (default_value) {
    return !(lower == u"0" || lower == u"false" || lower == u"no" || lower == u"f" || lower == u"n");
  }
  return lower == u"1" || lower == u"true" || lower == u"yes" || lower == u"t" || lower == u"y";
}

bool TraitFlag(bool found, std::u16string_view value, bool default_value) {
  return found ? TraitFlag(value, default_value) : default_value;
}

}  // namespace database
