/*
 * Chooses a malloc arena limit from the core count and the environment, and applies it on glibc
 * only.
 */
#include "service/allocator_tuning.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace service {

std::optional<int> ArenaLimit(unsigned cores, const char* arena_max, const char* tunables) {
  // An empty variable counts as unset.
  if (arena_max != nullptr && *arena_max != '\0') return std::nullopt;
  if (tunables != nullptr && std::string_view(tunables).find("glibc.malloc.arena_max=") != std::string_view::npos) {
    return std::nullopt;
  }
  constexpr unsigned kFewestArenas = 4;
  // 16 cores give 16; 2 give 4, as does the 0 that hardware_concurrency returns when it cannot
  // tell.
  return static_cast<int>(cores > kFewestArenas ? cores : kFewestArenas);
}

int LimitAllocatorArenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  const std::optional<int> limit =
      ArenaLimit(std::thread::hardware_concurrency(), std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES"));
  if (limit && ::mallopt(M_ARENA_MAX, *limit) == 1) return *limit;
#endif
  return 0;
}

}  // namespace service
