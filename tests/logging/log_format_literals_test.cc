// Every format literal that a log call of the tree passes is one the log call accepts:
// a conversion it does not know (%zu, %lld, %ls ...) would otherwise compile, pass review
// and be dropped at run time as an invalid entry. And every level a log call passes is
// named (kLogLevelWarning, a variable, a throttled level), never a bare number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log_validate.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The log calls (and the calls that hand a level on to one), with the position of their
// format and of their level arguments; kNone where there is none.
struct Call {
  const char* name;
  std::size_t format_argument;
  std::size_t level_arguments[2];
};
constexpr Call kCalls[] = {
    {"LogMessage", 1, {0, kNone}},
    {"LogMessageW", 1, {0, kNone}},
    {"LogEvent", 2, {0, kNone}},
    {"LogEventW", 2, {0, kNone}},
    {"CommonLog", 1, {0, kNone}},
    {"CommonLogEvent", 2, {0, kNone}},
    {"LogFormat", 4, {2, kNone}},
    {"LogResource", 2, {0, kNone}},
    {"Log", kNone, {2, kNone}},  // the database's log call
    {"log", kNone, {0, kNone}},  // the log callbacks of the connection-string helpers
    {"LogNumbered", kNone, {0, kNone}},
    {"LogText", kNone, {0, kNone}},
    {"LogSqlAndData", kNone, {2, kNone}},
    {"ReportLine", kNone, {0, kNone}},
    {"WriteMemoryDump", kNone, {0, kNone}},
    {"WriteEnvironmentReport", kNone, {0, kNone}},
    {"ThrottledLogLevel", kNone, {2, 3}},
    {"IsLogLevelEnabled", kNone, {0, kNone}},
    {"IsLogging", kNone, {0, kNone}},
    {"SubmitLine", kNone, {0, kNone}},
    {"SubmitNarrowLine", kNone, {0, kNone}},
};

struct Literal {
  bool wide = false;
  std::string text;  // escapes resolved (UTF-8 for wide literals)
};

