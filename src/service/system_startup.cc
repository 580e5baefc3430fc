// SCS::InitializeSystem and SCS::SystemShutdown: the start-up of every part of the service
// in order, and their stop in reverse order under the shutdown watchdog.
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "common/code_page.h"
#include "common/crypto_engine.h"
#include "common/registry.h"
#include "database/db_config.h"
#include "database/odbc_database.h"
#include "database/trait_manager.h"
#include "ldap/directory_access.h"
#include "ldap/stored_credentials.h"
#include "logging/log_call.h"
#include "logging/log_settings.h"
#include "logging/message_text.h"
#include "logging/registry_log_settings_store.h"
#include "mailstore/mail_store.h"
#include "mailstore/mail_store_factory.h"
#include "mailstore/refresh_pause.h"
#include "platform/dcerpc/rpc_server.h"
#include "rpc/kelv_rpc_server.h"
#include "rpc/service_identity.h"
#include "service/mail_stores.h"
#include "service/scs.h"
#include "service/start_markers.h"

namespace service {
namespace {

constexpr char kFailureLine[] = "Failure, see log for details\n";
constexpr char kBuildTime[] = "19:44:19";
constexpr char kBuildDate[] = "Nov 11 2010";
// How long the start-up waits for the RPC server thread to listen on its endpoints.
constexpr std::chrono::seconds kRpcListenLimit{30};
constexpr std::chrono::milliseconds kRpcListenPoll{10};

// A failed conversion gives an empty string, so it blanks a log argument instead of stopping the
// start-up.
std::u16string Wide(const std::string& narrow) {
  auto wide = vex::ToWide(narrow, vex::DefaultNarrowMode());
  return wide ? *wide : std::u16string();
}

// Logs the message module's text of `event_id`, formatted with the arguments.
template <class... A>
void LogText(int level, std::uint32_t event_id, A... args) {
  // The arguments must fit the placeholders of the event's text in order and type; the compiler
  // cannot check this because the text is loaded at run time.
  const std::u16string format = vex::LoadMessageTextW(event_id);
  vex::LogEventW(level, event_id, format.c_str(), args...);
}

// `size` excludes the terminator. The buffer is cut at its first NUL, since otherwise an empty
// value would keep its full length and fail the callers' empty() tests.
std::string ReadString(vex::Registry& key, const char* name, std::size_t size) {
  std::string buffer(size + 1, '\0');
  if (!key.ReadString(name, std::span<char>(buffer.data(), buffer.size()))) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// The machine's DNS host name: the resolver's canonical name of the host name.
bool DnsHostName(std::string& name, int& error) {
  // gethostname need not terminate a truncated name; the zeroed array and the size less one
  // guarantee a terminator.
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) {
    error = errno;
    return false;
  }
  // The plain host name is the fallback: a resolver failure still counts as success, and only
  // gethostname can make this function fail.
  name = host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* info = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &info) == 0) {
    if (info != nullptr && info->ai_canonname != nullptr) name = info->ai_canonname;
    ::freeaddrinfo(info);
  }
  if (name.size() > 255) name.resize(255);
  return true;
}

}  // namespace

// Returns false so that a start-up step can end with `return Fail(code)`; InitializeSystem hands
// the stored code to its caller.
bool SCS::Fail(std::uint32_t code) {
  exit_code_ = code;
  Console("%s", kFailureLine);
  return false;
}

