// The world of the end-to-end tests: a PostgreSQL cluster with the packaged schema and the
// demo organisation's rows, a slapd holding a generated directory, an SMTP listener for
// outgoing mail (Servers); one service installation against them, prepared the way an
// operator prepares one, with its own registry, mail system, log and pipe folders
// (ServiceHome); and quillet-mailstore running there as a child process (ServiceRun).
// Each object belongs to the test that made it; ServiceHome's tool calls may run on
// several threads at once when each passes its own scratch folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support/postgres_cluster.h"
#include "test_support/run_tool.h"
#include "test_support/slapd_server.h"
#include "test_support/smtp_listener.h"
#include "test_support/temp_folder.h"

namespace e2e {

using test_support::ToolRun;
using Seconds = std::chrono::seconds;

std::string BuildDir();
std::string SourceDir();
// The machine's name as the service finds it: the canonical name of the host name, upper case.
std::string MachineName();
// Waits, looking every 100 ms, until `done` holds or the limit passes; answers `done`'s last value.
bool WaitUntil(const std::function<bool()>& done, Seconds limit = Seconds(300));

// The mail system's domain of the address tables and the directory's people.
inline constexpr char kDomain[] = "ExchangeUnifiedGAL";
inline constexpr char kAnnaDn[] = "/o=Demo Organisation/ou=First Site/cn=Recipients/cn=anna.berg";
inline constexpr char kCarlosDn[] = "/o=Demo Organisation/ou=First Site/cn=Recipients/cn=carlos.diaz";
inline constexpr char kServerDn[] = "/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01";

class Servers {
 public:
  Servers() = default;
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Starts PostgreSQL (schema and demo rows), slapd with `directory_entries` generated
  // recipients, and the SMTP listener. False with error().
  bool Start(int directory_entries);
  const std::string& error() const { return error_; }

  test_support::PostgresCluster& postgres() { return postgres_; }
  test_support::SlapdServer& slapd() { return *slapd_; }
  test_support::SmtpListener& smtp() { return *smtp_; }
  int directory_entries() const { return directory_entries_; }

  // Runs SQL with psql; the rows as psql -At prints them (empty with `ok` false on failure).
  std::string Sql(const std::string& statement, bool* ok = nullptr);
  // The first column of the first row as a number; -1 when there is none or on failure.
  std::int64_t Number(const std::string& query);
  // Rows of MsAddresses of run `run`, and the domain row's columns.
  std::int64_t AddressRows(int run) {
    return Number("SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = " + std::to_string(run));
  }
  std::int64_t CompletedRun() {
    return Number("SELECT LastAddressRefreshCompleteSequenceNumber FROM MsDomains WHERE DomainName = '" +
                  std::string(kDomain) + "'");
  }
  // True when the domain row says a run is going on (its start is later than its completion).
  bool RunGoingOn() {
    return Number("SELECT COUNT(*) FROM MsDomains WHERE DomainName = '" + std::string(kDomain) +
                  "' AND LastAddressRefreshStartTime > TIMESTAMP '1970-01-01' AND LastAddressRefreshStartTime > "
                  "COALESCE(LastAddressRefreshCompleteTime, TIMESTAMP '1970-01-01')") == 1;
  }

 private:
  test_support::TempFolder folder_{"quillet-e2e-servers"};
  test_support::PostgresCluster postgres_;
  std::unique_ptr<test_support::SlapdServer> slapd_;
  std::unique_ptr<test_support::SmtpListener> smtp_;
  int directory_entries_ = 0;
  std::string error_;
};

struct HomeOptions {
  // Folders added below the Inbox of Anna's and Carlos's mailboxes.
  int folders = 2000;
  // The folder the mail system file is moved to (a small file system of a test); empty:
  // the home's own mail folder.
  std::string mail_folder;
  // "LogRoot"; empty: the home's own log folder.
  std::string log_root;
};
// A home whose large mailboxes are small: for the tests that are about something else.
inline HomeOptions SmallHome() {
  HomeOptions options;
  options.folders = 40;
  return options;
}

class ServiceHome {
 public:
  ServiceHome(Servers& servers, HomeOptions options = {});
  ServiceHome(const ServiceHome&) = delete;
  ServiceHome& operator=(const ServiceHome&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& folder() const { return var_; }
  std::string registry() const { return var_ + "/registry"; }
  std::string mail_file() const { return mail_file_; }
  const std::string& log_root() const { return log_root_; }
  std::string scratch() const { return var_ + "/scratch"; }

  // A tool of build/bin with this home's registry (standard input `input`), run in
  // `scratch` (default: the home's own scratch folder) and ended after 300 s.
  ToolRun Tool(const std::string& name, std::vector<std::string> args, const std::string& input = {},
               const std::string& scratch = {}) const;
  ToolRun Cli(std::vector<std::string> args, const std::string& scratch = {}) const {
    return Tool("quillet-mailstore-cli", std::move(args), {}, scratch);
  }
  bool Reg(const std::string& key, const std::string& name, const std::string& type, const std::string& data) const;
  // impacket calling the operations of `calls_json` (see tests/rpc/impacket_operations.py)
  // over the service's Unix socket; its JSON answer on standard output.
  ToolRun Impacket(const std::string& calls_json) const;

  // Every debug log file's text, and how often `text` occurs in it.
  std::string LogText() const;
  std::size_t LogCount(const std::string& text) const;
  bool WaitForLog(const std::string& text, std::size_t count = 1, Seconds limit = Seconds(300)) const;

 private:
  bool Step(bool ok, const std::string& what);
  Servers& servers_;
  test_support::TempFolder folder_{"quillet-e2e-home"};
  std::string var_;
  std::string mail_file_;
  std::string log_root_;
  std::string error_;
};

// quillet-mailstore in console mode in a home, standard input /dev/null, its output in a
// file of the home. Killed when the object goes and it still runs.
class ServiceRun {
 public:
  // The throttle options default to a refresh without pauses.
  explicit ServiceRun(const ServiceHome& home, std::vector<std::string> args = {"-o=1000000", "-t=1"});
  ~ServiceRun();
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;

  // Until the output says "Quillet Started"; false when the start failed or the process ended.
  bool WaitStarted(Seconds limit = Seconds(300));
  void Signal(int signal_number) const;
  // Waits for the exit: its status, -1 after a signal, -2 when it has not ended in time.
  int WaitExit(Seconds limit = Seconds(120));
  void Kill();  // SIGKILL and reap
  bool Alive();
  pid_t pid() const { return pid_; }
  std::string Output() const;

 private:
  std::string output_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -2;
};

// The texts of the generated data.
std::string DirectoryLdif(int entries);
std::string FoldersJson(int folders);
// The SMTP address of generated recipient `i`.
std::string RecipientAddress(int i);

}  // namespace e2e
