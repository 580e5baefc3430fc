/*
 * Collects address rows as a growing SQL text and, beside it, one list per column, so that many
 * rows travel in one parameterised statement. The order is Reset, Add for each row, Close once,
 * BindTo, then Reset before the next batch. Text and lists must stay in step, because the question
 * marks are matched to the bound values by position alone. The row limit is not enforced here; the
 * caller watches rows().
 */
#include "mailstore/address_lookup_batch.h"

#include "database/odbc_record.h"

namespace mailstore {
namespace {

// Eight marks and an open end: Add supplies the ninth value and the closing bracket.
constexpr std::u16string_view kInsert =
    u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, MailboxKey, "
    u"MailboxSMTPAddress, ServerName, MailboxLocation, Unid) VALUES (?,?,?,?,?,?,?,?,";

}  // namespace

void AddressLookupBatch::Reset() {
  rows_ = 0;
  // Keeps the server from returning a row count for each INSERT ahead of the identity query's
  // result.
  text_ = u"SET NOCOUNT ON; ";
  for (auto* list : {&domain_ids_, &run_numbers_, &types_}) list->clear();
  for (auto* list : {&display_names_, &mailbox_keys_, &smtp_addresses_, &server_names_, &mailbox_locations_}) {
    list->clear();
  }
  unids_.clear();
}

void AddressLookupBatch::Add(std::int32_t domain_id, std::int32_t run_number, std::int32_t type,
                             std::u16string_view display_name, std::u16string_view mailbox_key,
                             std::u16string_view smtp_address, std::u16string_view server_name,
                             std::u16string_view mailbox_location, std::span<const std::uint8_t> unid) {
  text_ += kInsert;
  text_ += unid.empty() ? u"null); " : u"?); ";
  domain_ids_.push_back(domain_id);
  run_numbers_.push_back(run_number);
  types_.push_back(type);
  display_names_.emplace_back(display_name);
  mailbox_keys_.emplace_back(mailbox_key);
  smtp_addresses_.emplace_back(smtp_address);
  server_names_.emplace_back(server_name);
  mailbox_locations_.emplace_back(mailbox_location);
  // An empty identifier still takes a place, so index i means the same row in every list.
  unids_.emplace_back(unid.begin(), unid.end());
  ++rows_;
}

void AddressLookupBatch::Close() { text_ += u" SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF"; }

void AddressLookupBatch::BindTo(database::ODBCRecord& record) const {
  using database::TypeTag;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows_); ++i) {
    record.AddValue(u"MailStoreDomainId", domain_ids_[i], TypeTag::kInt32);
    record.AddValue(u"SequenceNumber", run_numbers_[i], TypeTag::kInt32);
    record.AddValue(u"Type", types_[i], TypeTag::kInt32);
    record.AddValue(u"DisplayName", display_names_[i], TypeTag::kWide);
    record.AddValue(u"MailboxKey", mailbox_keys_[i], TypeTag::kWide);
    record.AddValue(u"MailboxSMTPAddress", smtp_addresses_[i], TypeTag::kWide);
    record.AddValue(u"ServerName", server_names_[i], TypeTag::kWide);
    record.AddValue(u"MailboxLocation", mailbox_locations_[i], TypeTag::kWide);
    // Must mirror the choice made in Add. Two rows, the second without an identifier, have 9 + 8 =
    // 17 marks and bind 17 values.
    if (!unids_[i].empty()) record.AddValue(u"Unid", unids_[i], TypeTag::kBytes);
  }
}

}  // namespace mailstore
