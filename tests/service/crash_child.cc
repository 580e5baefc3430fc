// A program that crashes on purpose for the crash report tests:
//   service_crash_child LOG_FOLDER null-write|abort|throw|deep
// It starts the log writer with its files in LOG_FOLDER (the registry of
// QUILLET_REGISTRY_DIR), installs the crash handling as the service does, and fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/registry.h"
#include "logging/debug_logger.h"
#include "logging/log_settings.h"
#include "logging/registry_log_settings_store.h"
#include "service/crash_handler.h"

namespace {

service::DefaultHandler g_handler;

__attribute__((noinline)) void CrashWithNullWrite(volatile int* target) { *target = 42; }

__attribute__((noinline)) void CrashWithAbort() { std::abort(); }

__attribute__((noinline)) void CrashWithEscapedException() { throw std::runtime_error("the demo order book is gone"); }

// Each level keeps a frame of its own (a buffer used after the call), so the depth stays.
__attribute__((noinline)) int Recurse(volatile int* target, int depth) {
  volatile char frame[32];
  frame[depth % 32] = static_cast<char>(depth);
  if (depth == 0) {
    CrashWithNullWrite(target);
    return 0;
  }
  return Recurse(target, depth - 1) + frame[depth % 32];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  vex::Registry logging("Software\\Tovarin\\Quillet Enterprise Server\\Logging Info");
  logging.Create();
  logging.WriteString(u"LogRoot", std::u16string(argv[1], argv[1] + std::strlen(argv[1])));
  logging.WriteDword("DailyLogFileFolder", 0);
  logging.Close();
  static vex::RegistryLogSettingsStore store;
  if (!vex::StartDebugLog("MAST", "Quillet Mail Store Service CRASH", vex::kMailStoreLoggingKey, store, "", nullptr)) {
    return 3;
  }
  volatile int* null_target = nullptr;
  const std::string mode = argv[2];
  if (mode == "null-write") CrashWithNullWrite(null_target);
  if (mode == "abort") CrashWithAbort();
  if (mode == "throw") CrashWithEscapedException();
  if (mode == "deep") Recurse(null_target, 150);
  return 4;
}
