// AddressLookupBatch: the MsAddresses rows of a refresh run waiting to be sent, as one
// statement text of single-row INSERTs ("?" for each value, "null" for an empty entry
// identifier) and one list per column. A mail store object owns one; one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace database {
class ODBCRecord;
}

namespace mailstore {

class AddressLookupBatch {
 public:
  static constexpr int kRowsPerStatement = 20;

  AddressLookupBatch() { Reset(); }

  // Empties the lists; the text becomes "SET NOCOUNT ON; ".
  void Reset();
  void Add(std::int32_t domain_id, std::int32_t run_number, std::int32_t type, std::u16string_view display_name,
           std::u16string_view mailbox_key, std::u16string_view smtp_address, std::u16string_view server_name,
           std::u16string_view mailbox_location, std::span<const std::uint8_t> unid);
  // Closes the text with the identity query and "SET NOCOUNT OFF".
  void Close();
  // Binds every row's values on the record, row by row in column order; an empty entry
  // identifier binds nothing (its place says "null").
  void BindTo(database::ODBCRecord& record) const;

  int rows() const { return rows_; }
  const std::u16string& text() const { return text_; }

 private:
  int rows_ = 0;
  std::u16string text_;
  std::vector<std::int32_t> domain_ids_, run_numbers_, types_;
  std::vector<std::u16string> display_names_, mailbox_keys_, smtp_addresses_, server_names_, mailbox_locations_;
  std::vector<std::vector<std::uint8_t>> unids_;
};

}  // namespace mailstore
