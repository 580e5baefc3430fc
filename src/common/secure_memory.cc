/*
 * Wipes and frees heap buffers, passing each non-null one to an optional process-wide hook between
 * the wipe and the free.
 */
#include "common/secure_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vex {
namespace {
std::atomic<testing::FreeHook> g_free_hook{nullptr};
}

void SecureZero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

// calloc may answer null for 0 bytes, so a size of 0 asks for one byte and null is left to mean
// failure.
void* SecureAlloc(std::size_t size) noexcept { return std::calloc(size == 0 ? 1 : size, 1); }

void SecureFree(void* data, std::size_t size) noexcept { SecureFree(data, size, size); }

void SecureFree(void* data, std::size_t size, std::size_t written) noexcept {
  if (data == nullptr) return;
  SecureZero(data, written < size ? written : size);
  if (auto hook = g_free_hook.load(std::memory_order_acquire)) hook(data, size);
  std::free(data);
}

testing::FreeHook testing::SetSecureFreeHook(FreeHook hook) noexcept {
  return g_free_hook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace vex
