// The log writer's settings store over the machine registry (HKEY_LOCAL_MACHINE), the
// store the service uses. Key paths are relative to the hive's top. One thread at a time.
#pragma once

#include "logging/log_settings.h"

namespace vex {

class RegistryLogSettingsStore : public LogSettingsStore {
 public:
  bool KeyExists(const std::string& key) override;
  std::optional<std::uint32_t> ReadDword(const std::string& key, const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) override;
  bool WriteDword(const std::string& key, const std::string& name, std::uint32_t value) override;
  bool WriteString(const std::string& key, const std::string& name, const std::string& value) override;
};

}  // namespace vex
