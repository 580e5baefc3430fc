/*
 * Runs the log writer end to end and checks what reaches the trace file, the console and the
 * journal. A fixture test puts its settings into an in-memory store, starts the log, makes log
 * calls, flushes and stops, and then reads back the files, a temporary console stream and a
 * captured journal. Settings go in before the start, unless the test is about re-reading them, and
 * results are read after the stop. A few tests at the end, and one on failed writes, drive the
 * file class directly without a running logger.
 */
#include "logging/debug_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log_hook.h"
#include "log_test_support.h"
#include "logging/log_call.h"
#include "logging/log_time.h"
#include "test_support/fake_clock.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = kMailStoreLoggingKey;
constexpr std::int64_t kWait = 60000;

// A file of host HOST and component MAST below `root`.
void NameFilesIn(DebugLogFile& file, const std::string& root) {
  auto& c = file.config();
  c.root = root;
  c.host = "HOST";
  c.component = "MAST";
}

// The counter is atomic so that a test can read it while the notification comes from another
// thread.
class CountingNotify : public DebugNotify {
 public:
  void Notify() override { ++count; }
  std::atomic<int> count{0};
};

class WriterTest : public ::testing::Test {
 protected:
  // The folder settings live under the parent key, while Set() writes under kKey itself.
  // DailyLogFileFolder 0 keeps the files directly in the temporary folder, which is where File()
  // looks for them.
  void SetUp() override {
    parent_ = ParentKey(kKey);
    store_.WriteString(parent_, "LogRoot", dir_.path() + "/");
    store_.WriteDword(parent_, "DailyLogFileFolder", 0);
    store_.CreateKey(kKey);
    console_ = std::tmpfile();
    host_ = DebugLogFile::HostNameForFiles();
  }
  // The stop must come before fclose, because the logger was handed console_. It also covers a
  // test that a failed ASSERT ended before its own stop; after a normal test it is a second stop.
  void TearDown() override {
    StopDebugLog();
    std::fclose(console_);
  }
  void Set(const char* name, std::uint32_t value) { store_.WriteDword(kKey, name, value); }
  // May be called again after StopDebugLog to play a restart: the stores, the folder and the clock
  // stay as the test left them, so the second run finds the first run's files.
  bool Start() {
    DebugLogOptions options;
    options.event_backend = &journal_;
    options.machine_store = &machine_;
    options.console = console_;
    options.clock = &clock_;
    return StartDebugLog("MAST", "Quillet Mail Store Service TEST", kKey, store_, "", &notify_, options);
  }
  // A failed ASSERT returns from this helper only. The test is marked as failed but carries on
  // with its next line.
  void Flush() { ASSERT_TRUE(DebugLogger::Instance().Flush(kWait)); }
  // Gives the name for undated files without a prefix: sequence 1 becomes host_ followed by
  // "_MAST_01_0001.txt". Tests that turn on daily files have to build their names themselves.
  std::string File(int sequence) const {
    char name[64];
    std::snprintf(name, sizeof(name), "_MAST_01_%04d.txt", sequence);
    return dir_.path() + "/" + host_ + name;
  }
  // The stream has been written to, so it is flushed and rewound before it is read. Reading leaves
  // the position at the end, so call this once the log has stopped.
  std::string Console() {
    std::fflush(console_);
    std::rewind(console_);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), console_)) text.append(buffer, n);
    return text;
  }

  // The writer's time moves only when a test moves it; its day is today's.
  test_support::FakeClock clock_{1000, SystemClock().UnixSeconds()};
  test::TempDir dir_;
  MemoryLogSettingsStore store_;
  // Receives the event source values that a start registers, apart from the log settings in
  // store_.
  MemoryLogSettingsStore machine_;
  test::CapturingJournal journal_;
  CountingNotify notify_;
  std::FILE* console_ = nullptr;
  std::string parent_;
  std::string host_;
};

