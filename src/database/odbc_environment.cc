/*
 * Hands out one shared ODBC environment under a mutex; a null from creation is retried next call.
 */
#include "database/odbc_environment.h"

#include <mutex>

namespace database {

std::shared_ptr<odbc::Environment> OdbcEnvironment() {
  static std::mutex mutex;
  static std::shared_ptr<odbc::Environment> environment;
  std::lock_guard lock(mutex);
  if (!environment) environment = odbc::Environment::Create(true);
  return environment;
}

}  // namespace database
