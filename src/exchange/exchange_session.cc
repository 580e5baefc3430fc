// The process-wide MAPI session of MailStoreExchange: the logon pass, its profile, the
// default store and the store-management interface, and their release.
#include <unistd.h>

#include <string>

#include "common/registry.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "exchange/session_state.h"
#include "logging/log_call.h"
#include "platform/mapi/profiles.h"

namespace exchange {
namespace {

using namespace mapi;

constexpr const char16_t* kInitialize = u"MailStoreExchange::Initialize";
// The logon names its own profile and asks for a session of its own, so neither a default profile
// nor a shared session can stand in for it.
constexpr ULONG kLogonFlags = MAPI_NT_SERVICE | MAPI_NO_MAIL | MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE | MAPI_NEW_SESSION;
// The one CopyProfile failure that Initialize tolerates: it goes on to log on with the private
// profile as it already stands.
constexpr HRESULT kCopyOverProfileInUse = HR(0x80070005);
constexpr std::size_t kMaxProfileName = 260;
constexpr std::size_t kMaxDirectory = 261;

// The working directory, or empty when it cannot be read (or is longer than 260).
std::string WorkingDirectory() {
  // The 261 bytes hold a path of 260 and its terminator; getcwd fails on a longer one, which gives
  // the empty result.
  char buffer[kMaxDirectory];
  return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// The objects one logon pass opens.
struct PassObjects {
  // Kept local to the pass until it ends, so other threads never see a session whose stores are
  // still being opened.
  MapiPtr<IMAPISession> session;
  MapiPtr<IMsgStore> default_store;
  MapiPtr<IExchangeManageStore> manage_store;
};

}  // namespace

SessionState& SessionState::Get() {
  // Never destroyed: a session still open at exit would otherwise be released after the
  // MAPI layer's own process-wide state is gone.
  static SessionState* state = new SessionState();
  return *state;
}

// The acquire load pairs with the release store in Initialize: a thread that sees true also sees
// the pointers written before it. No lock is held, so the pointer is good only until Uninitialize
// releases the session.
IMAPISession* MailStoreExchange::SessionObject() {
  SessionState& state = SessionState::Get();
  return state.initialised.load(std::memory_order_acquire) ? state.session.get() : nullptr;
}

// Can be null even after a successful Initialize, because a pass that logs on but cannot open the
// default store still counts as initialised.
IMsgStore* MailStoreExchange::DefaultStore() {
  SessionState& state = SessionState::Get();
  return state.initialised.load(std::memory_order_acquire) ? state.default_store.get() : nullptr;
}

IExchangeManageStore* MailStoreExchange::ManageStore() {
  SessionState& state = SessionState::Get();
  return state.initialised.load(std::memory_order_acquire) ? state.manage_store.get() : nullptr;
}

// Runs at most one pass at a time and returns at once when a session is already open. A logon is
// enough for true; the default store and the store-management interface may still be missing, so
// callers must test those pointers separately.
bool MailStoreExchange::Initialize() {
  SessionState& state = SessionState::Get();
  if (state.initialised.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(state.pass_mutex);
  // Another thread may have finished its pass while this one waited for the mutex; without the
  // second test the session would be opened twice and the first one replaced under its users.
  if (state.initialised.load(std::memory_order_acquire)) return true;

  bool initialised = false;
  bool mapi_initialised = false;
  PassObjects objects;
  std::unique_ptr<MapiEntryId> default_id;
  try {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in CoInitialize, result=0x%08x.", kInitialize,
                       Hex(hr));
      return false;
    }
    // MAPI may move the process's working directory; it is put back once the store is open.
    std::string remembered;
    if (state.directory_restored.load() == 0) remembered = WorkingDirectory();
    // COM has just been initialised above with the threading model wanted here, so MAPI is told
    // not to do it again.
    MAPIINIT_0 init{MAPI_INIT_VERSION, MAPI_NO_COINIT};
    hr = MAPIInitialize(&init);
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in MAPIInitialize, result=0x%08x.", kInitialize,
                       Hex(hr));
    } else {
      mapi_initialised = true;
      // The second round is reached only through the continue after a failed OpenMsgStore; every
      // other outcome leaves the loop by break, with initialised telling whether a session was
      // won.
      for (int attempt = 1; attempt <= 2; ++attempt) {
        std::u16string base;
        hr = GetProfileName(base);
        if (FAILED(hr)) {
          vex::LogMessageW(vex::kLogLevelWarning,
                           u"%s - Failed to get Agent profile name in GetProfileName, result=0x%08x.",
                           kInitialize, Hex(hr));
        }
        MapiPtr<IProfAdmin> admin;
        hr = MAPIAdminProfiles(0, admin.put());
        if (FAILED(hr)) {
          vex::LogMessageW(vex::kLogLevelWarning, u"%s - Failed in MAPIAdminProfiles, result=0x%08x.",
                           kInitialize, Hex(hr));
          break;
        }
        const std::u16string private_name = base + kPrivateProfileSuffix;
        const std::string base_narrow = Narrow(base);
        const std::string private_narrow = Narrow(private_name);
        // The result is ignored because the private profile need not exist yet. Deleting it first
        // lets the copy start from the current base profile, including after the public-folder
        // setting has been inverted.
        admin->DeleteProfile(private_narrow.c_str(), 0);
        hr = admin->CopyProfile(base_narrow.c_str(), nullptr, private_narrow.c_str(), 0, 0);
        if (FAILED(hr) && hr != kCopyOverProfileInUse) {
          vex::LogMessageW(vex::kLogLevelWarning,
                           u"%s - Failed in CopyProfile %s to profile %s, result=0x%08x.", kInitialize,
                           base.c_str(), private_name.c_str(), Hex(hr));
          break;
        }
        hr = MAPILogonEx(0, private_narrow.c_str(), nullptr, kLogonFlags, objects.session.put());
        if (FAILED(hr)) {
          vex::LogMessageW(vex::kLogLevelWarning, u"%s - Failed in MAPILogonEx, profile='%s', result=0x%08x.",
                           kInitialize, private_name.c_str(), Hex(hr));
          break;
        }
        vex::LogMessageW(vex::kLogLevelDebug, u"%s - MAPILogonEx succesful for profile '%s'.", kInitialize,
                         private_name.c_str());
        // From here on a break keeps the session: later failures are logged, but they do not turn
        // the pass into a failure.
        initialised = true;

        hr = GetDefaultMsgStore(objects.session.get(), &default_id);
        if (FAILED(hr)) {
          vex::LogMessageW(vex::kLogLevelWarning, u"%s - Failed to get default message store, result=0x%08x.",
                           kInitialize, Hex(hr));
          break;
        }
        hr = objects.session->OpenMsgStore(0, default_id->size(), default_id->entry_id(), nullptr,
                                           MDB_NO_DIALOG | MDB_WRITE, objects.default_store.put());
        if (FAILED(hr)) {
          if (attempt == 1) {
            // Once more with the public-folder setting inverted and a fresh copy of the profile.
            ToggleIgnoreNoPFFlag();
            // The first session is dropped before the second logon, and initialised is taken back
            // so that a break early in round two is not reported as success.
            objects = PassObjects();
            default_id.reset();
            initialised = false;
            continue;
          }
          vex::LogMessageW(vex::kLogLevelWarning,
                           u"%s - Failed to open default message store, result=0x%08x.", kInitialize,
                           Hex(hr));
          break;
        }
        hr = objects.default_store->QueryInterface(IID_IExchangeManageStore,
                                                   reinterpret_cast<void**>(objects.manage_store.put()));
        if (FAILED(hr)) {
          vex::LogMessageW(vex::kLogLevelWarning, u"%s - Failed to get XMS, result=0x%08x.", kInitialize,
                           Hex(hr));
          break;
        }
        // Reached only when session, store and management interface are all open. The mark is set
        // whether or not a chdir was needed or worked, so later passes neither remember nor
        // restore a directory.
        if (state.directory_restored.load() == 0) {
          const std::string current = WorkingDirectory();
          // An empty remembered path means it could not be read, and then nothing is changed. With
          // "/a" remembered and "/b" current, the process goes back to "/a".
          if (!remembered.empty() && remembered != current && ::chdir(remembered.c_str()) != 0) {
            vex::LogMessageW(vex::kLogLevelError, u"%s - Unable to restore the current directory",
                             kInitialize);
          }
          state.directory_restored.exchange(1);
        }
        break;
      }
    }
  } catch (...) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Exception caught.", kInitialize);
    // An exception after the logon discards the session too, unlike an ordinary error result at
    // the same place.
    initialised = false;
  }
  default_id.reset();
  if (initialised) {
    // The pointers go in first and the flag last. Raising the flag earlier would let the lock-free
    // accessors read pointers that are still being written.
    state.session = std::move(objects.session);
    state.default_store = std::move(objects.default_store);
    state.manage_store = std::move(objects.manage_store);
    state.initialised.store(true, std::memory_order_release);
  } else {
    // The interfaces are released before MAPIUninitialize, since they must not outlive the MAPI
    // layer that made them; that call is made only if MAPIInitialize succeeded.
    objects = PassObjects();
    if (mapi_initialised) MAPIUninitialize();
  }
  return initialised;
}

