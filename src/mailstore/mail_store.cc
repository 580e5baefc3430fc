/*
 * Holds the process-wide environment, handed out by copy under a mutex, the refresh-running flag,
 * and the construction of the store base.
 */
#include "mailstore/mail_store.h"
#include "mailstore/refresh_pause.h"

#include <atomic>
#include <mutex>

#include "common/clock.h"

namespace mailstore {
namespace {

// Function-local statics are built on first use, so start-up order does not matter.
std::mutex& EnvironmentMutex() {
  static std::mutex mutex;
  return mutex;
}

MailStoreEnvironment& ProcessEnvironment() {
  static MailStoreEnvironment environment;
  return environment;
}

std::atomic<bool> g_refresh_running{false};

}  // namespace

void SetMailStoreEnvironment(const MailStoreEnvironment& environment) {
  std::lock_guard lock(EnvironmentMutex());
  ProcessEnvironment() = environment;
}

MailStoreEnvironment GetMailStoreEnvironment() {
  std::lock_guard lock(EnvironmentMutex());
  return ProcessEnvironment();
}

void SetAddressRefreshRunning(bool running) {
  g_refresh_running.store(running);
  // The flag is lowered before the wake, so a woken thread already reads false.
  if (!running) WakeAddressRefreshPause();
}

bool IsAddressRefreshRunning() { return g_refresh_running.load(); }

// After this clock_ is never null.
MailStore::MailStore(const MailStoreEnvironment& environment)
    : environment_(environment), clock_(environment.clock != nullptr ? environment.clock : &vex::SystemClock()) {}

MailStore::~MailStore() = default;

}  // namespace mailstore
