/*
 * Chooses and creates the mail store for the configured type and keeps the one that carries the
 * process's session. The type is read from the database on first need and cached; it then selects
 * a registered maker, which receives a copy of the current environment. Environment and makers
 * must therefore be in place before InitializeSession, which sets the insert pause, creates the
 * store and initializes it. UninitializeSession takes that store back, shuts it down and clears
 * the throttle.
 */
#include "mailstore/mail_store_factory.h"

#include <array>
#include <atomic>
#include <climits>
#include <mutex>

#include "common/ascii.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "logging/log_call.h"
#include "mailstore/folder_kind.h"
#include "mailstore/insert_throttle.h"
#include "mailstore/mail_store.h"

namespace mailstore {
namespace {

std::atomic<int> g_type{static_cast<int>(MailStoreType::kUnknown)};

struct Makers {
  std::mutex mutex;
  std::array<MailStoreMaker, 3> by_type;
};
Makers& TheMakers() {
  static Makers makers;
  return makers;
}

struct Session {
  std::mutex mutex;
  MailStoreHandle store;
};
Session& TheSession() {
  static Session session;
  return session;
}

// The decimal value of a command-line number as atoi reads it (leading blanks, a sign,
// digits up to the first other character), saturating instead of overflowing.
long long DecimalValue(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Growth stops once the value reaches INT_MAX, so the largest intermediate is 21474836469,
    // which fits long long; the clamp below brings it back to INT_MAX. "12ab" gives 12, and text
    // without digits gives 0, which the callers reject as below 1.
    if (value < INT_MAX) value = value * 10 + (*text - '0');
  }
  if (value > INT_MAX) value = INT_MAX;
  return negative ? -value : value;
}

}  // namespace

MailStoreType MailStoreTypeOf(std::u16string_view text) {
  if (vex::EqualsIgnoreAsciiCase(text, u"Exchange")) return MailStoreType::kExchange;
  if (vex::EqualsIgnoreAsciiCase(text, u"Notes")) return MailStoreType::kNotes;
  if (vex::EqualsIgnoreAsciiCase(text, u"Groupwise")) return MailStoreType::kGroupwise;
  return MailStoreType::kUnknown;
}

void RegisterMailStoreMaker(MailStoreType type, MailStoreMaker maker) {
  // kUnknown has no maker, so it is dropped before its value could serve as an array index.
  if (type == MailStoreType::kUnknown) return;
  Makers& makers = TheMakers();
  std::lock_guard lock(makers.mutex);
  makers.by_type[static_cast<std::size_t>(type)] = std::move(maker);
}

std::u16string MailStore::GetDBMailStoreType() {
  const MailStoreEnvironment environment = GetMailStoreEnvironment();
  std::u16string value;
  bool known = false;
  if (environment.database != nullptr) {
    database::ODBCRecord record(*environment.database);
    record.SetTable(database::schema::kServerConfig);
    record.AddColumn(u"MailStoreType", &value, database::TypeTag::kWide, u"Distinct");
    bool found = false;
    bool ok = record.DoGetFirstValue(found);
    while (ok && found) {
      // Rows with these two names are passed over until another type turns up; the first such row
      // decides, and later ones are not read.
      if (!vex::EqualsIgnoreAsciiCase(value, u"AppKelv") && !vex::EqualsIgnoreAsciiCase(value, u"Pellin")) {
        known = true;
        break;
      }
      ok = record.FetchNext(found);
    }
  }
  // Only logs: the value may still hold a skipped name, which MailStoreTypeOf maps to kUnknown
  // just like empty text.
  if (!known)
    vex::LogMessageW(vex::kLogLevelError, u"%s - Failed to find mail store type.",
                     u"MailStore::GetDBMailStoreType()");
  return value;
}

