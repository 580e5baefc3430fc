// The command line: the option rules as a table, and the usage with exit status 128 from
// the program itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/command_line.h"
#include "test_support/run_tool.h"

namespace {

using service::ParseOptions;
using service::ParseOutcome;
using service::ProcessSettings;

// Checks the option parser directly and the usage text through the built program. Parse turns a
// list of words into an argc and argv as main would get them, calls ParseOptions and gathers the
// outcome, the settings and the arguments left over. The text settings are pointers into storage
// that the next Parse overwrites, so a test looks at them before it parses again. The last test
// starts the real executable, because exit status and output streams show only there.
struct Parsed {
  ParseOutcome outcome;
  ProcessSettings settings;
  std::vector<std::string> left;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quillet-mailstore");
  static std::vector<std::string> storage;  // the settings point into the arguments
  storage = args;
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  // A null pointer ends the list, as in the argv that main receives.
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  Parsed p;
  p.outcome = ParseOptions(argc, argv.data(), p.settings);
  // ParseOptions takes the options it used out of argv and lowers argc, so this loop sees just the
  // rest. Index 0 is the program name and is skipped.
  for (int i = 1; i < argc; ++i) p.left.emplace_back(argv[i]);
  return p;
}

struct OptionCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  bool console;
};

TEST(CommandLine, OptionRules) {
  // Names match in either case, after a dash or a slash, and a longer word such as "-consoles" is
  // no match. Login and password need the full name and an equals sign. Arguments are handled from
  // left to right and the first deciding one wins: "-?" before "-bogus" gives help, the other
  // order a usage error. A plain word does not stop the parsing.
  const OptionCase cases[] = {
      {{"-CONSOLE"}, ParseOutcome::kOk, true},
      {{"/console"}, ParseOutcome::kOk, true},
      {{"-c"}, ParseOutcome::kOk, true},
      {{"-Debug"}, ParseOutcome::kOk, true},
      {{"-d"}, ParseOutcome::kOk, true},
      {{"-consoles"}, ParseOutcome::kUsageError, false},
      {{"-auto"}, ParseOutcome::kOk, false},
      {{"-MANUAL"}, ParseOutcome::kOk, false},
      {{"-automatic"}, ParseOutcome::kUsageError, false},
      {{"-login=DOMAIN\\svc"}, ParseOutcome::kOk, false},
      {{"-l=DOMAIN\\svc"}, ParseOutcome::kUsageError, false},
      {{"-login"}, ParseOutcome::kUsageError, false},
      {{"-Password=secret"}, ParseOutcome::kOk, false},
      {{"-p=secret"}, ParseOutcome::kUsageError, false},
      {{"-o"}, ParseOutcome::kUsageError, false},
      {{"-t5"}, ParseOutcome::kUsageError, false},
      {{"-s"}, ParseOutcome::kUsageError, false},
      {{"-x"}, ParseOutcome::kUsageError, false},
      {{"-"}, ParseOutcome::kUsageError, false},
      {{"-?", "-bogus"}, ParseOutcome::kHelp, false},
      {{"-bogus", "-?"}, ParseOutcome::kUsageError, false},
      {{"plain", "-c"}, ParseOutcome::kOk, true},
  };
  for (const OptionCase& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
    // The flag is compared only after a successful parse; in the other rows its false has no
    // meaning.
    if (c.outcome == ParseOutcome::kOk) {
      EXPECT_EQ(p.settings.console, c.console) << c.args[0];
    }
  }
}

TEST(CommandLine, ValuesAndTheArgumentsLeft) {
  Parsed p = Parse({"-login=DOMAIN\\svc", "-password=pw", "-auto", "-o=", "-t=30", "keep"});
  ASSERT_EQ(p.outcome, ParseOutcome::kOk);
  EXPECT_STREQ(p.settings.login, "DOMAIN\\svc");
  EXPECT_STREQ(p.settings.password, "pw");
  EXPECT_TRUE(p.settings.auto_start);
  // "-o=" sets an empty text, which differs from leaving the option out: that gives "5000", as
  // checked below.
  EXPECT_STREQ(p.settings.objects_per_period, "");
  EXPECT_STREQ(p.settings.period_seconds, "30");
  EXPECT_EQ(p.left, std::vector<std::string>{"keep"});

  // The later option wins: "-m", short for manual, undoes "-auto".
  p = Parse({"-auto", "-m"});
  EXPECT_FALSE(p.settings.auto_start);
  EXPECT_STREQ(Parse({}).settings.objects_per_period, "5000");
  EXPECT_STREQ(Parse({}).settings.period_seconds, "60");

  // The word after -s is the name, and is still examined as an argument itself.
  p = Parse({"-s", "-console"});
  ASSERT_EQ(p.outcome, ParseOutcome::kOk);
  EXPECT_STREQ(p.settings.service_name, "-console");
  // The same word has served twice, as the service name and as the console option.
  EXPECT_TRUE(p.settings.console);
  // Further letters after "-s" do no harm. The name is a plain word here, so it is also among the
  // arguments left.
  p = Parse({"-sx", "Other Name"});
  ASSERT_EQ(p.outcome, ParseOutcome::kOk);
  EXPECT_STREQ(p.settings.service_name, "Other Name");
  EXPECT_EQ(p.left, std::vector<std::string>{"Other Name"});
}

TEST(CommandLine, UsageEndsTheProgramWith128) {
  const std::string program = std::string(QUILLET_BUILD_DIR) + "/bin/quillet-mailstore";
  const std::string scratch = testing::TempDir();
  // "-console" comes after "-?" and is not reached, so the program prints its help and ends.
  const test_support::ToolRun help = test_support::RunTool(program, {"-?", "-console"}, "", scratch);
  EXPECT_EQ(help.status, 128);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 looks at the very start only, so this checks that the output begins with
  // the version line.
  EXPECT_EQ(help.out.rfind("\nQuilletMailstoreSrvr Version 5.0.3.12\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Modification date: Nov 11 2010\n\nUsage: Quillet ZuroRodaz Ovized [option]\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("    -login=<domain>\\\\<account>\n"), std::string::npos);
  EXPECT_NE(help.out.find("    -s \"Service Name\"  Default is \"Quillet Enterprise Server\"\n"), std::string::npos);
  EXPECT_NE(help.out.find("  2) the 'net [start|stop] \"Quillet Enterprise Server\"' command\n"), std::string::npos);
  EXPECT_NE(help.out.find("pressing 'X' will cause Quillet ZuroRodaz Ovized to exit.\n\n"), std::string::npos);

  const test_support::ToolRun wrong = test_support::RunTool(program, {"-consoles"}, "", scratch);
  // Help and a usage error share the status 128 and the text; only the stream tells them apart,
  // standard output for help and standard error for the mistake.
  EXPECT_EQ(wrong.status, 128);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, help.out);
}

}  // namespace
