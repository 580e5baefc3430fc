// The entry of quillet-mailstore: the allocator's arenas, crash handling, the message
// module, the program's folder as working directory, the command line, then the service
// object under systemd or in console mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logging/message_text.h"
#include "service/allocator_tuning.h"
#include "service/command_line.h"
#include "service/crash_handler.h"
#include "service/quillet_service.h"
#include "service/resource.h"
#include "service/scs.h"

namespace {

service::DefaultHandler g_default_handler;
service::cResource g_resource;

// Makes the folder of the program path the working directory; a bare program name leaves
// it as it is.
void MoveToProgramFolder(const char* program) {
  char path[260];
  std::strncpy(path, program != nullptr ? program : "", sizeof(path) - 1);
  path[sizeof(path) - 1] = 0;
  char* cut = nullptr;
  for (char* p = path; *p != 0; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') cut = p;
  }
  if (cut == nullptr) return;
  *cut = 0;
  if (path[0] == 0) {
    [[maybe_unused]] int ignored = ::chdir("/");
    return;
  }
  [[maybe_unused]] int ignored = ::chdir(path);
}

}  // namespace

int main(int argc, char** argv) {
  service::LimitAllocatorArenas();
  if (vex::LoadMessageModule(vex::kMessageModuleName)) g_default_handler.Reinstall();
  char version[128];
  char notice[128];
  g_resource.LoadString(1003, version, sizeof(version));
  g_resource.LoadString(1005, notice, sizeof(notice));
  MoveToProgramFolder(argc > 0 ? argv[0] : nullptr);

  static service::ProcessSettings settings;
  switch (service::ParseOptions(argc, argv, settings)) {
    case service::ParseOutcome::kHelp:
      std::fputs(service::UsageText(version, notice).c_str(), stdout);
      std::fflush(stdout);
      ::_exit(service::kUsageExitStatus);
    case service::ParseOutcome::kUsageError:
      std::fputs(service::UsageText(version, notice).c_str(), stderr);
      ::_exit(service::kUsageExitStatus);
    case service::ParseOutcome::kOk:
      break;
  }

  static service::SCS scs;
  static service::QuilletService quillet(settings, scs);
  const char* name = settings.service_name != nullptr ? settings.service_name : service::kServiceLabel;
  quillet.SetServiceName(name);
  quillet.SetDisplayName(name);
  int status;
  if (settings.console) {
    std::printf("%s\n%s\n%s\n", version, notice, service::kModificationDate);
    status = quillet.RunConsole();
  } else {
    status = quillet.RunAsService();
  }
  // Everything has been stopped; a refresh parked by the shutdown, or a thread that did
  // not end in time, is abandoned with the process instead of being waited for by exit
  // handlers.
  std::fflush(nullptr);
  std::_Exit(status);
}
