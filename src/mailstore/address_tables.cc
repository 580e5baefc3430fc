// The domain and address tables of MailStore: MsDomains, MsAddresses and the view
// ServerInstanceV.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "database/trait_manager.h"
#include "logging/log_call.h"
#include "mailstore/insert_throttle.h"
#include "mailstore/mail_store.h"
#include "mailstore/refresh_pause.h"

namespace mailstore {
namespace {

using database::ODBCRecord;
using database::Operator;
using database::TypeTag;
namespace schema = database::schema;

constexpr std::int32_t kAddressRefreshTrait = 5;

// Both conditions of an abandoned run's delete name the domain; the version stamp keeps
// it from touching a run that another instance has claimed since the row was read.
constexpr std::u16string_view kDeleteAbandonedRun =
    u"DELETE FROM MsAddresses WHERE MailStoreDomainId = ? AND SequenceNumber > ? AND EXISTS (SELECT "
    u"MailStoreDomainId FROM MsDomains WHERE MailStoreDomainId = ? AND Lurnum = ?)";

// One for the whole process: a due check and its claim run as one step.
std::mutex& RefreshLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::uint8_t> Bytes(const vex::ByteStream& stream) {
  return std::vector<std::uint8_t>(stream.Data(), stream.Data() + stream.Size());
}

// A time column that is NULL reads as -1; the tables treat an empty time as 0.
std::int64_t TimeOrZero(std::int64_t seconds) { return seconds < 0 ? 0 : seconds; }

// Equal times count as ended. The undo in UpdateMSDomainsInfo relies on this when it sets the
// start back to the completion time.
bool IsRunning(std::int64_t start, std::int64_t completion) { return start != 0 && start > completion; }

// A run is taken as abandoned (its process died) once it has gone on for more than
// three mean durations and more than the refresh interval.
bool IsAbandoned(const DomainState& d, std::int64_t now) {
  if (!IsRunning(d.start_time, d.completion_time)) return false;
  const std::int64_t running_for = now - d.start_time;
  // Both limits must be passed. With a mean of 600 seconds and an interval of 1 hour, 1800 seconds
  // are not enough and the run is abandoned after 3600; with a mean of 2000 it takes more than
  // 6000. A mean of 0, before any run has completed, leaves the interval alone to decide. The
  // casts keep the products in 64 bits.
  return running_for > 3 * static_cast<std::int64_t>(d.mean_duration) &&
         running_for > static_cast<std::int64_t>(d.interval_hours) * 3600;
}

bool IsDue(const DomainState& d, std::int64_t now) {
  // No start time means a row that has never been refreshed, or one that
  // TriggerAddressLookupForAllDomains has reset; the interval does not matter then.
  if (d.start_time == 0) return true;
  if (d.completion_time >= d.start_time) {
    // A run completed at 10:00 with an interval of 4 hours is due from 14:00 on.
    return now >= d.completion_time + static_cast<std::int64_t>(d.interval_hours) * 3600;
  }
  // The start lies after the completion here, so a run is under way and a new one may begin only
  // if it is abandoned.
  return IsAbandoned(d, now);
}

}  // namespace

// Fills domain_ from the row of the current domain name. A missing row is no error: the result is
// true with `found` false. The version stamp read here is what the later claim, delete and undo
// compare against, so each of them acts only on the row as it was last read.
bool MailStore::ReadDomainRow(bool& found) {
  ODBCRecord record(database());
  record.SetTable(schema::kMsDomains);
  // Read into locals first, so that the -1 of a NULL time never reaches domain_.
  std::int64_t completion = 0, start = 0;
  record.AddColumn(u"MailStoreDomainId", &domain_.domain_id, TypeTag::kInt32);
  record.AddColumn(u"LastAddressRefreshCompleteSequenceNumber", &domain_.run_number, TypeTag::kInt32);
  record.AddColumn(u"LastAddressRefreshCompleteTime", &completion, TypeTag::kTime);
  record.AddColumn(u"LastAddressRefreshStartTime", &start, TypeTag::kTime);
  record.AddColumn(u"AddressRefreshIntervalHours", &domain_.interval_hours, TypeTag::kInt32);
  record.AddColumn(u"MeanRefreshDuration", &domain_.mean_duration, TypeTag::kInt32);
  record.AddColumn(u"REPLICAID", &domain_.replica_id, TypeTag::kWide);
  record.AddColumn(u"Lurnum", &domain_.version_stamp, TypeTag::kBytes);
  record.AddIdentifier(u"DomainName", domain_name_, TypeTag::kWide);
  if (!record.DoGetFirstValue(found)) return false;
  if (found) {
    domain_.completion_time = TimeOrZero(completion);
    domain_.start_time = TimeOrZero(start);
  }
  return true;
}

bool MailStore::GetMSDomainsInfo() {
  constexpr const char16_t* kFunction = u"MailStore::GetMSDomainsInfo";
  // Runs at most twice: the first pass may insert the missing row, and the second reads it back to
  // obtain its id and version stamp.
  for (bool inserted = false;; inserted = true) {
    bool found = false;
    if (environment_.database == nullptr || !ReadDomainRow(found)) {
      vex::LogMessageW(vex::kLogLevelError,
                       u"%s - Error occurred trying to retrieve mailstore domain information.", kFunction);
      return false;
    }
    if (found) return true;
    if (inserted) return false;  // the row just inserted cannot be read back
    vex::LogMessageW(vex::kLogLevelDebug,
                     u"%s - Requested Domain - %s info does not currently exist.  It will be inserted",
                     kFunction, domain_name_.c_str());
    if (!InsertMSDomainsInfo()) {
      vex::LogMessageW(vex::kLogLevelError,
                       u"%s - Error occurred trying to insert new domain information - %s.", kFunction,
                       domain_name_.c_str());
      return false;
    }
  }
}

// More than a question: when the refresh is due, this also claims it, by removing leftover rows
// and writing the new start time. True therefore means that the caller now holds the run and has
// to end it through UpdateMSDomainsInfo, as completed or as failed.
bool MailStore::IsAddressRefreshDue() {
  if (!LoadDomainName() || !GetMSDomainsInfo()) return false;
  // Holds off other threads of this process only. Against other processes, and against a row that
  // went stale before the lock was taken, the version stamp in the statements below decides.
  std::lock_guard lock(RefreshLock());
  const std::int64_t now = clock().UnixSeconds();
  if (!IsDue(domain_, now)) return false;
  if (IsAbandoned(domain_, now)) {
    vex::LogMessageW(
        vex::kLogLevelWarning,
        u"%s - The address refresh of %s that started at %I64d has not ended for %I64d seconds; it is "
        u"taken as abandoned and its address rows above run %d are removed.",
        u"MailStore::IsAddressRefreshDue", domain_name_.c_str(), domain_.start_time, now - domain_.start_time,
        domain_.run_number);
  }
  // Rows above the last completed run belong to no run that goes on: one that was
  // abandoned, or one whose process died before the domain was made due again. A new
  // run starts without them, so that it never holds an entry twice.
  if (!DeleteAbandonedRun()) return false;
  domain_.start_time = now;
  // The row is read again because the update has changed its version stamp; with the old one a
  // later undo would not find the row.
  return SetMsDomainsRefreshStart() && GetMSDomainsInfo();
}

bool MailStore::DeleteAbandonedRun() {
  ODBCRecord record(database());
  record.set_log_not_found(false);
  // Bound in the order of the question marks in the statement; the domain id appears twice because
  // the delete and its subquery each name it.
  record.AddValue(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  record.AddValue(u"SequenceNumber", domain_.run_number, TypeTag::kInt32);
  record.AddValue(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  record.AddValue(u"Lurnum", Bytes(domain_.version_stamp), TypeTag::kBytes);
  // Status 100 is ODBC's "no data": there were no leftover rows to delete, which is the usual case
  // and counts as success.
  return record.DoSetValue(false, nullptr, kDeleteAbandonedRun) || record.status() == 100;
}

bool MailStore::SetMsDomainsRefreshStart() {
  ODBCRecord record(database());
  record.SetTable(schema::kMsDomains);
  record.AddValue(u"LastAddressRefreshStartTime", domain_.start_time, TypeTag::kTime);
  record.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  // Makes the claim exclusive: once another instance has updated the row, its stamp differs and
  // this update matches nothing.
  record.AddIdentifier(u"Lurnum", Bytes(domain_.version_stamp), TypeTag::kBytes);
  if (!record.DoSetValue()) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Error updating msdomain record in database",
                     u"MailStore::SetMsDomainsRefreshStart");
    return false;
  }
  return true;
}

// Ends a claimed run. On success it records the completion, the run number and the new mean
// duration. On failure it removes the run's address rows and puts the start time back, so that the
// domain no longer looks busy. The success path expects domain_.run_number to have been raised to
// the number of this run already.
bool MailStore::UpdateMSDomainsInfo(bool failed) {
  if (environment_.database == nullptr) return false;
  if (!failed) {
    const std::int64_t now = clock().UnixSeconds();
    ODBCRecord record(database());
    record.SetTable(schema::kMsDomains);
    record.AddValue(u"LastAddressRefreshStartTime", domain_.start_time, TypeTag::kTime);
    record.AddValue(u"LastAddressRefreshCompleteSequenceNumber", domain_.run_number, TypeTag::kInt32);
    record.AddValue(u"LastAddressRefreshCompleteTime", now, TypeTag::kTime);
    domain_.completion_time = now;
    // Guards the division below.
    if (domain_.run_number > 0) {
      // Running mean over all completed runs. For run 4 with a mean of 600 and a duration of 1000
      // seconds: (3 * 600 + 1000) / 4 = 700. For run 1 the old mean has weight 0 and the duration
      // itself becomes the mean.
      const std::int64_t total = static_cast<std::int64_t>(domain_.run_number - 1) * domain_.mean_duration +
                                 (now - domain_.start_time);
      domain_.mean_duration = static_cast<std::int32_t>(total / domain_.run_number);
      record.AddValue(u"MeanRefreshDuration", domain_.mean_duration, TypeTag::kInt32);
    }
    // An empty id leaves the stored one as it is.
    if (!domain_.replica_id.empty()) record.AddValue(u"REPLICAID", domain_.replica_id, TypeTag::kWide);
    record.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
    // The row must still hold the run before this one as its last completed; if another run has
    // been completed meanwhile, nothing is overwritten.
    record.AddIdentifier(u"LastAddressRefreshCompleteSequenceNumber", domain_.run_number - 1, TypeTag::kInt32);
    if (!record.DoSetValue()) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error updating msdomain record in database",
                       u"MailStore::UpdateMSDomainsInfo");
      return false;
    }
    return true;
  }

  // Undo: only a run that is still going on in the row as this object last read it.
  ODBCRecord read(database());
  read.SetTable(schema::kMsDomains);
  std::int64_t start = 0, completion = 0;
  // Taken from the row and not from domain_.run_number, which may already be the number of the
  // failed run.
  std::int32_t completed_run = 0;
  read.AddColumn(u"LastAddressRefreshStartTime", &start, TypeTag::kTime);
  read.AddColumn(u"LastAddressRefreshCompleteSequenceNumber", &completed_run, TypeTag::kInt32);
  read.AddColumn(u"LastAddressRefreshCompleteTime", &completion, TypeTag::kTime);
  read.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  read.AddIdentifier(u"Lurnum", Bytes(domain_.version_stamp), TypeTag::kBytes);
  bool found = false;
  // No row under this stamp means that it has changed since it was read, so the run is no longer
  // this object's to undo.
  if (!read.DoGetFirstValue(found) || !found) return true;
  start = TimeOrZero(start);
  completion = TimeOrZero(completion);
  if (!IsRunning(start, completion)) return true;

  ODBCRecord remove(database());
  remove.set_log_not_found(false);
  remove.SetTable(schema::kMsAddresses);
  remove.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  // With run 7 completed, the rows of run 8 and above go and those of run 7 stay in use.
  remove.AddIdentifier(u"SequenceNumber", completed_run, TypeTag::kInt32, true, Operator::kGreater);
  // The result is not checked, so the start time is restored either way; rows left behind are
  // removed by DeleteAbandonedRun when the next run is claimed.
  remove.DeleteRecord();

  ODBCRecord restore(database());
  restore.SetTable(schema::kMsDomains);
  // Start equal to completion reads as not running. If no run has ever completed, both are 0 and
  // the domain is due at once; otherwise the interval counts from the last completion.
  restore.AddValue(u"LastAddressRefreshStartTime", completion, TypeTag::kTime);
  restore.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  restore.AddIdentifier(u"Lurnum", Bytes(domain_.version_stamp), TypeTag::kBytes);
  return restore.DoSetValue();
}

