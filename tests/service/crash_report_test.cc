// Crash reports from a child process that fails on purpose (a null write, an abort, an
// escaped exception, a deep stack): the report on standard error and in the flushed log
// file, with exception names, registers, the stack window and frames with symbols and
// source lines, and exit status 254. Also the memory dump of unreadable bytes, and the
// stack of another running thread with the dump rules of the registry.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/registry.h"
#include "service/crash_handler.h"
#include "service/memory_dump.h"
#include "service/thread_stack.h"
#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

struct Crash {
  test_support::ToolRun run;
  std::string log;
};

Crash RunCrash(const std::string& mode) {
  test_support::TempRegistry registry;
  const std::string logs = registry.folder() + "/logs";
  std::filesystem::create_directories(logs);
  Crash c;
  c.run = test_support::RunTool(std::string(QUILLET_BUILD_DIR) + "/tests/service_crash_child", {logs, mode}, "",
                                registry.folder());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
    if (entry.is_regular_file()) c.log += test_support::ReadWholeFile(entry.path().string());
  }
  return c;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Under a sanitizer the sanitizer's own handlers take the fatal signals the crash child
// raises and end it their way, so the service's crash report cannot be seen there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer handles the child's crash itself"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

struct CrashCase {
  const char* mode;
  const char* exception_line;
  const char* function;
};

TEST(CrashReport, ChildProcessesEndWith254AndAFullReport) {
  SKIP_UNDER_SANITIZER();
  const CrashCase cases[] = {
      {"null-write", "Exception code: C0000005 ACCESS_VIOLATION", "CrashWithNullWrite"},
      {"abort", "Exception code: 40000015 ABORT", "CrashWithAbort"},
      {"throw", "Unhandled exception of type 'std::runtime_error': the demo order book is gone",
       "CrashWithEscapedException"},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const Crash crash = RunCrash(c.mode);
    EXPECT_EQ(crash.run.status, 254);
    for (const std::string* text : {&crash.run.err, &crash.log}) {
      EXPECT_TRUE(Has(*text, c.exception_line)) << *text;
      EXPECT_TRUE(Has(*text, "DefaultHandler - Killing program"));
      EXPECT_TRUE(Has(*text, "------------------Begin Stack Trace------------------"));
      EXPECT_TRUE(Has(*text, "------------------End Stack Trace------------------"));
      EXPECT_TRUE(Has(*text, "Stack Frame Context: RSP="));
      EXPECT_TRUE(Has(*text, "Memory dump "));
      // The function's symbol, demangled: "(anonymous namespace)::CrashWithAbort()".
      EXPECT_TRUE(Has(*text, std::string("Symbol Information: (anonymous namespace)::") + c.function + "("));
      EXPECT_TRUE(Has(*text, "PrintThreadCallStackFrame - Module Name: service_crash_child"));
      EXPECT_TRUE(Has(*text, "PrintThreadCallStackFrame - Source File: crash_child.cc, line "));
      EXPECT_TRUE(Has(*text, "Symbol Information: main"));
    }
    if (std::string(c.mode) != "throw") {
      EXPECT_TRUE(Has(crash.run.err, "Registers:\tRAX="));
      EXPECT_TRUE(Has(crash.run.err, "DefaultHandler - exception caught thread Id=0x"));
    }
  }
}

TEST(CrashReport, ADeepStackIsCutAfter100Frames) {
  SKIP_UNDER_SANITIZER();
  const Crash crash = RunCrash("deep");
  EXPECT_EQ(crash.run.status, 254);
  EXPECT_TRUE(Has(crash.run.err, "Quitting StackWalkDump after 100 iterations")) << crash.run.err;
}

