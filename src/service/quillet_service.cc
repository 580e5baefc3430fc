/*
 * Connects service start and stop to scs_; a failed start is shut down again before its code is
 * stored.
 */
#include "service/quillet_service.h"

#include <unistd.h>

namespace service {

bool QuilletService::OnStart() {
  // Output redirected away from a terminal gets no spinner.
  scs_.set_spinner(console_mode() && ::isatty(STDOUT_FILENO) != 0);
  std::uint32_t code = 0;
  if (scs_.InitializeSystem(kServiceLabel, settings_.objects_per_period, settings_.period_seconds, &code)) return true;
  scs_.SystemShutdown();
  ServiceSpecificExitCode = code;
  return false;
}

void QuilletService::OnStop() { scs_.SystemShutdown(); }

}  // namespace service