// Makes each domain due by clearing its start time, except where a run may still be in progress.
// Nothing is refreshed here: the next IsAddressRefreshDue call for a domain finds the zero and
// claims the run.
bool MailStore::TriggerAddressLookupForAllDomains() {
  constexpr const char16_t* kFunction = u"MailStore::TriggerAddressLookupForAllDomains";
  if (environment_.database == nullptr) return false;
  ODBCRecord read(database());
  read.SetTable(schema::kMsDomains);
  std::vector<std::int32_t> ids, means;
  std::vector<std::int64_t> starts, completions;
  // FetchAll adds one element per row to each list, so index i is the same domain in all four.
  read.AddColumn(u"MailStoreDomainId", &ids, TypeTag::kInt32);
  read.AddColumn(u"LastAddressRefreshStartTime", &starts, TypeTag::kTime);
  read.AddColumn(u"LastAddressRefreshCompleteTime", &completions, TypeTag::kTime);
  read.AddColumn(u"MeanRefreshDuration", &means, TypeTag::kInt32);
  int rows = 0;
  if (!read.FetchAll(rows)) return false;
  const std::int64_t now = clock().UnixSeconds();
  bool all_done = true;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::int64_t start = TimeOrZero(starts[i]);
    // With a mean of 600 seconds, a run started 1500 seconds ago is left alone and one started
    // 2000 seconds ago is reset. Unlike IsAbandoned, this does not wait for the refresh interval
    // as well.
    if (IsRunning(start, TimeOrZero(completions[i])) && now - start <= 3 * static_cast<std::int64_t>(means[i])) {
      continue;  // a run may still be going on
    }
    ODBCRecord update(database());
    update.SetTable(schema::kMsDomains);
    update.AddValue(u"LastAddressRefreshStartTime", std::int64_t{0}, TypeTag::kTime);
    update.AddIdentifier(u"MailStoreDomainId", ids[i], TypeTag::kInt32);
    if (!update.DoSetValue()) {
      vex::LogMessageW(vex::kLogLevelWarning, u"%s - Error updating all msdomains rows to trigger refresh",
                       kFunction);
      // One failed row does not stop the others; it only turns the final result to false.
      all_done = false;
    }
  }
  return all_done;
}

