// The real service under faults of its surroundings: the database restarting under load,
// the directory dying in the middle of a refresh, the service itself killed or stopped
// in the middle of one, the syslog collector going away, the log and mail system file
// systems filling up. After each: the answers were failures, not hangs or false
// successes; the tables hold no half run; the files are intact; and the service goes on
// serving.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/e2e_environment.h"
#include "e2e/e2e_sizes.h"

namespace e2e {
namespace {

using test_support::TempFolder;

// A small tmpfs mounted for one test (the tests run as root), detached at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a filler file until the file system is full; true when it filled up.
  bool Fill() {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void Free() { std::filesystem::remove(path_ + "/filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A syslog collector over TCP on loopback that keeps what it receives; Close makes it go
// away, connections and all.
class SyslogCollector {
 public:
  explicit SyslogCollector(int port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SyslogCollector() { Close(); }
  int port() const { return port_; }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Close() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  void Serve() {
    std::vector<std::thread> readers;
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      readers.emplace_back([this, fd] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
          std::lock_guard lock(mutex_);
          text_.append(buffer, static_cast<std::size_t>(n));
        }
        std::lock_guard lock(mutex_);
        clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
        ::close(fd);
      });
    }
    for (auto& reader : readers) reader.join();
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::string text_;
};

constexpr char kLogging[] = "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\Logging Info\\MailStore";

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servers_.Start(DirectoryEntries())) << servers_.error(); }

  // Asks for a refresh and waits until the run has written some rows but is far from
  // its end (the throttle of -o=500 -t=1 makes it pause 40 ms per 20 rows).
  void StartSlowRefresh(const ServiceHome& home, ServiceRun& service, int run) {
    ASSERT_EQ(home.Cli({"refresh-address-lookup"}).status, 0);
    service.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return servers_.AddressRows(run) > 0; })) << service.Output();
    ASSERT_TRUE(servers_.RunGoingOn());
  }
  void ExpectNoHalfRun(int completed) {
    EXPECT_FALSE(servers_.RunGoingOn());
    EXPECT_EQ(servers_.CompletedRun(), completed);
    EXPECT_EQ(servers_.Number("SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber > " + std::to_string(completed)),
              0);
  }
  // A refresh asked for now runs to its end and holds every directory entry once.
  void ExpectFullRun(const ServiceHome& home, ServiceRun& service, int run) {
    ASSERT_EQ(home.Cli({"refresh-address-lookup"}).status, 0);
    service.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return servers_.CompletedRun() >= run; }, Seconds(1800))) << service.Output();
    EXPECT_EQ(servers_.AddressRows(run), servers_.directory_entries());
    EXPECT_EQ(servers_.Number("SELECT COUNT(DISTINCT MailboxKey) FROM MsAddresses WHERE SequenceNumber = " +
                              std::to_string(run)),
              servers_.directory_entries());
  }

  Servers servers_;
};

