/*
 * Reads the Agents key value by value: one that cannot be read leaves its member's default in
 * place, and only a key that does not open gives no settings at all.
 */
#include "service/directory_settings.h"

#include "common/registry.h"

namespace service {

std::optional<DirectorySettings> ReadDirectorySettings() {
  vex::Registry key(kAgentsKey);
  if (!key.Open(false)) return std::nullopt;
  DirectorySettings s;
  std::uint32_t value = 0;
  if (key.ReadDword("LDAPSearch", value)) s.use_directory = value > 0;
  if (key.ReadDword("LDAPUseForestRootNamingContext", value)) s.forest_root = value > 0;
  char text[257] = {};
  if (key.ReadString("LDAPBaseDN", std::span<char>(text, 256))) s.base_dn = text;
  text[0] = 0;
  if (key.ReadString("LDAPDomain", std::span<char>(text, 257))) s.domain = text;
  if (key.ReadDword("LDAPssl", value)) s.ssl = value > 0;
  // Derived from ssl, so it must follow that read.
  s.port = s.ssl ? 636 : 389;
  if (key.ReadDword("LDAPTimeout", value) && value > 0) s.timeout_seconds = static_cast<int>(value);
  return s;
}

}  // namespace service
