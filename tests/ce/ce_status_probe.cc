// Loads the crypto engine named on the command line and exits with its status byte
// (0-127), or 200 when it cannot be loaded or asked.
#include <dlfcn.h>

#include <cstdio>

#include "ce/crypto_engine.h"

int main(int argc, char** argv) {
  if (argc != 2) return 200;
  void* engine = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (engine == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 200;
  }
  auto show_status = reinterpret_cast<int (*)(CE_STATUS*)>(dlsym(engine, "ShowStatus"));
  CE_STATUS status{8, 0xFF, {}};
  if (show_status == nullptr || show_status(&status) != CE_OK) return 200;
  return status.status;
}
