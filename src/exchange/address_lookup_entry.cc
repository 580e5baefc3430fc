// Adding one address to the current address list on request: the address is resolved
// in the global address list by ambiguous name resolution and its one entry with exactly
// that SMTP address is written into the last completed refresh run.
#include <algorithm>
#include <string>

#include "common/ascii.h"
#include "common/code_page.h"
#include "exchange/global_address_list.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_row.h"
#include "logging/log_call.h"

namespace exchange {

using namespace mapi;

namespace {

// Upper limit on the rows compared with the requested address; an exact match further down the
// table is not seen.
constexpr LONG kRowsExamined = 50;

// The values are both the positions in the column set and the positions in each returned row, so
// the tags assigned below must use the same names. kColumns has to stay last because it gives the
// array its size.
enum Column { kEntryId, kDisplayName, kSmtpAddress, kObjectType, kEmailAddress, kHomeStore, kDisplayType, kColumns };

}  // namespace

// Narrows the global list by name resolution, picks the row with the exact address and hands it to
// a second MailStoreExchange for writing. The result starts as a provisional value and is
// corrected as rows are compared.
MailStoreResult MailStoreExchange::AddAddressLookupEntry(std::u16string_view requested) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::AddAddressLookupEntry";
  std::u16string address(requested);
  // The cleaned text is used for the name resolution and for the later comparison alike.
  std::replace_if(address.begin(), address.end(), [](char16_t c) { return c == u'\t' || c == u'\n'; }, u' ');
  if (!Initialize()) return MailStoreResult::kFailure;

