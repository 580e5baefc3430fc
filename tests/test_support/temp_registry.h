// A registry folder of its own for one test: a TempFolder that QUILLET_REGISTRY_DIR points
// at while the object lives.
#pragma once

#include <stdlib.h>

#include <string>

#include "test_support/temp_folder.h"

namespace test_support {

class TempRegistry : public TempFolder {
 public:
  TempRegistry() : TempFolder("quillet-registry") { ::setenv("QUILLET_REGISTRY_DIR", path().c_str(), 1); }
  ~TempRegistry() { ::unsetenv("QUILLET_REGISTRY_DIR"); }

  const std::string& folder() const { return path(); }
  std::string machine_hive() const { return File("HKEY_LOCAL_MACHINE.reg"); }
};

}  // namespace test_support
