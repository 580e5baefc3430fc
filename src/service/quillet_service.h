// QuilletService: the program's one service object. Its four operations connect the
// service framework to the supervisor: OnStart brings the system up (and, when that
// fails, down again, keeping the supervisor's exit code), OnStop brings it down, and a
// configuration update posts a change item to the supervisor. Runs on the framework's
// life-cycle thread.
#pragma once

#include "service/command_line.h"
#include "service/scs.h"
#include "service/service.h"

namespace service {

class QuilletService : public cService {
 public:
  QuilletService(const ProcessSettings& settings, SCS& scs, vex::Clock& clock = vex::SystemClock())
      : cService(clock), settings_(settings), scs_(scs) {}

  bool OnStart() override;
  void OnStop() override;
  bool OnHealthCheck() override { return cService::OnHealthCheck(); }
  void OnConfigurationUpdate() override { scs_.PostChange(0); }

 private:
  const ProcessSettings& settings_;
  SCS& scs_;
};

}  // namespace service