TEST_F(WriterTest, WritesLinesWithTheirHeaderAndThreadList) {
  ASSERT_TRUE(Start());
  LogMessage(2, "warning %d with line end\r\n", 7);
  // The low 16 bits of the event id are the number printed in the line: 0x4E2A is 20010, so the
  // level 1 given here does not show in it.
  LogEvent(1, 0xAFFF4E2Au, "event %s", "text");
  LogMessage(6, "fine trace is dropped");
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(1));
  EXPECT_NE(text.find("Current Date: "), std::string::npos);
  EXPECT_NE(text.find("[DIAG] EVENT=Thread_report, THREADID=0x"), std::string::npos);
  EXPECT_NE(text.find("THREADNAME=\"DebugLogger\""), std::string::npos);
  EXPECT_NE(text.find("warning 7 with line end\r\n"), std::string::npos);
  // The first message brought its own line end, and the writer must not add a second one.
  EXPECT_EQ(text.find("line end\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("event text\r\n"), std::string::npos);
  EXPECT_EQ(text.find("fine trace"), std::string::npos);
  EXPECT_FALSE(IsLogLevelEnabled(6));
  // "[20010] (MM/DD hh:mm:ss.mmm):{0xTID} event text"
  auto at = text.find("[20010] (");
  ASSERT_NE(at, std::string::npos);
  // The prefix "[20010] (" takes 9 characters, so the month fills positions 9 and 10 and the slash
  // stands at 11. The 18 characters of date and time end at 26, which puts "):{0x" at 27.
  EXPECT_EQ(text.substr(at + 11, 1), "/");
  EXPECT_EQ(text.substr(at + 27, 5), "):{0x");
  EXPECT_EQ(notify_.count.load(), 0);  // the first file is not a reopen
}

TEST_F(WriterTest, LevelFivePassesEveryThreshold) {
  // With every threshold at 0 even an error of level 1 is held back, so whatever comes through
  // does so because of level 5 alone.
  for (const char* name : {"DebugLogLevel", "EventLogLevel", "SysLogLevel", "ConsoleLogLevel"}) Set(name, 0);
  ASSERT_TRUE(Start());
  LogMessage(5, "banner");
  LogMessage(1, "error");
  LogMessage(4, "debug");
  Flush();
  StopDebugLog();
  std::string file = test::ReadAll(File(1));
  EXPECT_NE(file.find("[50000] ("), std::string::npos);
  EXPECT_NE(file.find(" banner\r\n"), std::string::npos);
  EXPECT_EQ(file.find(" error\r\n"), std::string::npos);
  EXPECT_EQ(file.find("Current Date"), std::string::npos);  // only above level 2
  std::string console = Console();
  EXPECT_NE(console.find("[50000] ("), std::string::npos);
  EXPECT_EQ(console.find("error"), std::string::npos);
  auto entries = journal_.entries();
  // Exactly one entry also proves that levels 1 and 4 stayed out of the journal. Its id ends in
  // 0xC350, which is 50000, the number the file and the console show.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, 6);
  EXPECT_EQ(entries[0].event_id, 0x6FFFC350u);
  EXPECT_EQ(entries[0].message, "banner");
  EXPECT_EQ(entries[0].source, "Quillet Mail Store Service TEST");
}

TEST_F(WriterTest, InvalidEntryReachesTheSinksInsteadOfTheEntry) {
  ASSERT_TRUE(Start());
  LogMessage(2, "lone %", 1);
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(1));
  // The report goes out under number 50000, although the refused call passed level 2; that level
  // survives only inside the text. ArgCount is 0 despite the argument 1, because the format has no
  // complete conversion to match it with.
  EXPECT_NE(text.find("[50000] "), std::string::npos);
  EXPECT_NE(text.find("Invalid log entry - Level:2, EventId:0(0x00000000), Format:lone %, User:<null>, ArgCount:0, "
                      "Args:<null>"),
            std::string::npos);
}

TEST_F(WriterTest, SupportCodeLinesArriveThroughTheHook) {
  ASSERT_TRUE(Start());
  // The call goes through the common hook, not through the logger's own functions. 0x4F0C is
  // 20236, the number expected in the file.
  CommonLogEvent(2, 0xAFFF4F0Cu, u"from below %d", 5);
  Flush();
  StopDebugLog();
  EXPECT_NE(test::ReadAll(File(1)).find("[20236] ("), std::string::npos);
  // The stop has to take the hook out again, or support code would go on calling into a logger
  // that has ended.
  EXPECT_EQ(GetLogHook(), nullptr);
}

