// The sizes of the load tests: reduced in an ordinary test run, the full sizes with
// QUILLET_E2E_FULL=1 in the environment (make e2e). Read once per process; any thread.
#pragma once

#include <cstdlib>
#include <string_view>

namespace load_test {

struct LoadSize {
  int clients;           // concurrent clients of the mixed load
  int calls;             // calls each client makes after the warm-up
  // Calls each client makes before memory is first measured. The service's memory rises
  // during roughly the first 200,000 calls of the mix (caches filling while the mail
  // system file grows, the configuration database's connection pool reaching its
  // busiest, the allocator settling); afterwards it grows by well under 1% in each
  // further 128,000 calls.
  int warm_up_calls;
  int idle_connections;  // connections held open and silent while the load runs
  bool full;
};

inline bool FullSizeRequested() {
  const char* value = std::getenv("QUILLET_E2E_FULL");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

inline const LoadSize& Size() {
  static const LoadSize size =
      FullSizeRequested() ? LoadSize{64, 2000, 3500, 1000, true} : LoadSize{64, 100, 40, 1000, false};
  return size;
}

}  // namespace load_test
