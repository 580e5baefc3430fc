// The refresh of the address tables through the directory: a paged search for every
// entry with a mail address, 999 entries a page, each entry turned into an address row as
// it arrives. A search that breaks off before its last page fails the run, so the tables
// never keep a list the directory did not finish.
#include <ldap.h>

#include <exception>
#include <string>

#include "exchange/directory_recipient.h"
#include "exchange/home_store_map.h"
#include "exchange/mail_store_exchange.h"
#include "ldap/directory_access.h"
#include "ldap/ldap_values.h"
#include "ldap/paged_search.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

// The size asked for, not a promise: the loop below ends on what NextPage answers and never on the
// number of entries received.
constexpr int kEntriesPerPage = 999;

// No value means that the entry lacks the attribute, which is kept apart from an attribute whose
// text is empty. Only the first of several values is read, with max_bytes passed on as its limit.
std::optional<std::u16string> FirstValue(LDAP* connection, LDAPMessage* entry, const char* attribute,
                                         std::size_t max_bytes) {
  directory::AttributeValues values(connection, entry, attribute);
  if (values.empty()) return std::nullopt;
  return values.Wide(0, max_bytes);
}

}  // namespace

// Sets up the search and the home store lookup, then takes each entry through reading,
// classifying, finding its server and adding its row. True needs both a search that reached its
// last page and at least one entry judged usable; a complete search without such an entry answers
// false.
bool MailStoreExchange::GetScanGalPropsWithLDAP(LDAP* connection, const std::string& base_dn) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetScanGalPropsWithLDAP";
  directory::DirectoryAccess* directory = directory::ProcessDirectory();
  // Without a directory object the run goes on with default settings, and the lookup below then
  // answers nothing for each store.
  const directory::DirectorySettings settings =
      directory != nullptr ? directory->settings() : directory::DirectorySettings{};
  const std::size_t max_value = settings.connection.max_value_bytes;
  // Made only while the member is null, so a later run can reuse the stores already looked up; the
  // limit is the one in force when the map was made.
  if (home_stores_ == nullptr) home_stores_ = std::make_shared<HomeStoreMap>(settings.max_home_stores);
  const HomeStoreMap::Lookup lookup = [directory](std::u16string_view store_dn) -> std::optional<std::u16string> {
    if (directory == nullptr) return std::nullopt;
    auto store = directory->LoadHomeMDB(store_dn);
    if (!store.has_value()) return std::nullopt;
    return std::move(store->legacy_dn);
  };

  int pages = 0, read = 0, inserted = 0;
  bool used = false;
  try {
    directory::PagedSearch search(
        connection, base_dn, LDAP_SCOPE_SUBTREE, "(mail=*)",
        std::vector<std::string>(std::begin(kDirectoryRecipientAttributes), std::end(kDirectoryRecipientAttributes)),
        settings.timeout_seconds, kEntriesPerPage);
    // Comes after the search object is built, so an exception from its construction leaves the run
    // number as it was.
    RaiseRunNumber();
    ResetAddressLookupBatch();

    auto on_entry = [&](LDAPMessage* entry) {
      ++read;
      DirectoryRecipient recipient;
      // An entry whose attributes cannot be read costs only itself: it stays in the read count,
      // and the return ends the callback, not the search. The page logged is pages + 1 because
      // pages is raised only after NextPage returns; an entry of the first page is reported as
      // page 1 while pages is still 0.
      try {
        recipient.display_name = FirstValue(connection, entry, "displayName", max_value);
        recipient.home_server_name = FirstValue(connection, entry, "msExchHomeServerName", max_value);
        recipient.legacy_dn = FirstValue(connection, entry, "legacyExchangeDN", max_value);
        recipient.mail = FirstValue(connection, entry, "mail", max_value);
        recipient.category = FirstValue(connection, entry, "objectCategory", max_value);
        recipient.home_mdb = FirstValue(connection, entry, "homeMDB", max_value);
      } catch (const std::exception&) {
        vex::LogMessageW(vex::kLogLevelInfo, u"%s - unexpcected exception caught", kFunction);
        vex::LogMessageW(vex::kLogLevelInfo,
                         u"%s - entry skipped at page %d total read - %d total inserted - %d", kFunction,
                         pages + 1, read, inserted);
        return;
      }
      std::int32_t type = 0;
      const RecipientVerdict verdict = ClassifyRecipient(recipient, type);
      if (verdict == RecipientVerdict::kNoMailboxKey) {
        vex::LogMessageW(vex::kLogLevelInfo,
                         u"%s - Entry with a home store but without legacyExchangeDN passed over - %s.",
                         kFunction, recipient.display_name->c_str());
      }
      // Every verdict but kUse ends here, and only kNoMailboxKey has left a message.
      if (verdict != RecipientVerdict::kUse) return;
      // An entry without homeMDB causes no store lookup; RecipientServerName then gets an empty
      // store name beside the home server name.
      const std::u16string store_legacy_dn =
          recipient.home_mdb.has_value() ? home_stores_->LegacyDnOf(*recipient.home_mdb, lookup) : std::u16string();
      const std::u16string server_name = RecipientServerName(store_legacy_dn, recipient.home_server_name);
      // Set before the row is added, so a usable entry with an empty address or a failed insert
      // still counts.
      used = true;
      if (recipient.mail->empty()) {
        vex::LogMessageW(vex::kLogLevelInfo, u"%s - Blank/empty SMTP mail address not inserted for - %s.",
                         kFunction, recipient.display_name->c_str());
      } else if (AddAddressLookupInfo(type, *recipient.display_name, *recipient.legacy_dn, *recipient.mail,
                                      server_name, u" ", {})) {
        ++inserted;
      } else {
        vex::LogMessageW(vex::kLogLevelInfo, u"%s - Error Occured inserting address info - %s.", kFunction,
                         recipient.display_name->c_str());
      }
    };

    // Starting at kMore gets the first page fetched. With full pages, 2,500 entries arrive as 999,
    // 999 and 502, which leaves pages at 3. A failed page is not added to pages, though entries it
    // delivered are already in read.
    directory::PagedSearch::Page page = directory::PagedSearch::Page::kMore;
    while (page == directory::PagedSearch::Page::kMore) {
      page = search.NextPage(on_entry);
      if (page == directory::PagedSearch::Page::kFailed) break;
      ++pages;
      vex::LogMessageW(vex::kLogLevelInfo, u"%s - page %d total read - %d total inserted - %d", kFunction,
                       pages, read, inserted);
    }
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - page %d grand total read - %d grand total inserted %d",
                     kFunction, pages, read, inserted);
    search.Abandon();
    FinishAddressLookupInfoUpdate();
    if (page == directory::PagedSearch::Page::kFailed) {
      vex::LogMessageW(
          vex::kLogLevelError,
          u"%s - The directory search ended before its last page, result=0x%08x; the run is undone.",
          kFunction, static_cast<unsigned>(search.result()));
      return false;
    }
  } catch (...) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Exception Thrown inserting address info.", kFunction);
    return false;
  }
  return used;
}

}  // namespace exchange