void MailStore::ResetAddressLookupBatch() { batch_.Reset(); }

// Queues one row under the current domain and run number, and sends the batch when it is full. For
// the first 19 rows true means only that the row is waiting; the result of the twentieth speaks
// for the whole batch. After the last row the caller must call FinishAddressLookupInfoUpdate, or
// the remainder is never sent.
bool MailStore::AddAddressLookupInfo(std::int32_t type, std::u16string_view display_name,
                                     std::u16string_view mailbox_key, std::u16string_view smtp_address,
                                     std::u16string_view server_name, std::u16string_view mailbox_location,
                                     std::span<const std::uint8_t> unid) {
  batch_.Add(domain_.domain_id, domain_.run_number, type, display_name, mailbox_key, smtp_address, server_name,
             mailbox_location, unid);
  if (batch_.rows() < AddressLookupBatch::kRowsPerStatement) return true;
  return FinishAddressLookupInfoUpdate();
}

bool MailStore::FinishAddressLookupInfoUpdate() {
  // Nothing to send, so neither the pause point nor an insert slot is used up.
  if (batch_.rows() == 0) {
    batch_.Reset();
    return true;
  }
  // Passed once per statement and not per row: 45 rows come through here three times, with 20, 20
  // and 5.
  AddressRefreshPausePoint();
  WaitForInsertSlot(clock());
  batch_.Close();
  bool sent = false;
  if (environment_.database != nullptr) {
    ODBCRecord record(database());
    batch_.BindTo(record);
    sent = record.DoSetValue(false, nullptr, batch_.text());
  }
  if (!sent) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Error adding record to database by DoSetValue",
                     u"MailStore::FinishAddressLookupInfoUpdate");
  }
  // Emptied after a failure too: the rows are not kept for another try, and the next batch starts
  // clean.
  batch_.Reset();
  return sent;
}