// The steps run inside one lambda, so a failure leaves at its first `return` and still passes the
// common end below. Parts already started are not stopped here; the null checks and the
// crypto_started_ and log_started_ flags let SystemShutdown cope with a start that got only part
// of the way.
bool SCS::InitializeSystem(std::string_view label, const char* objects_per_period, const char* period_seconds,
                           std::uint32_t* exit_code) {
  SetStatus("InitializeSystem");
  start_time_ = clock_.UnixSeconds();
  {
    const std::time_t t = static_cast<std::time_t>(start_time_);
    std::tm local{};
    ::localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%b %d %Y", &local);
    start_date_ = date;
  }
  bool ok = [&] {
    label_ = std::string(label);
    vex::rpc::SetServiceLabel(label_);
    // The default instance, with no label or with kServiceLabel, reads its name from the registry;
    // for another label the label is the name.
    if (label_.empty() || label_ == kServiceLabel) {
      vex::Registry key(kServiceKey);
      if (key.Open(false)) server_name_ = ReadString(key, "Name", 200);
    } else {
      server_name_ = label_;
    }
    if (server_name_.empty()) {
      Console("\t\tUnable to identify the server name, exiting...\n");
      return Fail(kExitNoServerName);
    }
    // The default instance keeps its settings in kServiceKey itself, a labelled one in a subkey:
    // label "B" gives kServiceKey followed by "\B".
    key_path_ = label_.empty() || label_ == kServiceLabel ? std::string(kServiceKey)
                                                           : std::string(kServiceKey) + "\\" + server_name_;
    health_ = std::make_unique<TimerHealth>(clock_, last_wake_, key_path_);
    // An instance name that is already set wins over the dispatcher's key.
    if (instance_name_.empty()) {
      vex::Registry dispatcher(kDispatcherKey);
      if (dispatcher.Open(false)) instance_name_ = ReadString(dispatcher, "Name", 200);
    }

    vex::SetDefaultDebugLogLevel(4);
    // Static, so the store stays valid after this function returns, while the log is still
    // running.
    static vex::RegistryLogSettingsStore store;
    log_started_ = vex::StartDebugLog("MAST", std::string(kServiceLabel) + " " + server_name_,
                                      vex::kMailStoreLoggingKey, store, "", this);

    version_ = vex::LoadMessageText(1002).substr(0, 32);
    database::DbConfig::Instance();
    std::string displayed = version_;
    // Only a version ending in ".0" is shown with the build stamp: "7.0" gets it, "7.0.1" does
    // not. The size test keeps the subtraction from wrapping on shorter texts.
    if (version_.size() >= 2 && version_.compare(version_.size() - 2, 2, ".0") == 0) {
      displayed = version_ + " (built at " + kBuildTime + " on " + kBuildDate + ")";
    }
    LogText(vex::kLogLevelAlways, kEventStarting, Wide(server_name_).c_str(), Wide(displayed).c_str());
    SetTimer(kTimerStart, 1);
    Console("\tStarting Quillet Mail Store Service %s - Version %s\n", server_name_.c_str(), displayed.c_str());
    description_ = "Quillet Mail Store Service Version " + version_;

    if (!StartCryptoEngine()) return Fail(kExitCryptoEngine);
    if (!ReadComputerName()) return Fail(kExitComputerName);

    // directory_ keeps the ownership and the process-wide pointer only borrows it, which is why
    // SystemShutdown clears that pointer before the reset.
    directory_ = directory::DirectoryAccess::FromRegistry(clock_, directory::StoredCredentialDecoder());
    directory::SetProcessDirectory(directory_.get());
    std::srand(static_cast<unsigned>(clock_.UnixSeconds()));
    // Has to precede the creation of the RPC server, whose constructor takes the
    // max_rpc_connections_ that may be read here.
    ReadServiceSettings();

    LogText(vex::kLogLevelInfo, kEventStartingDatabase);
    Console("\t\tStarting Database...\n");
    database_ = std::make_unique<database::ODBCDatabase>();
    if (!database_->Connect()) return Fail(kExitDatabase);

    // The manager is first requested with the connected database; the call without an argument
    // below then fetches it for the environment.
    database::GetTraitManager(database_.get());
    mailstore::MailStoreEnvironment environment;
    // The environment borrows the database and the clock, so both must outlive the mail stores'
    // use of them.
    environment.database = database_.get();
    environment.clock = &clock_;
    environment.traits = database::GetTraitManager();
    environment.service_name = instance_name_;
    environment.machine_name = computer_name_;
    mailstore::SetMailStoreEnvironment(environment);
    RegisterMailStores();

    Console("\t\tStarting Zivadedad RPC..\n");
    rpc_server_ = std::make_unique<vex::rpc::CKelvRpcServer>(kRpcEndpoint, max_rpc_connections_);
    // The order matters: the mail session is set up first and the server starts only if that
    // worked, so no remote call arrives ahead of the session.
    if (!mailstore::MailStore::InitializeSession(objects_per_period, period_seconds) || !StartRpcServer()) {
      LogText(vex::kLogLevelError, kEventRpcThreadFailed);
      return Fail(kExitMailSystem);
    }
    if (!StartRefreshThread()) {
      LogText(vex::kLogLevelError, kEventRpcThreadFailed);
      return Fail(kExitMailSystem);
    }
    if (!StartSupervisorThread()) return Fail(kExitCryptoEngine);
    LogText(vex::kLogLevelAlways, kEventStarted);
    Console("\tQuillet Started\n");
    return true;
  }();
  SetStatus("SCS Initialized");
  // Written on failure only; after a successful start the caller's variable is unchanged, and null
  // is accepted.
  if (!ok && exit_code != nullptr) *exit_code = exit_code_;
  return ok;
}

bool SCS::StartCryptoEngine() {
  // Starting at 1 makes a failed Initialize count as a failure without setting a bit tested below,
  // so only the final error is logged.
  int status = 1;
  if (CE::Initialize()) status = CE::CheckStatus();
  // Set whatever the status, so SystemShutdown also terminates an engine that failed its check.
  crypto_started_ = true;
  if (status == 0) {
    LogText(vex::kLogLevelInfo, kEventCryptoWorking);
    return true;
  }
  // The bits are independent: status 6 logs the warnings for 2 and 4, then the final error.
  if (status & 2) LogText(vex::kLogLevelWarning, kEventRngInit);
  if (status & 4) LogText(vex::kLogLevelWarning, kEventRngSelfTest);
  if (status & 8) LogText(vex::kLogLevelWarning, kEventTdesSelfTest);
  if (status & 0x10) LogText(vex::kLogLevelWarning, kEventShaSelfTest);
  LogText(vex::kLogLevelError, kEventCryptoFailed);
  return false;
}