TEST_F(WriterTest, WrapsAtTheSizeLimitAndContinuesAtTheEndMarker) {
  Set("DebugLogSize", 1000);
  // At level 2 the date header stays out of the file, so after the restart the first thing written
  // is the test's own line.
  Set("DebugLogLevel", 2);
  ASSERT_TRUE(Start());
  // Each text has 47 characters, so 30 of them make 1410 even without their prefixes, and the
  // limit of 1000 is certain to be passed.
  for (int i = 0; i < 30; ++i) LogMessage(2, "line %02d of some length to fill the file quickly", i);
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(1));
  // The 100 bytes above the limit leave room for the end marker and for a line that crosses the
  // limit.
  EXPECT_LE(text.size(), 1100u);
  EXPECT_EQ(test::CountOf(text, "====== END OF LOG ======\r\n"), 1u);
  auto marker = text.find("====== END OF LOG ======");
  EXPECT_NE(text.rfind("line 29 of", marker), std::string::npos);  // the newest line ends at the marker

  ASSERT_TRUE(Start());
  LogMessage(2, "after restart");
  Flush();
  StopDebugLog();
  std::string again = test::ReadAll(File(1));
  EXPECT_EQ(again.substr(marker, 9), "[20000] (");  // the new line starts where the marker stood
  // "after restart" has 13 characters. Its start must lie 13 before the first line end after the
  // old marker position, which shows that the message belongs to the line that replaced the
  // marker.
  EXPECT_EQ(again.find("after restart"), again.find("\r\n", marker) - 13);
  EXPECT_EQ(test::CountOf(again, "====== END OF LOG ======"), 1u);
  EXPECT_FALSE(fs::exists(File(2)));
}

TEST_F(WriterTest, AutoRollStartsTheNextSequenceNumber) {
  Set("DebugLogSize", 1000);
  Set("DebugLogAutoRoll", 1);
  Set("DebugLogLevel", 2);
  ASSERT_TRUE(Start());
  for (int i = 0; i < 30; ++i) LogMessage(2, "line %02d of some length to fill the file quickly", i);
  Flush();
  StopDebugLog();
  EXPECT_TRUE(fs::exists(File(2)));
  // Moving on to another file counts as a reopen and is notified, unlike the opening of the first
  // file.
  EXPECT_GE(notify_.count.load(), 1);
  // Counts the files from 1 up to the first gap; how many there are depends on the length of the
  // line prefixes.
  int last = 0;
  while (fs::exists(File(last + 1))) ++last;
  ASSERT_TRUE(Start());  // a restart with auto-roll starts the next number
  StopDebugLog();
  EXPECT_TRUE(fs::exists(File(last + 1)));
}

TEST_F(WriterTest, EncodingChangeStartsANewFileWithTheHeader) {
  ASSERT_TRUE(Start());
  // The two bytes are the UTF-8 form of one accented letter, which the default encoding replaces
  // with a question mark.
  LogMessage(2, "ansi \xC3\xA9");
  Flush();
  StopDebugLog();
  EXPECT_NE(test::ReadAll(File(1)).find("ansi ?"), std::string::npos);
  Set("DebugLogEncoding", 1);
  ASSERT_TRUE(Start());
  LogMessageW(2, u"utf8 \u00E9");
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(2));
  // rfind with position 0 can match only at the very start, so this means "begins with". The byte
  // order mark must be the first thing in the file.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFUTF-8 encoded\r\n", 0), 0u);
  EXPECT_NE(text.find("utf8 \xC3\xA9\r\n"), std::string::npos);
}