// Looks only at rows already sent for the current run; one still waiting in the batch is not
// found.
bool MailStore::FindAddressLookupRow(std::u16string_view mailbox_key) {
  if (environment_.database == nullptr) return false;
  ODBCRecord record(database());
  record.SetTable(schema::kMsAddresses);
  std::int64_t key = 0;
  record.AddColumn(u"MailStoreAddressKey", &key, TypeTag::kInt64);
  record.AddIdentifier(u"MailStoreDomainId", domain_.domain_id, TypeTag::kInt32);
  record.AddIdentifier(u"SequenceNumber", domain_.run_number, TypeTag::kInt32);
  record.AddIdentifier(u"MailboxKey", std::u16string(mailbox_key), TypeTag::kWide);
  bool found = false;
  // Both are needed, since the read also succeeds when there is no such row.
  return record.DoGetFirstValue(found, nullptr, 1) && found;
}

// Whatever prevents the setting from being looked up (no database, no instance row, no trait
// manager) leaves the refresh allowed.
bool MailStore::IsAddressRefreshAllowed() {
  if (environment_.database == nullptr) return true;
  ODBCRecord record(database());
  record.SetTable(schema::kServerInstanceV);
  std::string server_config, service_instance, host_instance;
  record.AddColumn(u"ServerConfigId", &server_config, TypeTag::kNarrow);
  record.AddColumn(u"ServiceInstanceId", &service_instance, TypeTag::kNarrow);
  record.AddColumn(u"HostInstanceId", &host_instance, TypeTag::kNarrow);
  record.AddIdentifier(u"scServiceName", environment_.service_name, TypeTag::kNarrow);
  record.AddIdentifier(u"scMachineName", environment_.machine_name, TypeTag::kNarrow);
  bool found = false;
  if (!record.DoGetFirstValue(found) || !found) return true;
  database::TraitManager* traits =
      environment_.traits != nullptr ? environment_.traits : database::GetTraitManager(&database());
  if (traits == nullptr) return true;
  std::u16string value;
  // The id is read as text; atoi turns an empty or non-numeric one into 0.
  const bool has_trait = traits->GetTrait(value, kAddressRefreshTrait, std::atoi(host_instance.c_str()), -1, -1);
  return database::TraitFlag(has_trait, value, true);
}

}  // namespace mailstore
