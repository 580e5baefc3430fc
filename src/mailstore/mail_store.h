// MailStore: the abstract mail store through which every request reaches the mail
// system, and the owner of the address-lookup tables' working state.
//
// The virtual operations stand in slot order (destructor, then SendEmailMessage to
// Uninitialize). The base implements the domain and address tables (MsDomains,
// MsAddresses): reading and creating the domain row, claiming, committing and undoing a
// refresh run across service instances, making every domain due, and sending address
// rows in batches of 20 under the process-wide insert throttle.
//
// Objects are short-lived — one per request or refresh run, made by CreateMailStore and
// released through a MailStoreHandle — and used by one thread at a time. What objects
// share is process-wide: the refresh-due lock, the insert throttle and the
// address-refresh-running flag.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_stream.h"
#include "mailstore/address_lookup_batch.h"
#include "mailstore/mail_store_environment.h"
#include "mailstore/mail_store_result.h"

namespace mailstore {

// The domain row as last read.
struct DomainState {
  std::int32_t domain_id = 0;
  // The last completed run; the refresh raises it by one before it writes an address.
  std::int32_t run_number = 0;
  std::u16string replica_id;
  std::int64_t start_time = 0;       // seconds since 1970; 0 asks for a refresh at once
  std::int64_t completion_time = 0;  // seconds since 1970
  std::int32_t mean_duration = 0;    // seconds
  std::int32_t interval_hours = 0;
  vex::ByteStream version_stamp;     // Lurnum
};

class MailStore {
 public:
  explicit MailStore(const MailStoreEnvironment& environment);
  MailStore(const MailStore&) = delete;
  MailStore& operator=(const MailStore&) = delete;

  // Slot 0.
  virtual ~MailStore();
  // Slots 1 to 13. Text arguments are wide; a text out is filled by the operation.
  virtual MailStoreResult SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                           std::u16string_view recipients) = 0;
  virtual MailStoreResult RefreshAddressLookupEntries() = 0;
  virtual MailStoreResult GetUserPrivateFoldersXml(std::int32_t user_id, std::u16string& xml) = 0;
  virtual MailStoreResult GetPublicFoldersListXml(std::u16string& xml) = 0;
  virtual MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t user_id, std::u16string& xml) = 0;
  virtual MailStoreResult SetPersonalEmailFoldersForRedirection(std::int32_t user_id, std::u16string_view xml) = 0;
  virtual MailStoreResult ValidatePublicFolderPresent(std::u16string_view first_part,
                                                      std::u16string_view second_part) = 0;
  virtual MailStoreResult CheckUserPermissionsOnFolders(std::int32_t user_id, std::u16string_view xml_in,
                                                        std::u16string& xml_out) = 0;
  virtual MailStoreResult GetPersonalAddressBookList(std::int32_t user_id, std::u16string& xml) = 0;
  virtual MailStoreResult ValidateServerExists(std::u16string_view server) = 0;
  virtual MailStoreResult AddAddressLookupEntry(std::u16string_view smtp_address) = 0;
  virtual MailStoreResult ValidateAddressBookDomain(std::u16string_view address_book, std::u16string& text,
                                                    std::int32_t& value) = 0;
  virtual MailStoreResult GetAvailableServers(std::int32_t user_id, std::u16string& xml) = 0;
  // Slot 14: fills the domain name of the address list.
  virtual bool LoadDomainName() = 0;
  // Slot 15: commits the running refresh (failed false) or undoes it (failed true).
  virtual bool UpdateMSDomainsInfo(bool failed);
  // Slots 16 and 17: the process-wide mail system session.
  virtual bool Initialize() = 0;
  virtual bool Uninitialize() = 0;

  // The type text of the configuration database's ServerConfig rows (the process's
  // environment), "AppKelv" and "Pellin" skipped.
  static std::u16string GetDBMailStoreType();
  // Takes the insert throttle from the objects-per-period and period texts (null when
  // absent), makes the session mail store and opens the mail system session through it.
  static bool InitializeSession(const char* objects_per_period, const char* period_seconds);

  // Domain row. Reads it into the working state, creating it when it is missing.
  bool GetMSDomainsInfo();
  // Whether this object should refresh now; when so, the run is claimed for it.
  bool IsAddressRefreshDue();
  bool SetMsDomainsRefreshStart();
  // Makes every domain that is not being refreshed due at once.
  bool TriggerAddressLookupForAllDomains();
  // Whether this server may refresh at all (trait 5 of its host instance).
  bool IsAddressRefreshAllowed();

  // Address rows of the current run, sent 20 to a statement.
  void ResetAddressLookupBatch();
  bool AddAddressLookupInfo(std::int32_t type, std::u16string_view display_name, std::u16string_view mailbox_key,
                            std::u16string_view smtp_address, std::u16string_view server_name,
                            std::u16string_view mailbox_location, std::span<const std::uint8_t> unid);
  bool FinishAddressLookupInfoUpdate();
  // True when the current run has already written a row with this mailbox key.
  bool FindAddressLookupRow(std::u16string_view mailbox_key);

  const std::u16string& domain_name() const { return domain_name_; }
  const DomainState& domain() const { return domain_; }
  // The refresh numbers its run before it writes the first address.
  void RaiseRunNumber() { ++domain_.run_number; }
  const AddressLookupBatch& batch() const { return batch_; }

 protected:
  // Inserts a new domain row for the domain name.
  virtual bool InsertMSDomainsInfo() = 0;

  database::ODBCDatabase& database() const { return *environment_.database; }
  vex::Clock& clock() const { return *clock_; }
  const MailStoreEnvironment& environment() const { return environment_; }

  std::u16string domain_name_;
  DomainState domain_;

 private:
  bool ReadDomainRow(bool& found);
  bool DeleteAbandonedRun();

  MailStoreEnvironment environment_;
  vex::Clock* clock_;
  AddressLookupBatch batch_;
};

// The process-wide flag the address refresh raises while a run goes on; the shutdown
// reads it to undo an interrupted run.
void SetAddressRefreshRunning(bool running);
bool IsAddressRefreshRunning();

}  // namespace mailstore
