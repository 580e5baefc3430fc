/*
 * Assembles a running mail store service in one process and one temporary folder, and takes it
 * apart again. Build works through the parts in the order they depend on each other: registry and
 * log, crypto engine, mail system, database, and last the RPC server that makes them reachable. It
 * stops at the first failure, whose text becomes error(), and the destructor copes with a
 * half-built object. The registry variable, log writer, crypto engine, mail store environment and
 * service label belong to the process and not to the object, which is why two instances would
 * disturb each other.
 */
#include "rpc/demo_organisation.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_json.h"
#include "platform/mapi/profiles.h"
#include "platform/mapi/relay_settings.h"

#include "common/crypto_engine.h"
#include "common/utf.h"
#include "database/connection_pool.h"
#include "database/odbc_database.h"
#include "database/odbc_record.h"
#include "database/trait_manager.h"
#include "logging/debug_log_file.h"
#include "logging/debug_logger.h"
#include "logging/event_log_sink.h"
#include "logging/log_settings.h"
#include "mailstore/mail_store_factory.h"
#include "platform/dcerpc/rpc_server.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"
#include "rpc/mail_store_operations.h"
#include "rpc/service_identity.h"
#include "test_support/fake_clock.h"
#include "test_support/smtp_listener.h"

namespace rpc_demo {
namespace {

// Adjacent literals are joined by the compiler, so QUILLET_SOURCE_DIR has to be defined as a
// quoted string.
constexpr char kDemoFolder[] = QUILLET_SOURCE_DIR "/packaging/demo/";
constexpr char16_t kServerDn[] = u"/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01";
constexpr char16_t kServiceDn[] = u"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=quilletservice";
constexpr char16_t kGoneDn[] = u"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=left.company";

// Accepts the registration and drops the entries, so the log writer can start without reaching the
// machine's event log.
class Journal : public vex::EventLogBackend {
 public:
  bool Register(const std::string&) override { return true; }
  void Deregister() override {}
  void Report(const vex::EventLogEntry&) override {}
};

// A file that cannot be opened reads as an empty string, so callers notice it only by what they
// then fail to find. Binary mode keeps carriage returns.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The log writer receives the addresses of `journal` and `log_store`, and the mail store
// environment those of `clock`, `db` and `traits`. Parts lives on the heap and is freed after the
// destructor's body, so the addresses hold until their users are stopped.
struct DemoOrganisation::Parts {
  std::string folder;
  Journal journal;
  vex::MemoryLogSettingsStore log_store;
  // Tells the destructor whether there is a log writer to stop, since Build can fail before it
  // runs.
  bool log_started = false;
  std::unique_ptr<test_support::SmtpListener> smtp;
  std::shared_ptr<mapi::MailSystem> mail_system;
  test_support::FakeClock clock;
  std::unique_ptr<database::ConnectionPool> pool;
  std::unique_ptr<database::ODBCDatabase> db;
  std::unique_ptr<database::TraitManager> traits;
  std::unique_ptr<vex::rpc::RpcServer> server;