TEST_F(Faults, DatabaseRestartUnderLoadFailsRequestsThenServesAgain) {
  ServiceHome home(servers_, SmallHome());
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home);
  ASSERT_TRUE(service.WaitStarted()) << service.Output();

  // Half the clients read redirection documents, half check a user's rights on the public
  // folders: both need the user's database row and the mailbox. Answers are counted by
  // the phase the call started in.
  ToolRun folders = home.Cli({"get-public-folders"});
  ASSERT_EQ(folders.status, 0) << folders.err;
  TempFolder::WriteFile(home.scratch() + "/public.xml", folders.out);
  enum Phase { kBefore, kDown, kAfter };
  std::atomic<int> phase{kBefore};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::pair<bool, int>> answers[3];  // (a redirection call, its status)
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    const std::string scratch = home.scratch() + "/client" + std::to_string(c);
    std::filesystem::create_directories(scratch);
    clients.emplace_back([&, scratch, c] {
      const bool redirection = c % 2 == 0;
      while (!stop) {
        const int started_in = phase;
        const std::string user = std::to_string(1 + c % 3);
        const int status = (redirection ? home.Cli({"get-redirection", user}, scratch)
                                        : home.Cli({"check-permissions", user, home.scratch() + "/public.xml"}, scratch))
                               .status;
        // A call that began while the database was down but ended after it came back
        // belongs to neither side.
        if (started_in == kDown && phase != kDown) continue;
        std::lock_guard lock(mutex);
        answers[started_in].emplace_back(redirection, status);
      }
    });
  }
  const auto count = [&](int in, bool succeeded) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(answers[in].begin(), answers[in].end(),
                                          [&](const auto& a) { return (a.second == 0) == succeeded; }));
  };
  EXPECT_TRUE(WaitUntil([&] { return count(kBefore, true) >= 8; }));
  ASSERT_TRUE(servers_.postgres().Stop());
  phase = kDown;
  EXPECT_TRUE(WaitUntil([&] { return count(kDown, false) >= 12; }));
  phase = kAfter;
  ASSERT_TRUE(servers_.postgres().Start()) << servers_.postgres().error();
  EXPECT_TRUE(WaitUntil([&] { return count(kAfter, true) >= 4 * RequestsPerClient(); }, Seconds(1800)));
  stop = true;
  for (auto& client : clients) client.join();

  // Without the database a redirection call answers 4 (the user's data is unavailable, as
  // the operation documents it), a rights check 1; nothing succeeds, nothing hangs.
  for (const auto& [redirection, status] : answers[kDown]) {
    EXPECT_TRUE(status == (redirection ? 4 : 1) || status == 6) << "answer while down: " << status;
  }
  for (int in : {kBefore, kAfter}) {
    for (const auto& [redirection, status] : answers[in]) {
      EXPECT_TRUE(status == 0 || status == (redirection ? 4 : 1) || status == 6) << status;
    }
  }
  // The first calls after the restart may still meet a dead session; later ones all succeed.
  ASSERT_GE(answers[kAfter].size(), 20u);
  for (std::size_t i = answers[kAfter].size() - 20; i < answers[kAfter].size(); ++i) {
    EXPECT_EQ(answers[kAfter][i].second, 0);
  }
  EXPECT_GE(home.LogCount("failed for User id="), 12u);
  EXPECT_EQ(home.LogCount(test_support::PostgresCluster::kPassword), 0u) << "the database password in the log";
  EXPECT_TRUE(service.Alive());
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
}

TEST_F(Faults, DirectoryGoneDuringRefreshUndoesTheRun) {
  ServiceHome home(servers_, SmallHome());
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home, {"-o=500", "-t=1"});
  ASSERT_TRUE(service.WaitStarted()) << service.Output();
  StartSlowRefresh(home, service, 1);
  ASSERT_TRUE(servers_.slapd().Kill());

  EXPECT_TRUE(home.WaitForLog("The directory search ended before its last page"));
  ASSERT_TRUE(WaitUntil([&] { return !servers_.RunGoingOn(); }));
  ExpectNoHalfRun(0);
  EXPECT_EQ(home.Cli({"service-name"}).status, 0);

  // The directory back: the next refresh writes the whole list.
  ASSERT_TRUE(servers_.slapd().Start()) << servers_.slapd().error();
  ExpectFullRun(home, service, 1);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
}

TEST_F(Faults, SigtermDuringRefreshStopsCleanlyAndUndoesTheRun) {
  ServiceHome home(servers_, SmallHome());
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home, {"-o=500", "-t=1"});
  ASSERT_TRUE(service.WaitStarted()) << service.Output();
  StartSlowRefresh(home, service, 1);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
  EXPECT_NE(service.Output().find("Quillet Stopped"), std::string::npos);
  EXPECT_EQ(service.Output().find("terminated"), std::string::npos);
  ExpectNoHalfRun(0);
  const ToolRun running = home.Tool(
      "quillet-reg", {"query", "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore", "-v", "ServerIsRunning"});
  EXPECT_NE(running.out.find("0x0"), std::string::npos) << running.out;
}