TEST_F(WriterTest, Utf16FileIsNeverAppendedToInAnsi) {
  {
    // The inner block closes the stream, so all 8 bytes are on disk before the logger looks at the
    // file.
    std::ofstream existing(File(1), std::ios::binary);
    existing.write("\xFF\xFE" "U\0T\0F\0", 8);
  }
  ASSERT_TRUE(Start());
  LogMessage(2, "goes elsewhere");
  Flush();
  StopDebugLog();
  EXPECT_EQ(test::ReadAll(File(1)).size(), 8u);
  EXPECT_NE(test::ReadAll(File(2)).find("goes elsewhere"), std::string::npos);
}

TEST_F(WriterTest, Utf16EncodingWritesItsHeader) {
  Set("DebugLogEncoding", 2);
  ASSERT_TRUE(Start());
  LogMessage(2, "x");
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(1));
  // The explicit length of 10 is needed because the literal contains zero bytes; without it the
  // string would end at the first of them.
  EXPECT_EQ(text.rfind(std::string("\xFF\xFEU\0T\0F\0-\0", 10), 0), 0u);
  EXPECT_NE(text.find(std::string(" \0x\0\r\0\n\0", 8)), std::string::npos);
}

TEST_F(WriterTest, QueueLimitDropsToTheFileOnlyAndRecovers) {
  Set("DebugLogMaxEventQueue", 100);
  // Lets level 3 into the journal. Otherwise missing entries there would say nothing about the
  // queue limit.
  Set("EventLogLevel", 3);
  ASSERT_TRUE(Start());
  // Holding the writer back makes all 150 records pile up. A running writer could keep the queue
  // below 100, and the limit would never be reached.
  DebugLogger::Instance().HoldDrain(true);
  for (int i = 0; i < 150; ++i) LogMessage(3, "queued %03d", i);
  DebugLogger::Instance().HoldDrain(false);
  Flush();
  StopDebugLog();
  std::string text = test::ReadAll(File(1));
  EXPECT_EQ(test::CountOf(text, "DebugLog_Max_Event_Queue_Exceeded"), 1u);
  EXPECT_EQ(test::CountOf(text, "DebugLog_Max_Event_Queue_Threshold_Warning"), 1u);
  EXPECT_EQ(test::CountOf(text, "DebugLog_Max_Event_Queue_Threshold_Enabled"), 1u);
  EXPECT_EQ(test::CountOf(text, "queued "), 150u);  // the file gets every record
  // The journal misses the records handled while more than 100 waited, and gets the rest.
  int queued = 0;
  bool dropped_seen = false;
  for (const auto& e : journal_.entries()) {
    if (e.message.rfind("queued ", 0) == 0) ++queued;
    if (e.message.find("Exceeded") != std::string::npos) dropped_seen = true;
  }
  EXPECT_TRUE(dropped_seen);
  // On release 150 records wait, so roughly the first 50 are handled above the limit and skip the
  // journal, and about 100 reach it. The bounds are wide because the writer's own records share
  // the queue.
  EXPECT_LT(queued, 150);
  EXPECT_GE(queued, 50);
}

TEST_F(WriterTest, WriterErrorIsReportedOncePerErrno) {
  std::string blocker = dir_.path() + "/file";
  { std::ofstream(blocker) << "x"; }
  // Replaces the root from SetUp with a regular file. No folder can be made below a file, so
  // creating the path fails with ENOTDIR, which is 20 on Linux.
  store_.WriteString(parent_, "LogRoot", blocker);
  ASSERT_TRUE(Start());
  Flush();
  StopDebugLog();
  int reports = 0;
  for (const auto& e : journal_.entries()) {
    if (e.message.find("[DIAG] Could not create debug trace file " + blocker) != std::string::npos) {
      ++reports;
      EXPECT_NE(e.message.find(" : Not a directory (error : 20)"), std::string::npos) << e.message;
      EXPECT_EQ(e.event_id, 0xEFFF2710u);
    }
  }
  EXPECT_EQ(reports, 1);
}

TEST_F(WriterTest, AFileThatCannotBeOpenedIsNamed) {
  // Here the folder exists and only the open fails, so a different message is expected from the
  // one for a path that cannot be created.
  fs::create_directories(File(1));  // the file's name is taken by a folder
  ASSERT_TRUE(Start());
  Flush();
  StopDebugLog();
  int reports = 0;
  for (const auto& e : journal_.entries()) {
    if (e.message.find("[DIAG] Debug trace file " + File(1) + " was not open") != std::string::npos)
      ++reports;
  }
  EXPECT_EQ(reports, 1);
}

