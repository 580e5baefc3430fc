/*
 * Checks the parts of a log call that work without a running logger: validating the format against
 * its arguments, formatting into a fixed buffer, throttling a repeated message, mapping levels to
 * event numbers and looking up message texts. The validation tests pass their arguments through
 * one helper that describes each by its type, as well as pages that cannot be read, to show that a
 * bad pointer is reported and does not crash the process.
 */
#include <dlfcn.h>
#include <sys/mman.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log_test_support.h"
#include "logging/log_call.h"
#include "logging/message_text.h"
#include "test_support/fake_clock.h"

namespace vex {
namespace {

// Returns the report for a refused entry, or an empty string when the entry is valid. The case
// without arguments is separate because C++ has no arrays of length zero. Level 2 and the event id
// are fixed, so each report begins the same way.
template <class Ch, class... A>
std::u16string Invalid(const Ch* format, A... args) {
  if constexpr (sizeof...(A) == 0) {
    return InvalidLogEntryLine(2, format, {}, 0xAFFF4F0Cu, nullptr);
  } else {
    const LogArgument described[] = {log_detail::Describe(args)...};
    return InvalidLogEntryLine(2, format, described, 0xAFFF4F0Cu, nullptr);
  }
}

// Cuts each 16-bit unit down to one char, which keeps the text intact only while it is ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A page the process may not read.
struct ForbiddenPage {
  // The mapping gives an address that is not null and that nothing else can occupy, yet any direct
  // read of it raises a fault.
  ForbiddenPage() { page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
  ~ForbiddenPage() { munmap(page, 4096); }
  void* page;
};

TEST(ValidateLogEntry, AcceptsWellFormedEntries) {
  short s = -2;
  long long big = 1234567890123LL;
  const char16_t* wide = u"wide";
  EXPECT_EQ(Invalid(u"plain text"), u"");
  // In a wide format %s takes wide text and %S narrow text; in the narrow format below it is the
  // other way round. %hs and %ls name their width themselves.
  EXPECT_EQ(Invalid(u"%d %s %S %5.2f %% %-8x", 1, wide, "narrow", 2.5, 7u), u"");
  EXPECT_EQ(Invalid("%s %S %hs %ls %c %C", "n", wide, "h", wide, 'a', u'b'), u"");
  EXPECT_EQ(Invalid("%I64d %hd %p %n", big, s, static_cast<void*>(&s), &big), u"");
  // The star uses up an argument of its own: 5 is the width and 1 the value.
  EXPECT_EQ(Invalid("%*d", 5, 1), u"");
  EXPECT_EQ(Invalid("%s", static_cast<const char*>(nullptr)), u"");  // a null text is valid
}

TEST(ValidateLogEntry, ReportsBadEntriesWithTheirArguments) {
  ForbiddenPage forbidden;
  const char* bad = static_cast<const char*>(forbidden.page);
  // The expected text is only a part of the line, because a report of a bad pointer goes on with
  // an address that differs from run to run.
  struct Case {
    std::u16string line;
    std::string expected;
  } cases[] = {
      {Invalid("value %s", bad), "ArgCount:1, Args:arg[1](char*)=BAD_PTR("},
      {Invalid(u"%d then %s", 3, static_cast<const char16_t*>(forbidden.page)), "Args:arg[1](int)=3 arg[2](wchar_t*)=BAD_PTR("},
      {Invalid("100%"), "Format:100%, User:<null>, ArgCount:0, Args:<null>"},
      {Invalid("%lld", 1LL), "ArgCount:0, Args:<null>"},
      {Invalid("%I32d", 1), "ArgCount:0"},
      {Invalid("%d %d", 1), "Args:arg[1](int)=1 arg[2](int)=MISSING"},
      {Invalid("%s", 42), "Args:arg[1](char*)=BAD_TYPE"},
      {Invalid("%f", 42), "Args:arg[1](double)=BAD_TYPE"},
      {Invalid("%S", "narrow"), "Args:arg[1](wchar_t*)=BAD_TYPE"},  // text of the other width
      {Invalid(u"%S", u"wide"), "Args:arg[1](char*)=BAD_TYPE"},
      {Invalid("%n", static_cast<const int*>(forbidden.page)), "arg[1](int*)=BAD_PTR("},
  };
  for (const auto& c : cases) {
    std::string line = Narrow(c.line);
    EXPECT_EQ(line.rfind("Invalid log entry - Level:2, EventId:20236(0xAFFF4F0C), Format:", 0), 0u) << line;
    EXPECT_NE(line.find(c.expected), std::string::npos) << line;
  }
}

// The format itself is the bad pointer here, so the report must be built without reading it.
TEST(ValidateLogEntry, UnreadableFormatIsInvalid) {
  ForbiddenPage forbidden;
  std::string line = Narrow(Invalid(static_cast<const char*>(forbidden.page)));
  EXPECT_NE(line.find("Format:<null>"), std::string::npos) << line;
}

TEST(ValidateLogEntry, TextEndingRightBeforeAnUnreadablePageIsReadable) {
  char* pages = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  mprotect(pages + 4096, 4096, PROT_NONE);
  // "ab" and its terminator fill the last three bytes of the first page. A check that read even
  // one byte past the terminator would touch the forbidden page.
  std::memcpy(pages + 4096 - 3, "ab", 3);
  std::size_t length = 0;
  EXPECT_TRUE(IsReadableText(pages + 4096 - 3, 1, &length));
  EXPECT_EQ(length, 2u);
  pages[4095] = 'c';  // no terminator before the unreadable page
  EXPECT_FALSE(IsReadableText(pages + 4096 - 3, 1, &length));
  munmap(pages, 8192);
}

TEST(FormatToBuffer, FormatsLikePrintfAndCuts) {
  char16_t buffer[64];
  long long big = -1234567890123LL;
  short s = -2;
  FormatToBuffer(buffer, 64, u"%I64d|%hd|%d|%s|%S", big, s, 70000, static_cast<const char16_t*>(nullptr), "x");
  char expected[64];
  // The C library supplies the reference. It gets the text "(null)" because a null pointer for %s
  // is undefined there, and %lld because it does not share the %I64d spelling.
  std::snprintf(expected, 64, "%lld|%hd|%d|%s|%s", big, s, 70000, "(null)", "x");
  EXPECT_EQ(Narrow(buffer), expected);
  // An int given to %I64d and a 64-bit value given to %hd still read the value passed.
  FormatToBuffer(buffer, 64, u"%I64d %hd", -5, static_cast<long long>(65535 + 7));
  // 65535 + 7 is 65542, or 0x10006; %hd keeps the low 16 bits, which are 6.
  EXPECT_EQ(Narrow(buffer), "-5 6");
  // A size of 6 counts the terminator, so five characters remain.
  FormatToBuffer(buffer, 6, u"%s", u"0123456789");
  EXPECT_EQ(Narrow(buffer), "01234");
  // The buffer still holds "01234" from the call before, so the empty result proves that a bad
  // format clears it.
  FormatToBuffer(buffer, 64, u"bad %");
  EXPECT_EQ(Narrow(buffer), "");
}

TEST(ThrottledLogLevel, FullLevelOncePerInterval) {
  test_support::FakeClock clock;
  const std::int64_t start = clock.UnixSeconds();
  LogThrottleSlot slot{0};
  // Without a slot there is nothing to remember the last time in, so the full level comes back.
  EXPECT_EQ(ThrottledLogLevel(clock, nullptr, 2, 6), 2);
  EXPECT_EQ(ThrottledLogLevel(clock, &slot, 2, 6, 60), 2);
  EXPECT_EQ(ThrottledLogLevel(clock, &slot, 2, 6, 60), 6);
  clock.SetUnixSeconds(start + 60);
  // Exactly 60 seconds later still belongs to the interval; the full level returns at 61.
  EXPECT_EQ(ThrottledLogLevel(clock, &slot, 2, 6, 60), 6);
  clock.SetUnixSeconds(start + 61);
  EXPECT_EQ(ThrottledLogLevel(clock, &slot, 2, 6, 60), 2);
  clock.SetUnixSeconds(start + 100);
  // The last full level was given at 61, only 39 seconds earlier.
  EXPECT_EQ(ThrottledLogLevel(clock, &slot, 2, 6), 6);  // the default interval is 60 s
}

TEST(ThrottledLogLevel, ExactlyOneOfTwoRacingThreadsGetsTheFullLevel) {
  test_support::FakeClock clock;
  for (int round = 0; round < 200; ++round) {
    LogThrottleSlot slot{0};
    int levels[2] = {};
    // Lets both threads go at the same moment, so that they meet at the untouched slot. The clock
    // stands still, so the loser is always inside the interval, and many rounds make a real
    // collision likely.
    std::barrier start(2);
    auto racer = [&](int i) {
      start.arrive_and_wait();
      levels[i] = ThrottledLogLevel(clock, &slot, 2, 6, 60);
    };
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    ASSERT_EQ((levels[0] == 2) + (levels[1] == 2), 1) << "round " << round;
  }
}

TEST(LogLevels, EventIdsAndNumbers) {
  EXPECT_EQ(EventIdForString(20236), 0xAFFF4F0Cu);
  EXPECT_EQ(EventIdForString(10000), 0xEFFF2710u);
  // The number sits in the low 16 bits: 15099 is 0x3AFB. It shares its upper half with 10000,
  // while numbers from 20000 and 45063 get others.
  EXPECT_EQ(EventIdForString(15099), 0xEFFF3AFBu);
  EXPECT_EQ(EventIdForString(45063), 0x6FFFB007u);
  EXPECT_EQ(DefaultEventForLevel(1), 0xEFFF2710u);
  EXPECT_EQ(DefaultEventForLevel(4), 0u);
  // Without an event the number is the level times 10000; with one, the event's own number wins
  // over the level.
  EXPECT_EQ(EventNumber(0, 2), 20000u);
  EXPECT_EQ(EventNumber(0xAFFF4E2Au, 1), 20010u);
}

TEST(MessageText, OwnTableAndModuleAgree) {
  EXPECT_EQ(LoadMessageText(0xAFFF4F0Cu), "CKelvRpcServer::Stop(): Error: RpcMgmtStopServerListening 0x%x");
  EXPECT_EQ(LoadMessageTextW(1003), u"QuilletMailstoreSrvr Version 5.0.3.12");
  EXPECT_EQ(LoadMessageText(0x6FFF0000u | 12345u), "");
  std::string module = std::string(QUILLET_TEST_LIB_DIR) + "/" + kMessageModuleName;
  ASSERT_TRUE(LoadMessageModule(module.c_str())) << module;
  EXPECT_TRUE(IsMessageModuleLoaded());
  EXPECT_EQ(LoadMessageTextW(0x6FFFB007u),
            u"{%s}: Wait time of %dms exceeded %dms. %d thread(s) are still waiting. Pool may need more connections "
            u"to reduce wait time.");
  EXPECT_EQ(LoadMessageText(12345), "");
  UnloadMessageModule();
  // A module that fails to load must leave the built-in table usable, which the next lookup shows.
  EXPECT_FALSE(LoadMessageModule("/nonexistent/libKelvLanguage.so"));
  EXPECT_EQ(LoadMessageText(1002), "5.0.3.12");
}

}  // namespace
}  // namespace vex