// The arguments of the call whose "(" is at `open`, split at top-level commas; false
// when the call does not close.
bool SplitArguments(const std::string& source, std::size_t open, std::vector<std::string>& arguments) {
  int depth = 0;
  std::string current;
  for (std::size_t i = open; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"' || c == '\'') {
      const std::size_t start = i;
      for (++i; i < source.size() && source[i] != c; ++i) {
        if (source[i] == '\\') ++i;
      }
      current.append(source, start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        arguments.push_back(current);
        return true;
      }
    } else if (c == ',' && depth == 1) {
      arguments.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  return false;
}

// An argument made only of adjacent string literals, joined; false for anything else.
bool AsLiteral(const std::string& argument, Literal& out) {
  out = Literal{};
  std::size_t i = 0;
  bool any = false;
  auto skip_space = [&] {
    while (i < argument.size() && std::isspace(static_cast<unsigned char>(argument[i]))) ++i;
  };
  for (skip_space(); i < argument.size(); skip_space()) {
    if (argument.compare(i, 2, "u\"") == 0) {
      out.wide = true;
      ++i;
    }
    if (argument[i] != '"') return false;
    for (++i; i < argument.size() && argument[i] != '"'; ++i) {
      if (argument[i] == '\\' && i + 1 < argument.size()) {
        const char e = argument[++i];
        out.text.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      } else {
        out.text.push_back(argument[i]);
      }
    }
    ++i;
    any = true;
  }
  return any;
}

// True when the level argument holds a number of its own (a digit that does not belong
// to a name): "2", "ok ? 1 : 2", "kLogLevelInfo + 1".
bool HasBareNumber(const std::string& argument) {
  for (std::size_t i = 0; i < argument.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(argument[i]);
    if (std::isalpha(c) || c == '_') {
      while (i < argument.size() &&
             (std::isalnum(static_cast<unsigned char>(argument[i])) || argument[i] == '_'))
        ++i;
      --i;
    } else if (std::isdigit(c)) {
      return true;
    }
  }
  return false;
}

struct Findings {
  int literals = 0;  // format literals checked
  int levels = 0;    // level arguments checked
  std::vector<std::string> refused;
};

void CheckSource(const std::string& source, const std::string& where, Findings& findings) {
  for (const Call& call : kCalls) {
    const std::string name = std::string(call.name) + "(";
    for (std::size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_'))
        continue;
      if (at >= 5 && source.compare(at - 5, 5, "std::") == 0) continue;  // std::log and the like
      std::vector<std::string> arguments;
      if (!SplitArguments(source, at + name.size() - 1, arguments)) continue;
      const auto line =
          std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
      const std::string place = where + ":" + std::to_string(line) + ": ";
      for (std::size_t level : call.level_arguments) {
        if (level >= arguments.size()) continue;
        ++findings.levels;
        if (HasBareNumber(arguments[level]))
          findings.refused.push_back(place + call.name + " with the level \"" + arguments[level] + "\"");
      }
      if (call.format_argument >= arguments.size()) continue;
      Literal format;
      if (!AsLiteral(arguments[call.format_argument], format)) continue;
      ++findings.literals;
      bool accepted;
      if (format.wide) {
        std::u16string wide;
        for (unsigned char c : format.text) wide.push_back(c);  // the conversions are ASCII
        accepted = IsAcceptedLogFormat(wide.c_str());
      } else {
        accepted = IsAcceptedLogFormat(format.text.c_str());
      }
      if (!accepted) findings.refused.push_back(place + "the format " + format.text);
    }
  }
}

TEST(LogFormatLiterals, TheCheckRefusesWhatTheLogCallRefuses) {
  for (const char* bad : {"%zu bytes", "%lld", "a lone %", "%I32d", "%jd"})
    EXPECT_FALSE(IsAcceptedLogFormat(bad)) << bad;
  for (const char* good : {"%s: %d%%", "%I64d %I64x", "%hs %ls", "%-5.3f", "%*d", "%08X"}) {
    EXPECT_TRUE(IsAcceptedLogFormat(good)) << good;
  }
  EXPECT_FALSE(IsAcceptedLogFormat(u"%zu"));
}

TEST(LogFormatLiterals, TheCheckRefusesANumberedLevelWhereverTheCallStands) {
  const std::string source =
      "vex::LogMessage(vex::kLogLevelInfo, \"%s\", name);\n"                            // 1
      "LogEventW(ThrottledLogLevel(clock, &slot, kLogLevelWarning, kLogLevelTrace),\n"  // 2
      "          event, u\"%d\", 1);\n"                                                 // 3
      "LogMessage(\n"                                                                   // 4
      "    2, \"split over lines\");\n"                                                 // 5
      "ReportLine(failed ? 1 : kLogLevelInfo, \"x\");\n"                                // 6
      "database_.Log(nullptr, this, 2, kEvent, text);\n"                                // 7
      "ThrottledLogLevel(clock_, slot, kLogLevelInfo, 6);\n"                            // 8
      "const double e = std::log(2.0); LogSqlAndData(f, sql, level);\n"                 // 9
      "LogMessage(kLogLevelDebug, \"%zu\", n);\n";                                      // 10
  Findings findings;
  CheckSource(source, "x.cc", findings);
  const std::vector<std::string> expected = {
      "x.cc:4: LogMessage with the level \"\n    2\"",
      "x.cc:10: the format %zu",
      "x.cc:7: Log with the level \" 2\"",
      "x.cc:6: ReportLine with the level \"failed ? 1 : kLogLevelInfo\"",
      "x.cc:8: ThrottledLogLevel with the level \" 6\"",
  };
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(findings.refused), sorted(expected));
  EXPECT_EQ(findings.levels, 11);
}

TEST(LogFormatLiterals, EveryLogCallOfTheTreeUsesAFormatTheLogCallAcceptsAndANamedLevel) {
  Findings findings;
  for (const char* folder : {"src", "tools", "bench", "fuzz"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILLET_SOURCE_DIR) / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cc" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      CheckSource(buffer.str(), entry.path().string(), findings);
    }
  }
  // The scan must have seen the tree's log calls, or it proves nothing.
  EXPECT_GT(findings.literals, 100);
  EXPECT_GT(findings.levels, 300);
  for (const auto& line : findings.refused) ADD_FAILURE() << "a log call the check refuses: " << line;
}

}  // namespace
}  // namespace vex