// Takes the pass mutex so it cannot overlap a pass, and lowers the flag first so that new callers
// get null. The stores go before the session, and the session before MAPI and COM. It does not
// check whether a session is open, so it belongs after an Initialize that returned true.
bool MailStoreExchange::Uninitialize() {
  SessionState& state = SessionState::Get();
  std::lock_guard lock(state.pass_mutex);
  state.initialised.store(false, std::memory_order_release);
  state.manage_store.reset();
  state.default_store.reset();
  state.session.reset();
  MAPIUninitialize();
  CoUninitialize();
  return true;
}

// Returns S_OK on every path. When the registry key cannot be had, name keeps what the caller put
// there, which in Initialize is an empty string.
HRESULT MailStoreExchange::GetProfileName(std::u16string& name) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetProfileName";
  std::u16string profile;
  vex::Registry agents(std::u16string_view(kAgentsKey), true);
  if (agents.Create()) {
    // Zero-filled and one longer than the longest name, so the text is terminated and is empty if
    // the read stores nothing.
    char16_t buffer[kMaxProfileName + 1] = {};
    agents.ReadString(u"MAPIProfile", std::span<char16_t>(buffer, kMaxProfileName + 1), u"");
    profile = buffer;
    if (profile.empty()) {
      profile = kDefaultMapiProfile;
      vex::LogMessageW(vex::kLogLevelWarning,
                       u"%s - Defaulting Agent MAPI profile to '%s' as no registry entry found.", kFunction,
                       profile.c_str());
    }
    agents.Close();
  }
  vex::LogMessageW(vex::kLogLevelDebug, u"%s - Using Agent MAPI profile '%s' as base profile.", kFunction,
                   profile.c_str());
  if (!profile.empty()) name = profile;
  return S_OK;
}