bool SCS::ReadComputerName() {
  int error = 0;
  std::string name;
  if (!DnsHostName(name, error)) {
    LogText(vex::kLogLevelWarning, kEventComputerName, error);
    return false;
  }
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  computer_name_ = name;
  computer_name_wide_ = Wide(name);
  return true;
}

void SCS::ReadServiceSettings() {
  const std::int64_t machine_start = MachineStartTime(clock_);
  StartMarkers markers;
  {
    vex::Registry key(key_path_);
    if (key.Open(false)) {
      std::uint32_t value = 0;
      // Zero is treated like a missing value and leaves the current setting alone. The registry
      // holds seconds, the member milliseconds: 30 becomes 30000.
      if (key.ReadDword("DbCheckIntervalSec", value) && value > 0) db_check_interval_ms_ = value * 1000;
      if (key.ReadDword("MaxRPCConnections", value) && value > 0) {
        max_rpc_connections_ = static_cast<std::int32_t>(value);
      }
      // Read before the block below writes 1; the other way round, each start would look like one
      // after an unclean stop. A missing value leaves the optional empty, which differs from a
      // stored 0.
      if (key.ReadDword("ServerIsRunning", value)) markers.server_is_running = value;
      if (key.ReadDword("SysStartTime", value)) markers.sys_start_time = value;
    }
  }
  const bool rewrite = ShouldRewriteSysStartTime(markers, machine_start);
  vex::Registry key(key_path_);
  if (key.Open(true)) {
    key.WriteDword("ServerIsRunning", 1);
    if (rewrite) key.WriteDword("SysStartTime", static_cast<std::uint32_t>(machine_start));
  }
}

// The RPC thread opens its endpoints and listens on its own; the start-up counts as done
// only once it listens, so an endpoint that cannot be opened fails the start instead of
// leaving a service that nobody can reach.
bool SCS::StartRpcServer() {
  if (!rpc_server_->Start()) return false;
  vex::rpc::RpcServer& server = vex::rpc::RpcServer::Process();
  std::chrono::milliseconds waited{0};
  while (!server.listening()) {
    // A thread that has ended will not listen any more, so this fails at once instead of using up
    // the limit. `waited` sums the requested sleeps, which allows 3000 polls of 10 ms.
    if (!rpc_server_->IsRunning() || waited >= kRpcListenLimit) return false;
    clock_.Sleep(kRpcListenPoll);
    waited += kRpcListenPoll;
  }
  return true;
}

void SCS::UndoRunningRefresh() {
  if (!mailstore::IsAddressRefreshRunning()) return;
  // The refresh is parked at its next batch (threads are not suspended here) and stays
  // parked until the process ends; its run is then recorded as failed.
  mailstore::PauseAddressRefresh(clock_, vex::Clock::kInfinite);
  mailstore::MailStoreHandle store = mailstore::CreateMailStore();
  if (!store) return;
  // Both loads must succeed before the update; if either fails, nothing is recorded.
  if (store->LoadDomainName() && store->GetMSDomainsInfo()) store->UpdateMSDomainsInfo(true);
}

// The watchdog timer spans the steps from here to KillTimer. Releasing goes from users to what
// they use: refresh and supervisor first, then incoming calls, then directory, database pool and
// mail session, with crypto engine and log last.
void SCS::SystemShutdown() {
  LogText(vex::kLogLevelAlways, kEventStopping);
  Console("\tStopping Quillet MailStore service...\n");
  stopping_.store(true);
  SetTimer(kTimerWatchdog, static_cast<int>(kShutdownWatchdog.count()));
  // An empty path means the start-up ended before the key was known. The 0 marks a clean stop,
  // which ShouldRewriteSysStartTime evaluates at the next start.
  if (!key_path_.empty()) {
    vex::Registry key(key_path_);
    if (key.Open(true)) key.WriteDword("ServerIsRunning", 0);
  }
  // Works through a mail store, so it has to run before the database pool is released.
  UndoRunningRefresh();
  StopSupervisorThread();
  // Calls still running use the directory, the database and the mail system session: the
  // endpoint stops taking calls and those running answer before any of them is released.
  if (rpc_server_) rpc_server_->StopListening();
  directory::SetProcessDirectory(nullptr);
  directory_.reset();
  if (database_) database_->ReleasePool(false);
  // The session is opened only after rpc_server_ has been created, so a null pointer also means
  // there is no session to close.
  if (rpc_server_) {
    mailstore::UninitializeSession();
    rpc_server_->Stop();
    rpc_server_.reset();
  }
  KillTimer(kTimerWatchdog);
  LogText(vex::kLogLevelAlways, kEventShutdownComplete);
  Console("\tQuillet Stopped\n");
  // Clearing each flag after use keeps a second call from terminating the engine or stopping the
  // log again.
  if (crypto_started_) CE::Terminate();
  crypto_started_ = false;
  if (log_started_) vex::StopDebugLog();
  log_started_ = false;
  description_.clear();
}

}  // namespace service
