// DirectorySettings: the directory settings of the address refresh, read from the Agents
// key at start-up and kept by the supervisor for the life of the process. The directory
// subsystem builds its connection cache from them and finds the search base with them.
// Read-only after start-up; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace service {

inline constexpr char kAgentsKey[] = "Software\\Tovarin\\Quillet Enterprise Server\\Agents";

struct DirectorySettings {
  bool use_directory = false;   // LDAPSearch above 0: refresh through the directory
  bool forest_root = false;     // LDAPUseForestRootNamingContext above 0
  std::string base_dn;          // LDAPBaseDN, at most 255 characters
  std::string domain;           // LDAPDomain, at most 256 characters; empty: none
  bool ssl = false;             // LDAPssl above 0
  int port = 389;               // 636 with SSL
  int timeout_seconds = 10;     // LDAPTimeout when above 0
};

// The settings of the Agents key; nothing when the key does not open.
std::optional<DirectorySettings> ReadDirectorySettings();

}  // namespace service
