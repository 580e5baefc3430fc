// The arena limit of the service process: one per core with a floor, and none of ours
// where the operator set one through the environment.
#include <gtest/gtest.h>

#include "service/allocator_tuning.h"

namespace {

TEST(AllocatorArenas, OnePerCoreWithAFloorUnlessTheEnvironmentSetsOne) {
  struct Case {
    unsigned cores;
    const char* arena_max;
    const char* tunables;
    std::optional<int> limit;
  };
  const Case cases[] = {
      {0, nullptr, nullptr, 4},  // the core count unknown
      {2, nullptr, nullptr, 4},
      {32, nullptr, nullptr, 32},
      {2, "", nullptr, 4},  // set but empty: glibc ignores it too
      {2, "8", nullptr, std::nullopt},
      {2, nullptr, "glibc.malloc.tcache_count=0", 4},
      {2, nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::ArenaLimit(c.cores, c.arena_max, c.tunables), c.limit)
        << c.cores << " cores, MALLOC_ARENA_MAX=" << (c.arena_max ? c.arena_max : "(unset)")
        << ", GLIBC_TUNABLES=" << (c.tunables ? c.tunables : "(unset)");
  }
}

}  // namespace