// The inverted setting is written to the registry and so outlasts this pass. If the key cannot be
// opened nothing changes, and the second round runs with the same setting as the first.
void MailStoreExchange::ToggleIgnoreNoPFFlag() {
  vex::Registry agents(std::u16string_view(kAgentsKey), true);
  if (!agents.Open(true)) return;
  bool flag = false;
  agents.ReadBool(std::u16string_view(kIgnoreNoPublicFoldersValue), flag, false);
  agents.WriteBool(std::u16string_view(kIgnoreNoPublicFoldersValue), !flag);
  agents.Close();
}

// Looks through the session's message store table for the row flagged as default and makes a
// MapiEntryId from its entry id. Finding no such row gives E_FAIL, just as a failed table call
// does.
HRESULT MailStoreExchange::GetDefaultMsgStore(IMAPISession* session, std::unique_ptr<MapiEntryId>* entry_id) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetDefaultMsgStore";
  if (session == nullptr || entry_id == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  entry_id->reset();
  MapiPtr<IMAPITable> table;
  RowSetPtr rows;
  try {
    HRESULT hr = session->GetMsgStoresTable(0, table.put());
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelDebug, u"%s - GetMsgStoresTable failed, result=0x%08x.", kFunction,
                       Hex(hr));
    } else {
      // The loop below reads the values by position, so the flag must stay column 0 and the entry
      // id column 1.
      SizedSPropTagArray<2> columns;
      columns.aulPropTag[0] = PR_DEFAULT_STORE;
      columns.aulPropTag[1] = PR_ENTRYID;
      hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.put());
      if (FAILED(hr)) {
        vex::LogMessageW(vex::kLogLevelDebug, u"%s - HrQueryAllRows failed, result=0x%08x.", kFunction,
                         Hex(hr));
      } else if (rows.get() == nullptr || rows->cRows == 0) {
        vex::LogMessageW(vex::kLogLevelDebug, u"%s - HrQueryAllRows returned no rows.", kFunction);
      } else {
        for (ULONG i = 0; i < rows->cRows; ++i) {
          const SRow& row = rows->aRow[i];
          // MAPI puts an error tag in place of a property it cannot supply, so each tag is
          // compared before its value is used; the order of these tests matters.
          if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_DEFAULT_STORE || !row.lpProps[0].Value.b ||
              row.lpProps[1].ulPropTag != PR_ENTRYID) {
            continue;
          }
          const SBinary& id = row.lpProps[1].Value.bin;
          *entry_id = std::make_unique<MapiEntryId>(session, std::span<const BYTE>(id.lpb, id.cb));
          break;
        }
      }
    }
  } catch (...) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Exception caught.", kFunction);
  }
  // Cleanup has a try of its own, so an exception while releasing becomes E_FAIL and does not
  // reach the caller, even if an id was found.
  try {
    table.reset();
    rows.put();
  } catch (...) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Exception caught in cleanup.", kFunction);
    return E_FAIL;
  }
  return *entry_id != nullptr ? S_OK : E_FAIL;
}

}  // namespace exchange
