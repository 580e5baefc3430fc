/*
 * Fills a SecureAlloc block with 'x' and checks, through a hook that SecureFree runs, that the
 * bytes are zero by then.
 */
#include "common/secure_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// False at first, so the test also fails when the hook never runs.
bool g_saw_only_zeros = false;
void CheckZeros(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  g_saw_only_zeros = true;
  for (std::size_t i = 0; i < size; ++i) g_saw_only_zeros &= p[i] == 0;
}
}  // namespace

TEST(SecureMemory, FreedBufferHoldsOnlyZeros) {
  {
    vex::testing::ScopedSecureFreeHook hook(CheckZeros);
    auto* p = static_cast<char*>(vex::SecureAlloc(64));
    std::memset(p, 'x', 64);
    vex::SecureFree(p, 64);
  }
  EXPECT_TRUE(g_saw_only_zeros);
}
