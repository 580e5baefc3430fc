// Shared pieces of the database tests: a registry with the engine's folder and the
// Database settings, the real log writer collecting into a temporary file, and a fake
// clock for the pool that tells the tests of its sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/fake_clock.h"
#include "test_support/log_writer.h"
#include "test_support/temp_registry.h"

namespace dbtest {

inline std::string MachineHive(const std::string& database_values) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
         "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Database]\r\n" +
         database_values;
}

inline std::string Dword(const char* name, std::uint32_t value) {
  char line[128];
  std::snprintf(line, sizeof(line), "\"%s\"=dword:%08x\r\n", name, value);
  return line;
}

inline std::string Text(const char* name, const std::string& value) {
  return "\"" + std::string(name) + "\"=\"" + value + "\"\r\n";
}

// The real log writer at level 6, writing one file in a temporary folder.
using LogFile = test_support::LogWriter;

// The fake clock of the pool (and of the records' retry sleeps): `on_sleep`, when set, is
// told of every sleep while it lasts — the moment a test changes the world while the
// code under test waits. Set it before the clock is shared with another thread.
class TestClock : public test_support::FakeClock {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    FakeClock::Sleep(duration);
    if (on_sleep) on_sleep(duration);
  }

  std::function<void(std::chrono::milliseconds)> on_sleep;
};

// Polls a condition with a generous limit; machine speed never decides a test.
template <class F>
bool WaitFor(F condition) {
  for (int i = 0; i < 12000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace dbtest
