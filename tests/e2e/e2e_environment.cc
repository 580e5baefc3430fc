/*
 * Brings up the servers, one installation and the service process of an end-to-end test, and lets
 * the test wait on them. The order matters: Servers::Start must have succeeded before a
 * ServiceHome is made, because the home writes the servers' ports and socket path into its
 * registry, and a ServiceRun finds its settings only through that registry folder. Setup stops at
 * the first failing step and keeps its name for error(). Waiting is done by polling: log texts,
 * service start and service exit all go through WaitUntil, which calls a condition again and
 * again.
 */
#include "e2e/e2e_environment.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "test_support/daemon_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ShellQuote;
using test_support::TempFolder;

constexpr char kSuite[] = "HKLM\\Software\\Tovarin\\Quillet Enterprise Server";
constexpr char kPsql[] = "/usr/lib/postgresql/15/bin/psql";
// Used twice by DirectoryLdif: as the DN of the store object and as the homeMDB of each person.
// The two must stay equal, or the people point at a store the directory does not hold.
constexpr char kStoreDn[] = "CN=Store 1,CN=Configuration,DC=demo,DC=example";
constexpr char kStoreLegacyDn[] = "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01/cn=Store 1";
constexpr char kPersonCategory[] = "CN=Person,CN=Schema,CN=Configuration,DC=demo,DC=example";
constexpr char kGroupCategory[] = "CN=Group,CN=Schema,CN=Configuration,DC=demo,DC=example";

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position and the loop would
// not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Moves on by one character, not by the length of `text`, so overlapping matches count: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& all, const std::string& text) {
  std::size_t count = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

}  // namespace

std::string BuildDir() { return QUILLET_BUILD_DIR; }
std::string SourceDir() { return QUILLET_SOURCE_DIR; }

std::string MachineName() {
  // Zeroed and filled to one byte less than its size, so the name is terminated even if
  // gethostname cuts it short.
  char host[256] = {};
  ::gethostname(host, sizeof(host) - 1);
  std::string name = host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // When the lookup fails or brings no canonical name, the plain host name stays.
  if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr && *found->ai_canonname != '\0') {
      name = found->ai_canonname;
    }
    ::freeaddrinfo(found);
  }
  // toupper is undefined for negative values, which a plain char above 127 can be; hence the cast
  // to unsigned char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// `done` is called at least once, even with a limit of zero, and on the calling thread. A slow
// `done` can stretch the wait beyond the limit, since the clock is read only between calls.
bool WaitUntil(const std::function<bool()>& done, Seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // One more look after the limit, as the condition may have come true since the last one.
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string RecipientAddress(int i) { return "user" + std::to_string(i) + "@people.demo.example"; }

// The containers and the store come before the entries that lie below them or refer to them. With
// 3000 entries, i = 9, 19, ... 2999 become 300 groups with an empty homeMDB, and the other 2700
// are people.
std::string DirectoryLdif(int entries) {
  std::string ldif = test_support::ObjectLdif("ou=People,dc=demo,dc=example", {}) +
                     test_support::ObjectLdif("CN=Configuration,DC=demo,DC=example", {}) +
                     test_support::ObjectLdif(kStoreDn, {{"distinguishedName", kStoreDn},
                                                         {"legacyExchangeDN", kStoreLegacyDn}});
  // An estimate of the bytes per entry that saves regrowing the string; a wrong figure costs time
  // only.
  ldif.reserve(ldif.size() + static_cast<std::size_t>(entries) * 420);
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    // Every tenth entry is a distribution list; people have their home store.
    const bool group = i % 10 == 9;
    ldif += test_support::ObjectLdif(
        "cn=user" + n + ",ou=People,dc=demo,dc=example",
        {{"displayName", "User " + n},
         {"mail", RecipientAddress(i)},
         {"objectCategory", group ? kGroupCategory : kPersonCategory},
         {"legacyExchangeDN", "/o=Demo/ou=Site/cn=Recipients/cn=user" + n},
         {"homeMDB", group ? "" : kStoreDn}});
  }
  return ldif;
}