// The service killed in the middle of a refresh leaves a run that looks as if it were
// going on. After a restart it is recovered either way: when the operator asks for a
// refresh, and when the refresh interval has passed since it began.
TEST_F(Faults, KilledDuringRefreshTheAbandonedRunIsRecoveredAfterRestart) {
  struct Case {
    const char* name;
    bool operator_asks;
  };
  for (const Case& c : {Case{"the operator asks for a refresh", true}, Case{"a day has passed", false}}) {
    SCOPED_TRACE(c.name);
    ServiceHome home(servers_, SmallHome());
    ASSERT_TRUE(home.ok()) << home.error();
    const int run = static_cast<int>(std::max<std::int64_t>(servers_.CompletedRun(), 0)) + 1;
    {
      ServiceRun doomed(home, {"-o=500", "-t=1"});
      ASSERT_TRUE(doomed.WaitStarted()) << doomed.Output();
      StartSlowRefresh(home, doomed, run);
      doomed.Kill();
    }
    const std::int64_t left_behind = servers_.AddressRows(run);
    EXPECT_GT(left_behind, 0);
    EXPECT_TRUE(servers_.RunGoingOn());

    ServiceRun service(home);
    ASSERT_TRUE(service.WaitStarted()) << service.Output();
    if (c.operator_asks) {
      // The operator's request leaves a run alone while it may still be going on in another
      // instance: until three mean durations have passed since it started (the first run has
      // no mean yet, so until the next second). The restart can be quicker than that; the
      // operator asks once the dead run is past it.
      const std::int64_t past = servers_.Number(
          "SELECT EXTRACT(EPOCH FROM LastAddressRefreshStartTime)::BIGINT + 3 * MeanRefreshDuration FROM MsDomains");
      ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) > past; }, Seconds(1800)));
      ExpectFullRun(home, service, run);
    } else {
      bool ok = false;
      // As if the run had died a day ago: both of the row's times move back.
      servers_.Sql("UPDATE MsDomains SET LastAddressRefreshStartTime = LastAddressRefreshStartTime - INTERVAL '25 hours', "
                   "LastAddressRefreshCompleteTime = LastAddressRefreshCompleteTime - INTERVAL '25 hours'",
                   &ok);
      ASSERT_TRUE(ok);
      service.Signal(SIGHUP);
      EXPECT_TRUE(home.WaitForLog("it is taken as abandoned"));
      ASSERT_TRUE(WaitUntil([&] { return servers_.CompletedRun() >= run; }, Seconds(1800))) << service.Output();
      EXPECT_EQ(servers_.AddressRows(run), servers_.directory_entries());
    }
    ExpectNoHalfRun(run);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(), 0) << service.Output();
  }
}

TEST_F(Faults, SyslogCollectorGoneTheServiceLogsAndServesOn) {
  ServiceHome home(servers_, SmallHome());
  ASSERT_TRUE(home.ok()) << home.error();
  auto collector = std::make_unique<SyslogCollector>();
  ASSERT_GT(collector->port(), 0);
  const int port = collector->port();
  ASSERT_TRUE(home.Reg(kLogging, "SysLogHost", "REG_SZ", "127.0.0.1:" + std::to_string(port) + "/tcp"));
  ServiceRun service(home);
  ASSERT_TRUE(service.WaitStarted()) << service.Output();

  // A failing call logs an error, which the collector receives.
  const ToolRun first = home.Cli({"get-redirection", "901"});
  EXPECT_NE(first.status, 0);
  EXPECT_LT(first.status, 100);
  EXPECT_TRUE(WaitUntil([&] { return collector->Text().find("User id=901") != std::string::npos; }))
      << collector->Text();

  collector.reset();
  for (int user = 902; user <= 905; ++user) {
    EXPECT_EQ(home.Cli({"get-redirection", std::to_string(user)}).status, first.status);
  }
  EXPECT_EQ(home.Cli({"get-redirection", "1"}).status, 0);
  EXPECT_TRUE(home.WaitForLog("GetPersonalEmailFoldersForRedirection failed for User id=905"));

  // A collector back on the same port gets the errors that follow.
  SyslogCollector back(port);
  ASSERT_EQ(back.port(), port);
  EXPECT_TRUE(WaitUntil([&] {
    home.Cli({"get-redirection", "906"});
    return back.Text().find("User id=906") != std::string::npos;
  }, Seconds(120))) << back.Text();
  EXPECT_TRUE(service.Alive());
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
}