MailStoreHandle CreateMailStore() {
  int type = g_type.load(std::memory_order_relaxed);
  if (type == static_cast<int>(MailStoreType::kUnknown)) {
    type = static_cast<int>(MailStoreTypeOf(MailStore::GetDBMailStoreType()));
    // An unknown result equals the not-yet-read state, so the next call queries the database
    // again, while a known type sticks until ForgetMailStoreType.
    g_type.store(type, std::memory_order_relaxed);
  }
  if (type == static_cast<int>(MailStoreType::kUnknown)) {
    vex::LogMessageW(vex::kLogLevelInfo, u"Unknown mail store type");
    return MailStoreHandle();
  }
  MailStoreMaker maker;
  {
    Makers& makers = TheMakers();
    std::lock_guard lock(makers.mutex);
    // The maker is copied out so that it runs without the lock and may itself register makers or
    // create stores.
    maker = makers.by_type[static_cast<std::size_t>(type)];
  }
  if (!maker) return MailStoreHandle();
  return MailStoreHandle(maker(GetMailStoreEnvironment()));
}

MailStoreType CachedMailStoreType() { return static_cast<MailStoreType>(g_type.load(std::memory_order_relaxed)); }

void ForgetMailStoreType() { g_type.store(static_cast<int>(MailStoreType::kUnknown), std::memory_order_relaxed); }

bool MailStore::InitializeSession(const char* objects_per_period, const char* period_seconds) {
  constexpr const char* kFunction = "MailStore::InitializeSession(..)";
  constexpr const char* kNoThrottling = "%s - No throttling of MsAddresses inserts will occur.";
  // An absent count stays 0 and is not logged as invalid; it ends in the no-throttling warning
  // below.
  long long objects = 0;
  if (objects_per_period != nullptr) {
    objects = DecimalValue(objects_per_period);
    if (objects < 1) {
      vex::LogMessage(vex::kLogLevelError, "%s - Invalid MsAddresses objects to insert value=[%s].",
                      kFunction, objects_per_period);
      objects = 0;
    }
  }
  std::int32_t pause = 0;
  if (period_seconds == nullptr) {
    vex::LogMessage(vex::kLogLevelWarning, kNoThrottling, kFunction);
  } else {
    const long long seconds = DecimalValue(period_seconds);
    if (seconds < 1) {
      vex::LogMessage(vex::kLogLevelError,
                      "%s - Invalid time period in seconds to insert MsAddresses objects value=[%s].",
                      kFunction, period_seconds);
      vex::LogMessage(vex::kLogLevelWarning, kNoThrottling, kFunction);
    } else if (objects < 1) {
      vex::LogMessage(vex::kLogLevelWarning, kNoThrottling, kFunction);
    } else {
      // Both casts are lossless, since DecimalValue never returns more than INT_MAX.
      pause = InsertPauseFor(static_cast<std::int32_t>(objects), static_cast<std::int32_t>(seconds));
      vex::LogMessage(vex::kLogLevelInfo,
                      "%s - MsAddresses table inserts throttled to %d inserts per %d seconds", kFunction,
                      static_cast<int>(objects), static_cast<int>(seconds));
    }
  }
  // Stored even when 0, so a pause from an earlier session does not carry over.
  SetInsertPause(pause);

  MailStoreHandle store = CreateMailStore();
  {
    Session& session = TheSession();
    std::lock_guard lock(session.mutex);
    // The handle is kept before Initialize runs and stays if that fails, so UninitializeSession
    // still reaches this store. Initialize itself runs outside the lock, leaving SessionMailStore
    // callers unblocked meanwhile.
    session.store = store;
  }
  return !store.IsEmpty() && store->Initialize();
}

MailStoreHandle SessionMailStore() {
  Session& session = TheSession();
  std::lock_guard lock(session.mutex);
  return session.store;
}

bool UninitializeSession() {
  MailStoreHandle store;
  {
    Session& session = TheSession();
    std::lock_guard lock(session.mutex);
    store = std::move(session.store);
  }
  // Having no session counts as success.
  const bool result = store.IsEmpty() || store->Uninitialize();
  // Cleared after the shutdown, whatever its result.
  ResetInsertThrottle();
  return result;
}

}  // namespace mailstore