TEST(MemoryDump, UnreadableBytesStayQuestionMarksAndEndTheDump) {
  // A readable page followed by an unreadable one; the dump starts 8 bytes before the edge.
  auto* pages = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  std::memset(pages, 'A', 4096);
  ASSERT_EQ(::mprotect(pages + 4096, 4096, PROT_NONE), 0);
  std::uint8_t copy[16] = {};
  const auto edge = reinterpret_cast<std::uintptr_t>(pages + 4096);
  EXPECT_EQ(service::ReadMemory(edge - 8, copy, 16), 8u);
  char line[96];
  service::FormatDumpLine(line, edge - 8, copy, 8);
  EXPECT_EQ(std::string(line).substr(16),
            ": 41 41 41 41 41 41 41 41 ?? ?? ?? ?? ?? ?? ?? ??  *AAAAAAAA........*");
  ::munmap(pages, 8192);

  const service::StackWindow near = service::StackWindowFor(0x10000, 0x10100);
  EXPECT_EQ(near.stack.length, 1024u);
  EXPECT_EQ(near.frame.length, 0u);
  const service::StackWindow far = service::StackWindowFor(0x10000, 0x20000);
  EXPECT_EQ(far.stack.length, 4096u);
  EXPECT_EQ(far.frame.address, 0x20000u);
  EXPECT_EQ(far.frame.length, 512u);
}

class Sleeper : public vex::Thread {
 public:
  Sleeper() : vex::Thread("Sleeper") {}

 protected:
  void ThreadProc() override {
    inside.Set();
    stop_event().Wait(vex::Event::kInfinite);
    left.Set();  // keeps the wait from being a tail call, so this frame stays on the stack
  }

 public:
  vex::Event inside{true, false};
  vex::Event left{true, false};
};

TEST(ThreadStack, AnotherThreadsStackFollowsTheDumpRules) {
  test_support::TempRegistry registry;
  service::DefaultHandler handler;
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.Start());
  ASSERT_EQ(sleeper.inside.Wait(120000), 1);
  const char* key = "Software\\Tovarin\\Quillet Enterprise Server\\MailStore";

  testing::internal::CaptureStderr();
  sleeper.DumpCallStack(key, 0, 0, 0);  // count 0: always, while dumping is enabled
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sleeper.has_dumped());
  EXPECT_TRUE(Has(err, "Stack Frame Context: RSP=")) << err;
  EXPECT_TRUE(Has(err, "Sleeper::ThreadProc()")) << err;
  EXPECT_TRUE(Has(err, "Source File: crash_report_test.cc, line ")) << err;

  vex::Registry settings(key);
  ASSERT_TRUE(settings.Create());
  ASSERT_TRUE(settings.WriteDword("DumpThreadStackInfo", 0));
  settings.Close();
  testing::internal::CaptureStderr();
  sleeper.DumpCallStack(key, 0, 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sleeper.last_dump_value(), 0);

  sleeper.Stop();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(service::WriteThreadCallStack(sleeper));
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "the thread is not running"));
}

struct RuleCase {
  int count, current, frequency;
  bool dumped_before;
  int last;
  bool dump;
};

bool g_dumped = false;
bool CountingDumper(vex::Thread&) {
  g_dumped = true;
  return true;
}

TEST(ThreadStack, DumpRules) {
  test_support::TempRegistry registry;  // no settings: the arguments decide
  vex::Thread::SetStackDumper(CountingDumper);
  const RuleCase cases[] = {
      {0, 7, 0, false, 0, true},     // count 0
      {3, 3, 0, false, 0, true},     // current equals the count
      {3, 4, 0, false, 0, false},    // past the count without an earlier dump
      {3, 4, -1, true, 3, true},     // frequency -1: every time past the count
      {3, 5, 2, true, 4, false},     // moved 1 since the last dump, frequency 2
      {3, 6, 2, true, 4, true},      // moved 2
      {3, 2, 2, true, 0, false},     // below the count
  };
  for (const RuleCase& c : cases) {
    Sleeper thread;
    if (c.dumped_before) thread.DumpCallStack("none", c.last, c.last, 0);
    g_dumped = false;
    thread.DumpCallStack("none", c.count, c.current, c.frequency);
    EXPECT_EQ(g_dumped, c.dump) << c.count << " " << c.current << " " << c.frequency;
  }
  vex::Thread::SetStackDumper(nullptr);
}

}  // namespace
