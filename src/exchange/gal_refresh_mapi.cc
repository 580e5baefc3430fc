// The refresh of the address tables through the mail system: the global address list's
// contents table read a page of 1024 rows at a time.
#include <optional>
#include <string>

#include "common/code_page.h"
#include "exchange/global_address_list.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_row.h"
#include "exchange/mapi_text.h"
#include "logging/log_call.h"

namespace exchange {

using namespace mapi;

namespace {

constexpr LONG kRowsPerPage = 1024;
constexpr ULONG kHomeStoreTag = PR_EMS_AB_HOME_MDB_W;  // 0x8006001F: the home store's DN

// The values are positions both in the tag array and in each row read back, which keeps the two in
// step. A new column goes before kColumns, which is the count, and needs its own aulPropTag line.
enum Column { kObjectType, kDisplayName, kEmailAddress, kHomeStore, kSmtpAddress, kDisplayType, kColumns };

}  // namespace

// Narrows the table to the columns above and reads it until a page comes back empty, adding a row
// for each mail user or distribution list that has an SMTP address. True means that the table was
// read to its end, even when nothing was inserted.
bool MailStoreExchange::RefreshGALUsingMAPI() {
  constexpr const char16_t* kFunction = u"MailStoreExchange::RefreshGALUsingMAPI";
  GlobalAddressList list;
  RowSetPtr rows;
  try {
    if (FAILED(OpenGlobalAddressList(SessionObject(), list, kFunction))) return false;
    SizedSPropTagArray<kColumns> columns;
    columns.aulPropTag[kObjectType] = PR_OBJECT_TYPE;
    columns.aulPropTag[kDisplayName] = PR_DISPLAY_NAME_W;
    columns.aulPropTag[kEmailAddress] = PR_EMAIL_ADDRESS_W;
    columns.aulPropTag[kHomeStore] = kHomeStoreTag;
    columns.aulPropTag[kSmtpAddress] = PR_SMTP_ADDRESS_A;
    columns.aulPropTag[kDisplayType] = PR_DISPLAY_TYPE;
    // With flags of 0 the call is carried out at once, so a rejected column set shows up here,
    // before the run number is raised.
    HRESULT hr = list.contents->SetColumns(columns.get(), 0);
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in SetColumns, result=0x%08x.", kFunction, Hex(hr));
      return false;
    }

    RaiseRunNumber();
    ResetAddressLookupBatch();
    int pages = 0, read = 0, inserted = 0;
    for (;;) {
      // Each call moves the table's cursor on, so the same call yields the next page. Only an
      // empty page ends the loop, not a short one: 2,500 rows can come as 1024, 1024 and 452, then
      // a fourth call gives none and pages stays at 3.
      hr = list.contents->QueryRows(kRowsPerPage, 0, rows.put());
      if (FAILED(hr)) {
        vex::LogMessageW(vex::kLogLevelError, u"%s - Error in QueryRows, result=0x%08x.", kFunction, Hex(hr));
        return false;
      }
      if (rows.get() == nullptr || rows->cRows == 0) break;
      ++pages;
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow& row = rows->aRow[i];
        ++read;
        const SPropValue* object_type = ColumnValue(row, kObjectType, PR_OBJECT_TYPE);
        // A row without an object type gets 0, which is neither MAPI_MAILUSER (6) nor
        // MAPI_DISTLIST (8), so it is passed over after being counted as read.
        std::int32_t type = object_type != nullptr ? object_type->Value.l : 0;
        if (type != static_cast<std::int32_t>(MAPI_MAILUSER) && type != static_cast<std::int32_t>(MAPI_DISTLIST)) {
          continue;
        }
        const SPropValue* display_type = ColumnValue(row, kDisplayType, PR_DISPLAY_TYPE);
        // The display type wins over the object type: a remote mail user that arrives as 6 is
        // passed on as 7.
        if (display_type != nullptr && display_type->Value.l == static_cast<LONG>(DT_REMOTE_MAILUSER)) type = 7;
        const std::u16string display_name = ColumnText(row, kDisplayName, PR_DISPLAY_NAME_W, u" ");
        const std::u16string mailbox_key = ColumnText(row, kEmailAddress, PR_EMAIL_ADDRESS_W, u" ");
        const std::u16string server_name = ColumnText(row, kHomeStore, kHomeStoreTag, u" ");
        std::u16string smtp_address;
        // The address is fetched in its 8-bit form and converted here. A missing property, a null
        // pointer and a failed conversion all leave the text empty, so the row is logged and not
        // inserted.
        if (const SPropValue* smtp = ColumnValue(row, kSmtpAddress, PR_SMTP_ADDRESS_A);
            smtp != nullptr && smtp->Value.lpszA != nullptr) {
          smtp_address = vex::ToWide(smtp->Value.lpszA, vex::DefaultNarrowMode()).value_or(std::u16string());
        }
        if (smtp_address.empty()) {
          vex::LogMessageW(vex::kLogLevelInfo, u"%s - Blank/empty SMTP mail address not inserted for - %s.",
                           kFunction, display_name.c_str());
        } else if (AddAddressLookupInfo(type, display_name, mailbox_key, smtp_address, server_name, u" ", {})) {
          ++inserted;
        } else {
          vex::LogMessageW(vex::kLogLevelInfo, u"%s - Error Occured inserting address info - %s.", kFunction,
                           display_name.c_str());
        }
      }
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - page %d total read - %d total inserted - %d", kFunction,
                       pages, read, inserted);
    }
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - page %d grand total read - %d grand total inserted %d",
                     kFunction, pages, read, inserted);
    FinishAddressLookupInfoUpdate();
    return true;
  } catch (...) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Exception Thrown inserting address info.", kFunction);
    return false;
  }
}

}  // namespace exchange
