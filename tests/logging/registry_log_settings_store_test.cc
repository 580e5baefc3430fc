/*
 * Writes a registry hive as .reg text into a temporary registry, then reads it back through the
 * settings store and through the start-up settings reader built on it. The same test then writes
 * values into a second key and reads them again, and ends with lookups that must find nothing.
 */
#include "logging/registry_log_settings_store.h"

#include <gtest/gtest.h>

#include "test_support/temp_registry.h"

namespace {

TEST(RegistryLogSettingsStore, ReadsTheWritersSettingsFromTheMachineHive) {
  test_support::TempRegistry registry;
  test_support::TempRegistry::WriteFile(
      registry.machine_hive(),
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Logging Info]\r\n"
      "\"LogRoot\"=\"/srv/logs\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Logging Info\\MailStore]\r\n"
      "\"DebugLogLevel\"=dword:00000005\r\n"
      "\"SysLogHost\"=\"collector:1514/tcp\"\r\n"
      "\"DebugLogEncoding\"=dword:00000001\r\n");
  vex::RegistryLogSettingsStore store;
  vex::DebugLogSettings settings;
  vex::ReadStartSettings(store, vex::kMailStoreLoggingKey, 3, settings);
  EXPECT_EQ(settings.debug_level, 5);
  EXPECT_EQ(settings.syslog_host, "collector:1514/tcp");
  EXPECT_TRUE(settings.syslog_enabled);  // on by default once a host is named
  EXPECT_EQ(settings.encoding, 1);
  // LogRoot stands one key above the mail store's own key, and the lower-case name still finds it,
  // since value names match without regard to case.
  EXPECT_EQ(store.ReadString(vex::ParentKey(vex::kMailStoreLoggingKey), "logroot"), "/srv/logs");
  EXPECT_EQ(settings.debug_log_size, 2000000u);  // absent: the default

  EXPECT_TRUE(store.WriteString("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuilletMailStore",
                                "EventMessageFile", "libKelvLanguage.so"));
  EXPECT_TRUE(store.WriteDword("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuilletMailStore",
                               "TypesSupported", 7));
  // Written under "SYSTEM" and read under "System": key paths ignore case too.
  EXPECT_EQ(store.ReadDword("System\\CurrentControlSet\\Services\\EventLog\\Application\\QuilletMailStore",
                            "typessupported"),
            7u);
  EXPECT_FALSE(store.KeyExists("Software\\Nowhere"));
  // The key exists here but the value does not, which gives an empty optional.
  EXPECT_FALSE(store.ReadString(vex::kMailStoreLoggingKey, "Missing").has_value());
}

}  // namespace