  // Locals are destroyed in reverse order, so the rows are freed before the list they were read
  // from.
  GlobalAddressList list;
  RowSetPtr rows;
  try {
    if (FAILED(OpenGlobalAddressList(SessionObject(), list, nullptr))) return MailStoreResult::kFailure;
    SPropValue anr{};
    anr.ulPropTag = PR_ANR_W;
    // Points into address's own buffer, so address must stay unchanged until Restrict has
    // returned.
    anr.Value.lpszW = address.data();
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty = SPropertyRestriction{RELOP_EQ, PR_ANR_W, &anr};
    // Ambiguous name resolution also matches on names and partial text, so a hit does not yet
    // prove that the address is the requested one; the loop below decides that.
    HRESULT hr = list.contents->Restrict(&restriction, 0);
    // The provider gives up when too many entries match, which is reported as an ambiguous address
    // and not as a failure.
    if (hr == MAPI_E_TABLE_TOO_BIG) return MailStoreResult::kAmbiguousAddress;
    if (FAILED(hr)) return MailStoreResult::kFailure;
    SizedSPropTagArray<kColumns> columns;
    columns.aulPropTag[kEntryId] = PR_ENTRYID;
    columns.aulPropTag[kDisplayName] = PR_DISPLAY_NAME_W;
    columns.aulPropTag[kSmtpAddress] = PR_SMTP_ADDRESS_A;
    columns.aulPropTag[kObjectType] = PR_OBJECT_TYPE;
    columns.aulPropTag[kEmailAddress] = PR_EMAIL_ADDRESS_W;
    columns.aulPropTag[kHomeStore] = PR_EMS_AB_HOME_MDB_W;
    columns.aulPropTag[kDisplayType] = PR_DISPLAY_TYPE;
    if (FAILED(list.contents->SetColumns(columns.get(), TBL_BATCH))) return MailStoreResult::kFailure;

    ULONG count = 0;
    if (FAILED(list.contents->GetRowCount(0, &count))) return MailStoreResult::kFailure;
    if (count == 0) {
      vex::LogMessageW(vex::kLogLevelDebug, u"[%s] No Address Entry, found (%d) for %s", kFunction,
                       static_cast<int>(count), address.c_str());
      return MailStoreResult::kNoAddressEntry;
    }
    MailStoreResult result = MailStoreResult::kSuccess;
    if (count > 1) {
      vex::LogMessageW(vex::kLogLevelDebug, u"[%s] More than one Address Entry, found (%d) for %s", kFunction,
                       static_cast<int>(count), address.c_str());
      // Provisional, because one of the hits may still match exactly. It survives only if no
      // examined row carries an SMTP address: with three hits, a single row showing a different
      // address already turns it into kNoAddressEntry.
      result = MailStoreResult::kAmbiguousAddress;
    }
    if (FAILED(list.contents->QueryRows(kRowsExamined, 0, rows.put())) || rows.get() == nullptr) {
      return MailStoreResult::kFailure;
    }
    const SRow* match = nullptr;
    // Stops at the first exact match, so a later row cannot overwrite the success.
    for (ULONG i = 0; i < rows->cRows && match == nullptr; ++i) {
      const SPropValue* smtp = ColumnValue(rows->aRow[i], kSmtpAddress, PR_SMTP_ADDRESS_A);
      if (smtp == nullptr || smtp->Value.lpszA == nullptr) continue;
      // Text that cannot be converted becomes empty and so cannot match a non-empty request.
      const std::u16string row_address =
          vex::ToWide(smtp->Value.lpszA, vex::DefaultNarrowMode()).value_or(std::u16string());
      if (vex::EqualsIgnoreAsciiCase(std::u16string_view(row_address), std::u16string_view(address))) {
        match = &rows->aRow[i];
        result = MailStoreResult::kSuccess;
      } else {
        result = MailStoreResult::kNoAddressEntry;
      }
    }
    if (match == nullptr) return result;

    // A row without an object type keeps 0 and skips both checks. A row that has one must be a
    // mail user and is written with 6.
    std::int32_t type = 0;
    if (const SPropValue* object_type = ColumnValue(*match, kObjectType, PR_OBJECT_TYPE); object_type != nullptr) {
      const SPropValue* display_type = ColumnValue(*match, kDisplayType, PR_DISPLAY_TYPE);
      // The display type is tested as well because a remote mail user can also have the object
      // type MAPI_MAILUSER.
      if ((display_type != nullptr && display_type->Value.l == static_cast<LONG>(DT_REMOTE_MAILUSER)) ||
          object_type->Value.l != static_cast<LONG>(MAPI_MAILUSER)) {
        return MailStoreResult::kNoAddressEntry;
      }
      type = 6;
    }
    const std::u16string display_name = ColumnText(*match, kDisplayName, PR_DISPLAY_NAME_W, u" ");
    const std::u16string mailbox_key = ColumnText(*match, kEmailAddress, PR_EMAIL_ADDRESS_W, u" ");
    const std::u16string server_name = ColumnText(*match, kHomeStore, PR_EMS_AB_HOME_MDB_W, u" ");
    // No null check is needed, as the loop accepted this row only after testing the same value.
    // The directory's spelling is stored, which may differ from the request in letter case.
    const std::u16string smtp_address = vex::ToWide(ColumnValue(*match, kSmtpAddress, PR_SMTP_ADDRESS_A)->Value.lpszA,
                                                    vex::DefaultNarrowMode())
                                            .value_or(std::u16string());

    MailStoreExchange writer(environment());
    // Domain data has to be loaded before the batch is started, and a failure here leaves before
    // anything is added.
    if (!writer.LoadDomainName() || !writer.GetMSDomainsInfo()) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error Occured finding MSDomains info.", kFunction);
      return MailStoreResult::kFailure;
    }
    writer.ResetAddressLookupBatch();
    const bool added = writer.AddAddressLookupInfo(type, display_name, mailbox_key, smtp_address, server_name, u" ", {});
    // Runs even when the add failed, because both results are taken before either is tested;
    // folding the calls into one condition would skip it.
    const bool finished = writer.FinishAddressLookupInfoUpdate();
    if (!added || !finished) {
      // A failed write is accepted if a row with this mailbox key can be found afterwards: the
      // entry counts as a duplicate and the call still succeeds.
      if (writer.FindAddressLookupRow(mailbox_key)) {
        vex::LogMessageW(vex::kLogLevelDebug,
                         u"%s - Duplicate entry found.  Record not inserted into the MSAddresses table - %s.",
                         kFunction, display_name.c_str());
      } else {
        vex::LogMessageW(vex::kLogLevelError, u"%s - Error Occured inserting address info - %s.", kFunction,
                         display_name.c_str());
        return MailStoreResult::kFailure;
      }
    }
    // Reached only with a match, so the value is kSuccess here, even if several entries were found
    // at first.
    return result;
  } catch (...) {
    // Anything thrown inside the try block stops here and reaches the caller as kNoAddressEntry,
    // not as kFailure.
    vex::LogMessageW(vex::kLogLevelWarning, u"[%s]Exception during mapi lookup", kFunction);
    return MailStoreResult::kNoAddressEntry;
  }
}

}  // namespace exchange
