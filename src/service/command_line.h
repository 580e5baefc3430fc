// The command line of the service: the process-wide settings it fills, the option rules
// and the usage text. Parsing runs once in the entry before any thread starts; the
// settings are read-only afterwards. Text values point into the argument vector.
#pragma once

#include <string>

namespace service {

struct ProcessSettings {
  bool console = false;
  bool auto_start = false;               // accepted and kept; nothing reads it
  const char* login = nullptr;           // accepted and kept; nothing reads it
  const char* password = nullptr;        // accepted and kept; nothing reads it
  const char* service_name = nullptr;    // null: "Quillet Mail Store Service"
  const char* objects_per_period = "5000";
  const char* period_seconds = "60";
};

enum class ParseOutcome { kOk, kHelp, kUsageError };

// Walks the arguments from the second one. An argument that begins with neither "-" nor
// "/" is skipped and stays; a recognised option is removed from the vector (argc shrinks)
// and the argument that followed is examined next. Stops at "-?" (kHelp) or at the first
// usage error.
ParseOutcome ParseOptions(int& argc, char** argv, ProcessSettings& settings);

// The usage: an empty line, the version and notice lines, then the options.
std::string UsageText(const char* version_line, const char* notice_line);

inline constexpr char kModificationDate[] = "Modification date: Nov 11 2010";
inline constexpr int kUsageExitStatus = 128;

}  // namespace service