// Lines still in memory when the process ends reach the file: at exit, and from the
// thread that dies of a fatal signal.
TEST_F(WriterTest, QueuedLinesSurviveExitAndFatalSignals) {
  struct Case {
    const char* name;
    void (*end)();
    bool signalled;
  } cases[] = {{"exit", [] { std::exit(0); }, false}, {"abort", [] { std::abort(); }, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, so that File(1) holds this child's lines and not
    // those of the case before.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    // The logger is started in the child, after the fork, because a fork copies only the calling
    // thread and a writer thread of the parent would be missing.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DebugLogOptions options;
      options.event_backend = &journal_;
      options.machine_store = &machine_;
      options.console = console_;
      if (!StartDebugLog("MAST", "Quillet Mail Store Service TEST", kKey, store_, "", nullptr, options))
        ::_exit(3);
      DebugLogger::Instance().HoldDrain(true);  // nothing is written before the end
      for (int i = 1; i <= 3; ++i) LogMessage(kLogLevelWarning, "line %d of %s", i, c.name);
      // Does not return, so the child never runs the parent's checks below.
      c.end();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.signalled) {
      // Saving the lines must not swallow the signal: the process still has to die of SIGABRT, as
      // its parent expects.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGABRT);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string text = test::ReadAll(File(1));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NE(text.find("line " + std::to_string(i) + " of " + c.name), std::string::npos) << text;
    }
  }
}

TEST(DebugLogFileWrites, AFailedWriteLosesOnlyTheLineItBrokeOffIn) {
  test::TempDir dir;
  DebugLogFile file(nullptr);
  NameFilesIn(file, dir.path());
  file.config().threshold = 6;
  const LogClockReading now = LogClockNow(SystemClock());
  const std::string path = file.FileName(now.local, 1);
  // The device can be opened, but each write to it fails with "no space left", so the error shows
  // up in writing and not in Open.
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);  // every write fails
  ASSERT_EQ(file.Open(now), DebugLogFile::OpenResult::kOpened);
  for (const char16_t* text : {u"first line", u"second line", u"third line"}) {
    LogRecord record;
    record.level = 2;
    record.message = text;
    file.Write(record, true);
  }
  EXPECT_FALSE(file.Flush());
  EXPECT_TRUE(file.in_error());
  file.Close();

  ASSERT_EQ(::unlink(path.c_str()), 0);
  // With the link gone, Open creates a regular file under the same name. The lines still held in
  // memory go there, except the first, in which the failed write broke off; repeating it could
  // leave half a line twice.
  ASSERT_EQ(file.Open(now), DebugLogFile::OpenResult::kOpened);
  file.Close();
  const std::string text = test::ReadAll(path);
  EXPECT_EQ(text.find("first line"), std::string::npos);
  EXPECT_NE(text.find("second line"), std::string::npos);
  EXPECT_NE(text.find("third line"), std::string::npos);
}

TEST_F(WriterTest, PeriodicRereadSwitchesSinks) {
  Set("ConsoleLogEnabled", 0);
  ASSERT_TRUE(Start());
  LogMessage(2, "before");
  // Makes sure "before" is handled under the old settings, ahead of the change in the store.
  Flush();
  Set("ConsoleLogEnabled", 1);
  Set("DebugLogEnabled", 0);
  // Passes just over 30 seconds of the writer's time without waiting for them.
  clock_.Advance(std::chrono::milliseconds(30001));
  Flush();  // a pass after the tick moved re-reads the settings
  LogMessage(2, "after");
  Flush();
  StopDebugLog();
  std::string console = Console();
  EXPECT_EQ(console.find("before"), std::string::npos);
  EXPECT_NE(console.find("after"), std::string::npos);
  EXPECT_EQ(test::ReadAll(File(1)).find("after"), std::string::npos);
}