// The default of 2000 folders gives 50 areas, and both mailboxes get the same tree. Names and DNs
// go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string FoldersJson(int folders) {
  // Areas of 40 folders each: the area itself and 39 topics below it.
  std::string tree;
  // Integer division drops the remainder: 50 folders asked for make one area, so 40 folders, and
  // fewer than 40 make none.
  const int areas = folders / 40;
  for (int a = 0; a < areas; ++a) {
    char area[32];
    std::snprintf(area, sizeof(area), "Area %03d", a + 1);
    tree += std::string(a == 0 ? "" : ",") + "{\"name\":\"" + area + "\",\"class\":\"IPF.Note\",\"folders\":[";
    for (int t = 0; t < 39; ++t) {
      char topic[32];
      std::snprintf(topic, sizeof(topic), "Topic %02d", t + 1);
      tree += std::string(t == 0 ? "" : ",") + "{\"name\":\"" + topic + "\",\"class\":\"IPF.Note\"}";
    }
    tree += "]}";
  }
  std::string mailboxes;
  for (const char* dn : {kAnnaDn, kCarlosDn}) {
    mailboxes += std::string(mailboxes.empty() ? "" : ",") + "{\"dn\":\"" + dn + "\",\"server\":\"" + kServerDn +
                 "\",\"folders\":[{\"name\":\"Inbox\",\"folders\":[" + tree + "]}]}";
  }
  return "{\"format\":\"quillet-mailsys\",\"version\":1,\"mailboxes\":[" + mailboxes + "]}";
}

// ---------------------------------------------------------------------------------------

bool Servers::Start(int directory_entries) {
  // PostgreSQL comes first because the Sql calls below need it. slapd() and smtp() dereference
  // pointers that are set only here, so they may be used only after this has returned true.
  directory_entries_ = directory_entries;
  if (folder_.path().empty()) {
    error_ = "no temporary folder";
    return false;
  }
  if (!postgres_.Start() || !postgres_.ApplyPackagedSchema()) {
    error_ = "PostgreSQL: " + postgres_.error();
    return false;
  }
  const std::string demo = SourceDir() + "/packaging/demo/";
  bool ok = false;
  // The demo rows carry a placeholder for the machine; it is filled with the name MachineName
  // finds on this host before psql sees the script.
  Sql(Replace(TempFolder::ReadFile(demo + "demo-config.sql"), "@MACHINE@", MachineName()), &ok);
  if (!ok) {
    error_ = "the demo configuration rows";
    return false;
  }
  Sql(TempFolder::ReadFile(demo + "demo-userconfig.sql"), &ok);
  if (!ok) {
    error_ = "the demo users";
    return false;
  }
  slapd_ = std::make_unique<test_support::SlapdServer>();
  if (!slapd_->Start(DirectoryLdif(directory_entries))) {
    error_ = "slapd: " + slapd_->error();
    return false;
  }
  smtp_ = std::make_unique<test_support::SmtpListener>(folder_.File("smtp"));
  if (!smtp_->ready()) {
    error_ = "the SMTP listener did not start";
    return false;
  }
  return true;
}

