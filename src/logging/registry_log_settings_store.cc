/*
 * Serves each settings call through a Registry object of its own, so nothing is kept open or
 * cached between calls. Reads give nullopt when the key cannot be opened or the value cannot be
 * read, while writes go through Create first.
 */
#include "logging/registry_log_settings_store.h"

#include <vector>

#include "common/code_page.h"
#include "common/registry.h"

namespace vex {

bool RegistryLogSettingsStore::KeyExists(const std::string& key) {
  Registry reg(key);
  return reg.Open(false);
}

std::optional<std::uint32_t> RegistryLogSettingsStore::ReadDword(const std::string& key, const std::string& name) {
  Registry reg(key);
  std::uint32_t value = 0;
  if (!reg.Open(false) || !reg.ReadDword(name, value)) return std::nullopt;
  return value;
}

std::optional<std::string> RegistryLogSettingsStore::ReadString(const std::string& key, const std::string& name) {
  Registry reg(key);
  if (!reg.Open(false)) return std::nullopt;
  std::vector<char> buffer(4096, '\0');
  if (!reg.ReadString(name, std::span<char>(buffer))) return std::nullopt;
  // The copy ends at the first zero byte, so the padding of the 4096-byte buffer never reaches the
  // caller.
  return std::string(buffer.data());
}

bool RegistryLogSettingsStore::WriteDword(const std::string& key, const std::string& name, std::uint32_t value) {
  Registry reg(key);
  return reg.Create() && reg.WriteDword(name, value);
}

bool RegistryLogSettingsStore::WriteString(const std::string& key, const std::string& name,
                                           const std::string& value) {
  Registry reg(key);
  auto wide_name = ToWide(name, DefaultNarrowMode());
  auto wide_value = ToWide(value, DefaultNarrowMode());
  // Both texts must have converted before Create runs, so one that cannot be converted leaves the
  // registry untouched.
  return wide_name && wide_value && reg.Create() && reg.WriteString(*wide_name, *wide_value);
}

}  // namespace vex
