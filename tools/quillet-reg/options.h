// The command line of quillet-reg: a verb, its arguments and its options, each option
// written -x or /x (without regard to case). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"

namespace quillet_reg {

enum class Verb { kNone, kQuery, kAdd, kDelete, kExport, kImport };

struct Options {
  Verb verb = Verb::kNone;
  bool help = false;
  std::vector<std::string> arguments;     // KEY, FILE
  std::optional<std::string> value_name;  // -v NAME
  bool default_value = false;             // -ve
  bool all_values = false;                // -va
  std::optional<std::string> type;        // -t TYPE
  std::optional<std::string> data;        // -d DATA
  bool force = false;                     // -f
  bool recurse = false;                   // -s
  bool overwrite = false;                 // -y
};

// `args` without the program name. False with a message on a syntax error.
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error);

// KEY: HKLM\..., HKCU\..., HKEY_LOCAL_MACHINE\..., HKEY_CURRENT_USER\... or a root alone.
bool ParseKey(std::string_view key, platform::registry::Root* root, std::string* path);

// Usage text of one verb, or of the whole tool for Verb::kNone.
std::string_view Usage(Verb verb);

std::string_view VerbName(Verb verb);

}  // namespace quillet_reg
