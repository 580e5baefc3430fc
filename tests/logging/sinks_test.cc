/*
 * Drives the log sinks with fixed records and compares what comes out at the far end: a loopback
 * socket for syslog, a temporary stream for the console, a capturing journal for the event log. A
 * syslog sink is opened with a host list, connected by a separate maintenance call and then
 * written to; lines written while it is unconnected are counted but not sent. One test runs the
 * whole debug logger, to see connection events reach both the log file and syslog.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "log_test_support.h"
#include "logging/console_sink.h"
#include "logging/debug_logger.h"
#include "logging/event_log_sink.h"
#include "logging/log_call.h"
#include "logging/syslog_sink.h"

namespace vex {
namespace {

// A collector on loopback: UDP, or TCP with one accepted connection at a time.
class Collector {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  // Because listen runs here, a TCP connect can complete before Receive has accepted anything.
  explicit Collector(bool tcp) : tcp_(tcp) {
    fd_ = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (tcp) listen(fd_, 4);
  }
  ~Collector() {
    CloseConnection();
    close(fd_);
  }
  int port() const { return port_; }
  // Waits (generously) for the next datagram, or the next bytes of the connection.
  std::string Receive() {
    // Accepting waits until the first Receive. After CloseConnection the next Receive takes the
    // next pending connection, which is how the reconnect test reads from the new one.
    if (tcp_ && conn_ < 0) {
      if (!Ready(fd_)) return {};
      conn_ = accept(fd_, nullptr, nullptr);
    }
    int from = tcp_ ? conn_ : fd_;
    if (!Ready(from)) return {};
    char buffer[2048];
    ssize_t n = recv(from, buffer, sizeof(buffer), 0);
    // A timeout, a closed peer and an error all come back as an empty string.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Does not wait. It polls the bound socket, so for TCP it would tell of a pending connection,
  // not of bytes on the accepted one.
  bool HasData() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  void CloseConnection() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }

 private:
  static bool Ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
  }
  bool tcp_;
  int fd_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// Thread id and time are fixed so that whole lines can be compared: the time shows as "Mar 07
// 13:04:05" in syslog and as 13:04:05.006 on the console.
LogRecord Record(int level, std::uint32_t event_id, std::u16string message) {
  LogRecord r;
  r.level = level;
  r.event_id = event_id;
  r.thread_id = 0x1A2B;
  r.message = std::move(message);
  r.time = {2024, 3, 7, 13, 4, 5, 6};
  return r;
}

TEST(SysLogHost, ParsesEntriesAsWritten) {
  struct Expect {
    std::string host;
    int port;
    bool tcp;
  };
  // Port 514 and UDP are the defaults. A protocol counts only after a port, so "host/tcp" stays a
  // host name. Spaces are kept, an empty entry between commas counts but one after a last comma
  // does not, and ports wrap at 16 bits: 65537 - 65536 = 1.
  struct Case {
    const char* text;
    std::vector<Expect> want;
  } cases[] = {
      {"10.1.2.3", {{"10.1.2.3", 514, false}}},
      {"collector:1468/TCP", {{"collector", 1468, true}}},
      {"collector:1468/tcp", {{"collector", 1468, true}}},
      {"collector:1468/udp", {{"collector", 1468, false}}},
      {"collector:1468/tcpx", {{"collector", 1468, false}}},
      {"a, b", {{"a", 514, false}, {" b", 514, false}}},
      {"a,", {{"a", 514, false}}},
      {"a,,b", {{"a", 514, false}, {"", 514, false}, {"b", 514, false}}},
      {"host:", {{"host", 0, false}}},
      {"host:65537", {{"host", 1, false}}},
      {"host/tcp", {{"host/tcp", 514, false}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto list = ParseSysLogHost(c.text);
    ASSERT_EQ(list.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].host, c.want[i].host) << c.text;
      EXPECT_EQ(ntohs(list[i].address.sin_port), c.want[i].port) << c.text;
      // 6 is TCP's protocol number; socket types 1 and 2 are stream and datagram.
      EXPECT_EQ(list[i].protocol, c.want[i].tcp ? 6 : 0) << c.text;
      EXPECT_EQ(list[i].socket_type, c.want[i].tcp ? 1 : 2) << c.text;
      // -1 means not tried yet; an attempt turns it into 1 when connected or 0 when failed.
      EXPECT_EQ(list[i].state, -1);
    }
  }
}

TEST(SyslogSink, PriorityKeepsSeverityOutOfTheFacility) {
  // The severity is the level plus 2, held at 7: level 2 gives 4, and levels 6 and 15 both give 7.
  // Without that limit, level 6 in facility 16 would give 136, which belongs to facility 17.
  EXPECT_EQ(SyslogSink::Priority(0, 2), 4);
  EXPECT_EQ(SyslogSink::Priority(0, 0), 2);
  EXPECT_EQ(SyslogSink::Priority(0, 5), 7);
  EXPECT_EQ(SyslogSink::Priority(16, 6), 16 * 8 + 7);
  EXPECT_EQ(SyslogSink::Priority(16, 15), 16 * 8 + 7);
}

TEST(SyslogSink, UdpLinesInBothHeaderForms) {
  Collector collector(false);
  SyslogSink sink;
  sink.set_source(u"Quillet Mail Store Service X");
  sink.Open(true, "127.0.0.1:" + std::to_string(collector.port()));
  sink.MaintainConnections(true);
  ASSERT_EQ(sink.destinations()[0].state, 1);
  SyslogWriteSettings s{true, 2, 0, true};
  sink.Write(Record(2, 0, u"warning text"), s);
  // With no event id, the number is the level times 10000, here 20000.
  EXPECT_EQ(collector.Receive(), "<4>Mar 07 13:04:05 " + sink.local_host() +
                                     " Quillet Mail Store Service X {0x1A2B} 0000: (#20000) warning text\n");
  s.add_header = false;
  sink.Write(Record(1, 0xAFFF4E2Au, u"error text"), s);
  // The number comes from the low 16 bits of the event id (0x4E2A is 20010), while the priority
  // still follows the level: 1 + 2 = 3.
  EXPECT_EQ(collector.Receive(), "<3> Quillet Mail Store Service X {0x1A2B} 0001: (#20010) error text\n");
  // Level 3 is over the threshold of 2 and takes no counter value, so the banner comes next as
  // 0002. Level 5 passes whatever the threshold.
  sink.Write(Record(3, 0, u"above the threshold"), s);
  sink.Write(Record(5, 0, u"banner"), s);
  EXPECT_EQ(collector.Receive(), "<7> Quillet Mail Store Service X {0x1A2B} 0002: (#50000) banner\n");
  // A line the code set cannot carry is not sent; the counter still moves.
  sink.Write(Record(2, 0, std::u16string(u"bad \xD800 surrogate")), s);
  sink.Write(Record(2, 0, std::u16string(800, u'x')), s);
  std::string cut = collector.Receive();
  // The line is cut to 510 bytes with its newline kept at the end. Its counter is 0004 because the
  // unsendable line used up 0003.
  EXPECT_EQ(cut.size(), 510u);
  EXPECT_EQ(cut.substr(0, 50), "<4> Quillet Mail Store Service X {0x1A2B} 0004: (#");
  EXPECT_EQ(cut.back(), '\n');
}

TEST(SyslogSink, CounterWrapsAfter9999) {
  Collector collector(false);
  SyslogSink sink;
  sink.Open(true, "127.0.0.1:" + std::to_string(collector.port()));
  SyslogWriteSettings s{true, 2, 0, false};
  for (int i = 0; i < 10000; ++i) sink.Write(Record(2, 0, u"x"), s);  // not connected yet: counted, not sent
  EXPECT_EQ(sink.counter(), 0u);
  sink.MaintainConnections(true);
  sink.Write(Record(2, 0, u"10001st"), s);
  // The two spaces stand around an empty source name, as none was set.
  EXPECT_EQ(collector.Receive(), "<4>  {0x1A2B} 0000: (#20000) 10001st\n");
}

TEST(SyslogSink, TcpReconnectsAfterTheCollectorCloses) {
  Collector collector(true);
  SyslogSink sink;
  sink.Open(true, "127.0.0.1:" + std::to_string(collector.port()) + "/Tcp");
  sink.MaintainConnections(true);
  ASSERT_EQ(sink.destinations()[0].state, 1);
  SyslogWriteSettings s{true, 2, 0, false};
  sink.Write(Record(2, 0, u"first"), s);
  EXPECT_EQ(collector.Receive(), "<4>  {0x1A2B} 0000: (#20000) first\n");
  collector.CloseConnection();
  // The first sends after the peer has closed can still succeed, because the local system learns
  // of the close only from the peer's answer. Hence the loop, with a limit so that it ends.
  for (int i = 0; i < 1000 && sink.destinations()[0].state == 1; ++i) {
    sink.Write(Record(2, 0, u"lost"), s);
  }
  ASSERT_EQ(sink.destinations()[0].state, 0);
  EXPECT_EQ(sink.destinations()[0].socket, -1);
  // A failed send drops the socket but does not reconnect; that takes this call.
  sink.MaintainConnections(true);
  ASSERT_EQ(sink.destinations()[0].state, 1);
  sink.Write(Record(2, 0, u"again"), s);
  std::string line = collector.Receive();
  // The counter in this line depends on how many lost lines were written, so only the end is
  // compared.
  EXPECT_NE(line.find("(#20000) again\n"), std::string::npos) << line;
}

TEST(SyslogSink, RefusedTcpConnectLeavesStateZero) {
  int port;
  {
    // Takes a free port and gives it up again at the end of the block, so that nothing listens
    // there and the connect is refused.
    Collector gone(true);
    port = gone.port();
  }
  SyslogSink sink;
  sink.Open(true, "127.0.0.1:" + std::to_string(port) + "/tcp");
  sink.MaintainConnections(true);
  EXPECT_EQ(sink.destinations()[0].state, 0);
  EXPECT_EQ(sink.destinations()[0].last_error, ECONNREFUSED);
}

class SyslogWriterTest : public ::testing::Test {
 protected:
  // Also runs when an assertion ends the test early, so the logger stops before the store and
  // journal it was given are destroyed. After a full test it is a second stop, which must do no
  // harm.
  void TearDown() override { StopDebugLog(); }
  test::TempDir dir_;
  MemoryLogSettingsStore store_;
  test::CapturingJournal journal_;
};

TEST_F(SyslogWriterTest, UnresolvableHostIsReportedOnceAndDiagLinesReachSyslog) {
  Collector collector(false);
  std::string key = kMailStoreLoggingKey;
  store_.WriteString(ParentKey(key), "LogRoot", dir_.path());
  // Without daily folders the file lies directly under LogRoot, where the test looks for it.
  store_.WriteDword(ParentKey(key), "DailyLogFileFolder", 0);
  store_.WriteString(key, "SysLogHost", "no-such-host.invalid,127.0.0.1:" + std::to_string(collector.port()));
  store_.WriteDword(key, "SysLogLevel", 4);
  store_.WriteDword(key, "DebugLogLevel", 4);
  DebugLogOptions options;
  options.event_backend = &journal_;
  ASSERT_TRUE(StartDebugLog("MAST", "Label", key, store_, "", nullptr, options));
  // Several flushes give the logger repeated chances to report the failed host, which must still
  // appear in the file once.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(DebugLogger::Instance().Flush(60000));
  StopDebugLog();
  std::string file = test::ReadAll(dir_.path() + "/" + DebugLogFile::HostNameForFiles() + "_MAST_01_0001.txt");
  EXPECT_EQ(test::CountOf(file, "[DIAG] EVENT=Error_connecting_to_Syslog, ERROR="), 1u) << file;
  EXPECT_NE(file.find("EVENTMSG=\"Error connecting to no-such-host.invalid\""), std::string::npos);
  EXPECT_EQ(test::CountOf(file, "[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to 127.0.0.1\""), 1u);
  bool seen = false;
  while (!seen && collector.HasData()) seen = collector.Receive().find("Syslog_connected") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST(ConsoleSink, LineFormat) {
  std::FILE* out = std::tmpfile();
  ConsoleSink console(out);
  console.Write(Record(2, 0, u"hello \u00E9"), true, 3);
  console.Write(Record(4, 0, u"too detailed"), true, 3);
  console.Write(Record(5, 0x6FFFD6DAu, u"banner"), true, 0);
  console.Write(Record(1, 0, u"off"), false, 3);
  // Needed between writing and reading on the same stream; it also flushes what was written.
  std::rewind(out);
  char buffer[512] = {};
  std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, out);
  std::fclose(out);
  std::string text(buffer, n);
  // The expected text stops before the é, so the test does not depend on how the console encodes
  // it.
  std::string expected = "[20000] (13:04:05.006):{0x1A2B} hello ";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("\n[55002] (13:04:05.006):{0x1A2B} banner\n"), std::string::npos);
  EXPECT_EQ(text.find("too detailed"), std::string::npos);
  EXPECT_EQ(text.find("off"), std::string::npos);
}

TEST(EventLogSink, TypesAndEventsByLevel) {
  test::CapturingJournal journal;
  MemoryLogSettingsStore machine;
  EventLogSink sink(journal, &machine);
  // Dropped, since the source is not registered yet.
  sink.Write(Record(2, 0, u"not registered"), true, 15);
  sink.set_source(u"Source");
  sink.Register(true);
  ASSERT_TRUE(sink.registered());
  sink.Write(Record(2, 0, u"warning"), true, 2);
  sink.Write(Record(1, 0xAFFF4E2Au, u"error with warning id"), true, 2);
  // Levels 4 and 6 stay out of the event log even at threshold 15.
  sink.Write(Record(4, 0, u"debug"), true, 15);
  sink.Write(Record(6, 0, u"trace"), true, 15);
  sink.Write(Record(5, 0, u"banner"), true, 0);
  sink.Write(Record(3, 0, u"info over threshold"), true, 2);
  sink.Write(Record(1, 0, u"disabled"), false, 15);
  sink.Deregister();
  sink.Write(Record(1, 0, u"deregistered"), true, 15);
  auto e = journal.entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].priority, 4);
  // An event id of 0 is filled in from the level: the low 16 bits, 0x4E20, are 20000. The banner
  // likewise gets 0xC350, which is 50000.
  EXPECT_EQ(e[0].event_id, 0xAFFF4E20u);
  // A given id is kept as it is, and the priority comes from the level, not from the id's upper
  // half.
  EXPECT_EQ(e[1].priority, 3);
  EXPECT_EQ(e[1].event_id, 0xAFFF4E2Au);
  EXPECT_EQ(e[2].priority, 6);
  EXPECT_EQ(e[2].event_id, 0x6FFFC350u);
  EXPECT_EQ(e[2].source, "Source");
  // The level travels with the entry: the error and the banner share no priority with it.
  EXPECT_EQ(e[0].level, 2);
  EXPECT_EQ(e[1].level, 1);
  EXPECT_EQ(e[2].level, 5);
}

TEST(EventLogSink, JournalEntriesCarryTheLevelAndTheEventId) {
  EventLogEntry entry;
  entry.source = "Quillet Mail Store Service HOST";
  entry.priority = 4;
  entry.level = 2;
  entry.event_id = 0xAFFF61A8u;
  entry.message = "a line";
  // The event id is written as upper-case hexadecimal, and the field order is part of the
  // comparison.
  EXPECT_EQ(JournalFields(entry),
            (std::vector<std::string>{"MESSAGE=a line", "PRIORITY=4",
                                      "SYSLOG_IDENTIFIER=Quillet Mail Store Service HOST",
                                      "QUILLET_EVENT_ID=0xAFFF61A8", "QUILLET_LOG_LEVEL=2"}));
}

}  // namespace
}  // namespace vex