// Each call overwrites the same statement.sql, so calls on one Servers object must not overlap.
// ON_ERROR_STOP makes psql end with a non-zero status at the first failing statement; without it a
// script run with -f goes on and ends with 0, and `ok` would be true for a half-applied script.
std::string Servers::Sql(const std::string& statement, bool* ok) {
  const std::string input = folder_.File("statement.sql");
  TempFolder::WriteFile(input, statement);
  const ToolRun run = test_support::RunTool(
      "/usr/bin/env",
      {"PGPASSWORD=" + std::string(test_support::PostgresCluster::kPassword), "PGCLIENTENCODING=UTF8", kPsql, "-q",
       "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", std::to_string(postgres_.port()), "-U",
       test_support::PostgresCluster::kUser, "-d", test_support::PostgresCluster::kDatabase, "-f", input},
      {}, folder_.path());
  if (ok != nullptr) *ok = run.status == 0;
  if (run.status != 0) return {};
  // Trimming the line ends makes a single NULL or empty value look the same as no rows; only `ok`
  // tells a failure apart.
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Takes the first line, and stoll stops at the first character that is not a digit: "7|9\n8|1"
// gives 7. NULL, text and values out of range all give -1, so a stored -1 cannot be told from a
// failure.
std::int64_t Servers::Number(const std::string& query) {
  bool ok = false;
  const std::string out = Sql(query, &ok);
  if (!ok || out.empty()) return -1;
  try {
    return std::stoll(out.substr(0, out.find('\n')));
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------------------------------

ServiceHome::ServiceHome(Servers& servers, HomeOptions options) : servers_(servers) {
  // Each step returns at the first failure and leaves the home half prepared, so a test must check
  // ok() before using it.
  var_ = folder_.File("var");
  // As an operator would: the demo's preparation, then the installation pointed at the
  // servers of the organisation.
  const std::string prepare = SourceDir() + "/packaging/demo/prepare-demo " + ShellQuote(var_) + " " +
                              ShellQuote(BuildDir()) + " >" + ShellQuote(folder_.File("prepare.log")) + " 2>&1";
  if (!Step(std::system(prepare.c_str()) == 0, "prepare-demo")) return;
  // Tool runs in this folder by default, so it has to exist before the first tool call below.
  fs::create_directories(scratch());
  mail_file_ = var_ + "/mail/demo.mailsys";
  if (!options.mail_folder.empty()) {
    const std::string moved = options.mail_folder + "/demo.mailsys";
    std::error_code error;
    fs::copy_file(mail_file_, moved, error);
    if (!Step(!error, "moving the mail system")) return;
    fs::create_directories(moved + ".outbox");
    // Set before the profile is written, so that the profile, the import and the relay below all
    // name the copy and not the file prepare-demo made.
    mail_file_ = moved;
    if (!Step(Tool("quillet-mailsys", {"profile", "QuilletServer", "--mail-system", mail_file_, "--mailbox",
                                      "/o=Demo Organisation/ou=First Site/cn=Recipients/cn=quilletservice"})
                      .status == 0,
              "the profile of the moved mail system")) {
      return;
    }
  }
  log_root_ = options.log_root.empty() ? var_ + "/log" : options.log_root;

  const std::string folders_json = folder_.File("folders.json");
  TempFolder::WriteFile(folders_json, FoldersJson(options.folders));
  if (!Step(Tool("quillet-mailsys", {"import", mail_file_, folders_json}).status == 0, "importing the folders")) return;
  if (!Step(Tool("quillet-mailsys", {"relay", mail_file_, "--host", "127.0.0.1", "--port",
                                     std::to_string(servers_.smtp().port())})
                    .status == 0,
            "the SMTP relay")) {
    return;
  }

  const std::string database = std::string(kSuite) + "\\Database";
  const std::string agents = std::string(kSuite) + "\\Agents";
  // The && chain stops at the first value that cannot be written; the error names the group, not
  // the value.
  if (!Step(Reg(database, "DBMS", "REG_SZ", "PostgreSQL") &&
                Reg(database, "DatabaseServerMachineName", "REG_SZ", "127.0.0.1") &&
                Reg(database, "Port", "REG_DWORD", std::to_string(servers_.postgres().port())) &&
                Reg(database, "DatabaseName", "REG_SZ", test_support::PostgresCluster::kDatabase),
            "the database settings")) {
    return;
  }
  // The password goes in on standard input, ended by a newline, and so stays out of the argument
  // list.
  if (!Step(Tool("quillet-dbauth", {"--login", test_support::PostgresCluster::kUser},
                 std::string(test_support::PostgresCluster::kPassword) + "\n")
                    .status == 0,
            "quillet-dbauth")) {
    return;
  }
  // LDAPDomain holds the path of slapd's socket here, not a domain name.
  if (!Step(Reg(agents, "LDAPSearch", "REG_DWORD", "1") && Reg(agents, "LDAPBindMethod", "REG_SZ", "External") &&
                Reg(agents, "LDAPDomain", "REG_SZ", servers_.slapd().socket_path()) &&
                Reg(agents, "LDAPBaseDN", "REG_SZ", "dc=demo,dc=example") &&
                Reg(std::string(kSuite) + "\\Logging Info", "LogRoot", "REG_SZ", log_root_),
            "the directory and log settings")) {
    return;
  }
}

// Keeps only the first failure, and hands `ok` back so that the caller can return on it. ok() is
// simply an empty error_, so a failure that bypasses Step goes unnoticed.
bool ServiceHome::Step(bool ok, const std::string& what) {
  if (!ok && error_.empty()) error_ = what + " failed (see " + folder_.path() + ")";
  return ok;
}

ToolRun ServiceHome::Tool(const std::string& name, std::vector<std::string> args, const std::string& input,
                          const std::string& scratch) const {
  // The command becomes "timeout 300 env QUILLET_REGISTRY_DIR=... tool args". Setting the variable
  // through env keeps it out of the test's own environment, which all its threads share. A tool
  // that overruns ends with timeout's status 124.
  std::vector<std::string> all{"300", "/usr/bin/env", "QUILLET_REGISTRY_DIR=" + registry(), BuildDir() + "/bin/" + name};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::RunTool("/usr/bin/timeout", std::move(all), input,
                               scratch.empty() ? this->scratch() : scratch);
}

bool ServiceHome::Reg(const std::string& key, const std::string& name, const std::string& type,
                      const std::string& data) const {
  return Tool("quillet-reg", {"add", key, "-v", name, "-t", type, "-d", data, "-f"}).status == 0;
}

// Ended after 60 s, so a call the service does not answer shows up as a failed status, not as a
// hanging test.
ToolRun ServiceHome::Impacket(const std::string& calls_json) const {
  return test_support::RunTool("/usr/bin/timeout",
                               {"60", "/usr/bin/python3", SourceDir() + "/tests/rpc/impacket_operations.py",
                                "--unix", var_ + "/pipe/KelvMailstore"},
                               calls_json, scratch());
}

std::string ServiceHome::LogText() const {
  std::string all;
  std::error_code error;
  std::vector<fs::path> files;
  // The error_code forms do not throw: a log folder that does not exist yet gives an empty text,
  // which lets WaitForLog start before the first line is written.
  for (fs::recursive_directory_iterator it(log_root_, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".txt") files.push_back(it->path());
  }
  // Directory order is unspecified; sorting by path keeps the joined text in a stable order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) all += TempFolder::ReadFile(file.string());
  return all;
}

std::size_t ServiceHome::LogCount(const std::string& text) const { return Occurrences(LogText(), text); }

// Counts from the beginning of the logs, not from the call: a text logged earlier satisfies it at
// once. To wait for a further occurrence, pass a higher count.
bool ServiceHome::WaitForLog(const std::string& text, std::size_t count, Seconds limit) const {
  return WaitUntil([&] { return LogCount(text) >= count; }, limit);
}

// ---------------------------------------------------------------------------------------

ServiceRun::ServiceRun(const ServiceHome& home, std::vector<std::string> args) {
  // Takes the first free number, so a second run in the same home writes service-2.out and the
  // output of the first remains readable.
  for (int n = 1;; ++n) {
    output_path_ = home.folder() + "/service-" + std::to_string(n) + ".out";
    if (!fs::exists(output_path_)) break;
  }
  const std::string program = BuildDir() + "/bin/quillet-mailstore";
  const std::string registry = home.registry();
  args.insert(args.begin(), "-console");
  // If fork fails, pid_ is -1: the other methods then treat the run as having no process, and
  // WaitStarted answers false.
  pid_ = ::fork();
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // its copied buffers. The parent sees 126 when the redirection failed and 127 when the program
    // could not be executed.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
    ::setenv("QUILLET_REGISTRY_DIR", registry.c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
    // The pointers refer to strings owned by `program` and `args`, which live until execv replaces
    // the process; execv needs the null pointer at the end.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

ServiceRun::~ServiceRun() {
  if (pid_ > 0 && !reaped_) Kill();
}

std::string ServiceRun::Output() const { return TempFolder::ReadFile(output_path_); }

// The wait also ends on a reported failure or an exit, so a broken start does not use up the
// limit. The result is then checked afresh: a service that printed its start line and died gives
// false. Running out of time gives false too, but leaves the process running.
bool ServiceRun::WaitStarted(Seconds limit) {
  WaitUntil(
      [&] {
        const std::string out = Output();
        return out.find("Quillet Started") != std::string::npos ||
               out.find("Failure, see log") != std::string::npos || !Alive();
      },
      limit);
  return Alive() && Output().find("Quillet Started") != std::string::npos;
}

void ServiceRun::Signal(int signal_number) const {
  // Both checks matter: kill with -1 would signal every process the test may signal, and once the
  // child is reaped its number can belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

// More than a query: the call that finds the child ended also reaps it and stores its status for
// WaitExit. waitpid with WNOHANG returns 0 while the child runs.
bool ServiceRun::Alive() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    // An exit with 3 is stored as 3, an end by a signal as -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

// Can be called again after the exit and gives the same status. A process that outlasts the limit
// is not killed here.
int ServiceRun::WaitExit(Seconds limit) {
  WaitUntil([&] { return !Alive(); }, limit);
  return reaped_ ? status_ : -2;
}

void ServiceRun::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the child is gone, which SIGKILL cannot be caught to prevent. The status is
  // recorded as -1 whatever waitpid reports, so WaitExit answers -1 at once afterwards.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = -1;
}

}  // namespace e2e