TEST_F(Faults, FullLogFileSystemLosesNoAnswerAndLoggingResumes) {
  TempFolder place("quillet-e2e-log");
  SmallFileSystem logs(place.File("log"), "2m");
  ASSERT_TRUE(logs.mounted()) << "a tmpfs could not be mounted (the test runs as root)";
  HomeOptions options = SmallHome();
  options.log_root = place.File("log");
  ServiceHome home(servers_, options);
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home);
  ASSERT_TRUE(service.WaitStarted()) << service.Output();
  ASSERT_TRUE(home.WaitForLog("Quillet"));

  ASSERT_TRUE(logs.Fill());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(home.Cli({"get-redirection", "1"}).status, 0);
  EXPECT_TRUE(service.Alive());
  logs.Free();
  EXPECT_NE(home.Cli({"get-redirection", "907"}).status, 0);
  // The writer tries a broken file again every five minutes, at the next line after that;
  // the lines in between are lost. The full run waits for it.
  if (FullSize()) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          home.Cli({"get-redirection", "908"});
          return home.LogCount("GetPersonalEmailFoldersForRedirection failed for User id=908") > 0;
        },
        Seconds(900)));
  }
  EXPECT_TRUE(service.Alive());
  EXPECT_EQ(home.Cli({"get-redirection", "1"}).status, 0);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
}

TEST_F(Faults, FullMailSystemDiskFailsTheRequestAndKeepsTheFileIntact) {
  TempFolder place("quillet-e2e-mail");
  SmallFileSystem mail(place.File("mail"), "24m");
  ASSERT_TRUE(mail.mounted()) << "a tmpfs could not be mounted (the test runs as root)";
  HomeOptions options;
  options.mail_folder = place.File("mail");
  ServiceHome home(servers_, options);
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home);
  ASSERT_TRUE(service.WaitStarted()) << service.Output();

  ToolRun run = home.Cli({"get-redirection", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string before = run.out;
  std::string changed = before;
  const std::size_t flag = changed.find("<isRedirected>false", changed.find("[Inbox]"));
  ASSERT_NE(flag, std::string::npos);
  changed.replace(flag, 19, "<isRedirected>true");
  TempFolder::WriteFile(home.scratch() + "/changed.xml", changed);

  ASSERT_TRUE(mail.Fill());
  run = home.Cli({"set-redirection", "1", home.scratch() + "/changed.xml"});
  EXPECT_NE(run.status, 0) << "a change the disk could not take was reported as done";
  EXPECT_LT(run.status, 100);
  // A message still leaves through the relay; only its copy in Sent Items is missing, and
  // the answer says it was sent, which it was.
  run = home.Cli({"send-email", "--to", "anna.berg@demo.example", "--subject", "Disk full", "--body", "x"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto sent = servers_.smtp().WaitForMessages(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].content.find("Disk full"), std::string::npos);
  EXPECT_TRUE(home.WaitForLog("the message was sent but not kept in Sent Items"));
  EXPECT_TRUE(service.Alive());
  mail.Free();

  // The file is whole and unchanged by the failed requests.
  run = home.Tool("quillet-mailsys", {"tree", home.mail_file(), kAnnaDn});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Topic 39"), std::string::npos);
  run = test_support::RunTool("/usr/bin/sqlite3", {home.mail_file(), "PRAGMA integrity_check"}, {}, home.scratch());
  EXPECT_EQ(run.out, "ok\n");
  run = home.Cli({"get-redirection", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, before);

  // With room again the same change goes through.
  run = home.Cli({"set-redirection", "1", home.scratch() + "/changed.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = home.Cli({"get-redirection", "1"});
  EXPECT_EQ(run.out.find("<isRedirected>true"), changed.find("<isRedirected>true"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
}

}  // namespace
}  // namespace e2e
