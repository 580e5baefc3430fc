// One refresh run of the address tables from the global address list: claimed among
// the service instances, read through the directory or through the mail system, and
// committed, or undone when the read failed.
#include "exchange/mail_store_exchange.h"
#include "ldap/directory_access.h"
#include "logging/log_call.h"

namespace exchange {

MailStoreResult MailStoreExchange::RefreshAddressLookupEntries() {
  constexpr const char16_t* kFunction = u"MailStoreExchange::RefreshAddressLookupEntries";
  if (!Initialize()) return MailStoreResult::kFailure;
  if (!IsAddressRefreshAllowed()) return MailStoreResult::kSuccess;
  if (!IsAddressRefreshDue()) {
    vex::LogMessageW(vex::kLogLevelTrace, u"%s - Not time to refresh the MSAddresses table for %s.",
                     kFunction, domain_name_.c_str());
    return MailStoreResult::kSuccess;
  }
  mailstore::SetAddressRefreshRunning(true);
  bool succeeded = false;
  directory::DirectoryAccess* directory = directory::ProcessDirectory();
  if (directory != nullptr && directory->settings().use_for_refresh) {
    directory::LdapConnection connection;
    std::string base_dn;
    if (directory->BindDirectory(connection)) directory->GetLDAPBaseDN(connection.get(), base_dn);
    succeeded = GetScanGalPropsWithLDAP(connection.get(), base_dn);
  } else {
    succeeded = RefreshGALUsingMAPI();
  }
  UpdateMSDomainsInfo(!succeeded);
  mailstore::SetAddressRefreshRunning(false);
  return succeeded ? MailStoreResult::kSuccess : MailStoreResult::kFailure;
}

}  // namespace exchange