  // Has to agree with Build: "log/" is the LogRoot written there, and "MAST" the first argument of
  // StartDebugLog.
  std::string LogFile() const {
    return folder + "/log/" + vex::DebugLogFile::HostNameForFiles() + "_MAST_01_0001.txt";
  }
};

std::string DemoOrganisation::Password() { return "demo-transcoder-password-of-40-character"; }

// Build uses *parts_, so that is made first. A failure does not throw; callers have to check
// error() before using the object.
DemoOrganisation::DemoOrganisation(int log_level) : parts_(std::make_unique<Parts>()) { error_ = Build(log_level); }

std::string DemoOrganisation::Build(int log_level) {
  Parts& p = *parts_;
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-demo-XXXXXX").string();
  // mkdtemp writes the real name over the X characters, so it needs a writable buffer. The folder
  // is recorded only after success, and the destructor deletes nothing while it is empty.
  if (::mkdtemp(pattern.data()) == nullptr) return "no temporary folder";
  p.folder = pattern;
  ::setenv("QUILLET_REGISTRY_DIR", p.folder.c_str(), 1);
  // The stream is a temporary, closed at the end of this statement, so the hive is complete on
  // disk before later steps look up a setting.
  std::ofstream(p.folder + "/HKEY_LOCAL_MACHINE.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
         "\"CryptoLibraryPath\"=\"" QUILLET_BUILD_DIR "/lib\"\r\n"
         "\"DorlePassword\"=\""
      << Password() << "\"\r\n";

  const std::string logging = vex::kMailStoreLoggingKey;
  // Cuts the last component off, as "A\B\C" gives "A\B": the folder settings go to the parent key,
  // the level to the service's own.
  const std::string parent = logging.substr(0, logging.rfind('\\'));
  p.log_store.WriteString(parent, "LogRoot", p.folder + "/log/");
  p.log_store.WriteDword(parent, "DailyLogFileFolder", 0);
  p.log_store.WriteDword(logging, "DebugLogLevel", static_cast<std::uint32_t>(log_level));
  vex::DebugLogOptions log_options;
  log_options.event_backend = &p.journal;
  log_options.machine_store = &p.log_store;
  p.log_started = vex::StartDebugLog("MAST", "Quillet Mail Store Service TEST", logging, p.log_store, "", nullptr,
                                     log_options);
  if (!p.log_started) return "the log writer did not start";
  // Ends an engine that may still be loaded from earlier in the process, so Initialize starts with
  // the registry written above.
  CE::Terminate();
  if (!CE::Initialize()) return "the crypto engine did not load";

  // The mail system, its outgoing mail to the listener, and the service's profile.
  p.smtp = std::make_unique<test_support::SmtpListener>(p.folder + "/smtp");
  if (!p.smtp->ready()) return "the SMTP listener did not start";
  const std::string mail_path = p.folder + "/mailsys.db";
  if (mapi::MailSystem::Create(mail_path, &p.mail_system) != mapi::S_OK) return "no mail system";
  for (const char* json : {"demo-org.json", "demo-handheld.json"}) {
    std::string import_error;
    if (mapi::ImportMailSystemJson(*p.mail_system, ReadWhole(std::string(kDemoFolder) + json), &import_error) !=
        mapi::S_OK) {
      return std::string(json) + " does not import: " + import_error;
    }
  }
  mapi::RelaySettings relay;
  relay.host = "127.0.0.1";
  relay.port = p.smtp->port();
  relay.connect_timeout_seconds = 60;
  if (mapi::WriteRelaySettings(*p.mail_system, relay) != mapi::S_OK) return "no relay settings";
  // The path is widened byte by byte, so it has to be plain ASCII.
  if (mapi::WriteProfile("QuilletServer", {std::u16string(mail_path.begin(), mail_path.end()), kServiceDn}) !=
      mapi::S_OK) {
    return "no MAPI profile";
  }

  // The configuration database.
  database::PoolSettings pool_settings;
  pool_settings.pool_size = 40;
  pool_settings.initialize_attempt_count = 1;
  p.pool = std::make_unique<database::ConnectionPool>(pool_settings, p.clock);
  p.db = std::make_unique<database::ODBCDatabase>(*p.pool, database::RecordSettings{});
  if (!p.db->ConnectWith("Provider=SQLite;Database=" + p.folder + "/KelvMgmt.sqlite3;")) {
    return "the configuration database does not open";
  }
  // The second row refers to ServerConfigId 1, the id the first row gets in a new database, so the
  // order matters and && skips it when the first fails.
  bool rows = Exec(u"INSERT INTO ServerConfig (ServerName, MailStoreType) VALUES ('MAIL01', 'Exchange')") &&
              Exec(u"INSERT INTO ServerInstance (ServerConfigId, ServiceName, MachineName) VALUES (1, 'MailStore01', "
                   u"'HOST01')");
  // The packaged rows (comment lines, then statements that end with a semicolon).
  std::istringstream script(ReadWhole(std::string(kDemoFolder) + "demo-userconfig.sql"));
  std::string line, statement;
  while (std::getline(script, line)) {
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      // The statement now ends in ";" and the added line break, and both are cut off. Only a
      // semicolon at the end of a line closes a statement, so one within a line stays part of it.
      statement.resize(statement.size() - 2);
      rows = rows && Exec(vex::ToUtf16(statement));
      statement.clear();
    }
  }
  const std::string gone = std::to_string(kNoMailbox);
  // Adds the user whose mailbox DN leads nowhere, on the same server DN the demo uses.
  rows = rows && Exec(u"INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerDN) VALUES (" +
                      vex::ToUtf16(gone) + u", 'Left Company', '" + kGoneDn + u"', '" + kServerDn + u"')");
  if (!rows) return "the demo rows cannot be written";
  p.traits = std::make_unique<database::TraitManager>(*p.db);
  mailstore::MailStoreEnvironment environment;
  // The environment keeps plain pointers, so it has to be replaced before the objects go, as the
  // destructor does.
  environment.database = p.db.get();
  environment.clock = &p.clock;
  environment.traits = p.traits.get();
  environment.service_name = "MailStore01";
  environment.machine_name = "HOST01";
  mailstore::SetMailStoreEnvironment(environment);
  exchange::RegisterExchangeMailStore();
  mailstore::ForgetMailStoreType();

  // The interface, served by the service's routines.
  vex::rpc::RuntimeSettings rpc_settings;
  rpc_settings.rpc_pipe_folder = p.folder + "/pipe";
  p.server = std::make_unique<vex::rpc::RpcServer>(rpc_settings);
  // Each step runs only while the status is good, so the final message carries the code of the
  // first one that failed.
  vex::rpc::RpcStatus status = p.server->UseProtseqEp(vex::rpc::kMailStoreProtseq, 10, vex::rpc::kMailStoreEndpoint);
  // Endpoint "0" leaves the choice of a free port to the system; tcp_port() tells which one it
  // was.
  if (status == vex::rpc::RPC_S_OK) status = p.server->UseProtseqEp("ncacn_ip_tcp", 10, "0");
  if (status == vex::rpc::RPC_S_OK) {
    auto routines = std::make_shared<vex::rpc::MailStoreOperations>();
    status = p.server->RegisterIf(vex::rpc::MailStoreInterface(),
                                  std::make_shared<vex::rpc::MailStoreDispatcher>(std::move(routines)), 64);
  }
  if (status == vex::rpc::RPC_S_OK) status = p.server->Listen(1, 64, true);
  if (status != vex::rpc::RPC_S_OK) return "the RPC server did not start (status " + std::to_string(status) + ")";
  vex::rpc::SetServiceLabel(kServiceLabel);
  return {};
}

DemoOrganisation::~DemoOrganisation() {
  Parts& p = *parts_;
  vex::rpc::SetServiceLabel("");
  // The server goes first, so no call can arrive while the session, database and mail system
  // behind it are taken down.
  p.server.reset();
  mailstore::UninitializeSession();
  exchange::MailStoreExchange(mailstore::MailStoreEnvironment{}).Uninitialize();
  mailstore::SetMailStoreEnvironment(mailstore::MailStoreEnvironment{});
  mailstore::ForgetMailStoreType();
  p.traits.reset();
  // The database is missing when Build failed early. It is released and destroyed before the pool
  // it was built on.
  if (p.db) p.db->ReleasePool(true);
  p.db.reset();
  p.pool.reset();
  p.mail_system.reset();
  p.smtp.reset();
  CE::Terminate();
  if (p.log_started) vex::StopDebugLog();
  ::unsetenv("QUILLET_REGISTRY_DIR");
  if (!p.folder.empty()) {
    // With an error code the removal does not throw, which would end the process if it left a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(p.folder, ignored);
  }
}

std::string DemoOrganisation::socket_path() const { return parts_->folder + "/pipe/KelvMailstore"; }
// Answers 0 when Build stopped before the server was made.
std::uint16_t DemoOrganisation::tcp_port() const { return parts_->server ? parts_->server->tcp_port() : 0; }
const std::string& DemoOrganisation::folder() const { return parts_->folder; }

bool DemoOrganisation::Exec(const std::u16string& statement) {
  database::ODBCRecord record(*parts_->db);
  record.set_log_not_found(false);
  // Status 100 counts as success too, even though DoSetValue then answers false.
  return record.DoSetValue(false, nullptr, statement) || record.status() == 100;
}

std::int64_t DemoOrganisation::Number(const std::u16string& query) {
  database::ODBCRecord record(*parts_->db);
  // The column is bound to this variable's address, and RunQuery fills it. A failed query and an
  // empty result both give -1, so a stored -1 cannot be told from them.
  std::int64_t value = -1;
  record.AddColumn(u"value", &value, database::TypeTag::kInt64);
  bool found = false;
  if (!record.RunQuery(found, query)) return -1;
  return found ? value : -1;
}

std::vector<DemoOrganisation::Mail> DemoOrganisation::WaitForMail(std::size_t count) {
  std::vector<Mail> mails;
  for (auto& m : parts_->smtp->WaitForMessages(count)) mails.push_back({m.to, m.content});
  return mails;
}

std::vector<LogLine> DemoOrganisation::LogLines() {
  std::vector<LogLine> lines;
  // Lines still queued in the writer would be missing from the file, so without a successful flush
  // the answer is an empty list.
  if (!vex::DebugLogger::Instance().Flush(60000)) return lines;
  std::istringstream in(ReadWhole(parts_->LogFile()));
  std::string line;
  // "[NNNNN] (MM/DD hh:mm:ss.mmm):{0xTID} text": without an event id NNNNN is level x 10000.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto text = line.find("} ");
    // Skips lines without the prefix, such as the further lines of a message that spans several.
    // The length check leaves enough characters for the five digits read below.
    if (line.size() < 8 || line[0] != '[' || text == std::string::npos) continue;
    // Integer division drops the rest: "[20000]" gives level 2, and so would "[20017]". The text
    // starts after the brace and the space.
    lines.push_back({std::stoi(line.substr(1, 5)) / 10000, line.substr(text + 2)});
  }
  return lines;
}

}  // namespace rpc_demo
