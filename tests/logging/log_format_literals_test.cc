// Every format literal that a log call of the tree passes is one the log call accepts:
// a conversion it does not know (%zu, %lld, %ls ...) would otherwise compile, pass review
// and be dropped at run time as an invalid entry.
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

// The log calls and the position of their format among the arguments.
struct Call {
  const char* name;
  std::size_t format_argument;
};
constexpr Call kCalls[] = {{"LogMessage", 1}, {"LogMessageW", 1},    {"LogEvent", 2},  {"LogEventW", 2},
                           {"CommonLog", 1},  {"CommonLogEvent", 2}, {"LogFormat", 4}, {"LogResource", 2}};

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

std::vector<std::string> CheckFile(const fs::path& path, int& literals) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string source = buffer.str();
  std::vector<std::string> refused;
  for (const Call& call : kCalls) {
    const std::string name = std::string(call.name) + "(";
    for (std::size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_'))
        continue;
      std::vector<std::string> arguments;
      if (!SplitArguments(source, at + name.size() - 1, arguments)) continue;
      if (arguments.size() <= call.format_argument) continue;
      Literal format;
      if (!AsLiteral(arguments[call.format_argument], format)) continue;
      ++literals;
      bool accepted;
      if (format.wide) {
        std::u16string wide;
        for (unsigned char c : format.text) wide.push_back(c);  // the conversions are ASCII
        accepted = IsAcceptedLogFormat(wide.c_str());
      } else {
        accepted = IsAcceptedLogFormat(format.text.c_str());
      }
      if (!accepted) {
        const auto line =
            std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        refused.push_back(path.string() + ":" + std::to_string(line) + ": " + format.text);
      }
    }
  }
  return refused;
}

TEST(LogFormatLiterals, TheCheckRefusesWhatTheLogCallRefuses) {
  for (const char* bad : {"%zu bytes", "%lld", "a lone %", "%I32d", "%jd"})
    EXPECT_FALSE(IsAcceptedLogFormat(bad)) << bad;
  for (const char* good : {"%s: %d%%", "%I64d %I64x", "%hs %ls", "%-5.3f", "%*d", "%08X"}) {
    EXPECT_TRUE(IsAcceptedLogFormat(good)) << good;
  }
  EXPECT_FALSE(IsAcceptedLogFormat(u"%zu"));
}

TEST(LogFormatLiterals, EveryLogCallOfTheTreeUsesAFormatTheLogCallAccepts) {
  int literals = 0;
  std::vector<std::string> refused;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILLET_SOURCE_DIR) / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cc" && ext != ".h") continue;
      for (auto& line : CheckFile(entry.path(), literals)) refused.push_back(std::move(line));
    }
  }
  // The scan must have seen the tree's log calls, or it proves nothing.
  EXPECT_GT(literals, 100);
  for (const auto& line : refused) ADD_FAILURE() << "a log call the validator refuses: " << line;
}

}  // namespace
}  // namespace vex