TEST_F(WriterTest, DailyFilesAndCleanUpOfOldDailyFolders) {
  store_.WriteDword(parent_, "DailyLogFileFolder", 1);
  Set("DebugLogDailyFile", 1);
  Set("DebugLogMaxDailyFileAge", 2);
  std::string old_folder = dir_.path() + "/20200101";
  // The name has eight characters like a date, but no digits. The file inside is named like an old
  // log, so only the folder's name protects it.
  std::string other = dir_.path() + "/notdigit";
  fs::create_directories(old_folder);
  fs::create_directories(other);
  std::string old_file = old_folder + "/" + host_ + "_MAST_01_20200101_0001.txt";
  std::string foreign = old_folder + "/notes.txt";
  { std::ofstream(old_file) << "old"; }
  { std::ofstream(other + "/" + host_ + "_MAST_01_20200101_0001.txt") << "kept"; }
  clock_.SetUnixSeconds(SystemClock().UnixSeconds() + 10 * 86400);  // everything made now is ten days old by this clock
  ASSERT_TRUE(Start());
  LogMessage(2, "today");
  Flush();
  StopDebugLog();
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(other));
  // The day comes from the test's clock, ten days ahead, because the writer names its folder and
  // file by that clock and not by the system's.
  LocalTime today = LogClockNow(clock_).local;
  char name[128];
  std::snprintf(name, sizeof(name), "/%04d%02d%02d/%s_MAST_01_%04d%02d%02d_0001.txt", today.year, today.month,
                today.day, host_.c_str(), today.year, today.month, today.day);
  EXPECT_NE(test::ReadAll(dir_.path() + name).find("today"), std::string::npos) << name;
}

TEST_F(WriterTest, EventSourceRegistryValues) {
  // No log call is made: starting alone must register the event source.
  ASSERT_TRUE(Start());
  StopDebugLog();
  std::string key = std::string(kEventLogApplicationKey) + "Quillet Mail Store Service TEST";
  EXPECT_EQ(machine_.ReadDword(key, "TypesSupported"), 7u);
  EXPECT_EQ(machine_.ReadString(key, "EventMessageFile").value_or("").find("logging_tests") != std::string::npos,
            true);
}

TEST(DebugLogFileNames, FourPatterns) {
  DebugLogFile file(nullptr);
  auto& c = file.config();
  c.root = "/logs";
  c.prefix = "P-";
  c.host = "HOST";
  c.component = "MAST";
  LocalTime d{2024, 3, 7};
  // The two switches are independent: one adds the day to the file name, the other puts a folder
  // named after the day in front. 7 March 2024 gives 20240307 in both places.
  struct Case {
    bool daily_file, daily_folder;
    const char* name;
  } cases[] = {
      {false, false, "/logs/P-HOST_MAST_01_0002.txt"},
      {false, true, "/logs/20240307/P-HOST_MAST_01_0002.txt"},
      {true, false, "/logs/P-HOST_MAST_01_20240307_0002.txt"},
      {true, true, "/logs/20240307/P-HOST_MAST_01_20240307_0002.txt"},
  };
  for (const auto& k : cases) {
    c.daily_file = k.daily_file;
    c.daily_folder = k.daily_folder;
    EXPECT_EQ(file.FileName(d, 2), k.name);
  }
}

TEST(DebugLogFileNames, LastSequenceNumberIgnoresOtherFiles) {
  test::TempDir dir;
  DebugLogFile file(nullptr);
  NameFilesIn(file, dir.path());
  for (const char* name : {"HOST_MAST_01_0003.txt", "X-HOST_MAST_01_0007.txt", "HOST_MAST_02_0009.txt",
                           "HOST_OTHER_01_0010.txt", "HOST_MAST_01_0011.log"}) {
    std::ofstream(dir.path() + "/" + name) << "x";
  }
  // 7 comes from "X-HOST", so a different prefix before the host still counts. Numbers 9, 10 and
  // 11 are higher but belong to another instance field, another component and another extension.
  EXPECT_EQ(file.LastSequenceNumber(LocalTime{}), 7);
}

}  // namespace
}  // namespace vex
