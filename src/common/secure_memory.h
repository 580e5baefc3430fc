// Wiping of memory that held text, keys or plain text of enciphered data.
//
// SecureZero overwrites a buffer in a way the compiler cannot drop. SecureFree wipes a
// heap buffer and then frees it; every owner of sensitive buffers in the service frees
// them through it. A test may install a hook that sees each buffer just before it is
// released, to check that it holds only zeros. Thread-safe; the hook is process-wide.
#pragma once

#include <cstddef>
#include <string>

namespace vex {

void SecureZero(void* data, std::size_t size) noexcept;

// Wipes the whole buffer of a standard string (its capacity, not only its text) and
// empties it, for text that an interface hands over as a standard string.
template <class CharT>
void WipeString(std::basic_string<CharT>& text) noexcept {
  text.resize(text.capacity());
  SecureZero(text.data(), text.size() * sizeof(CharT));
  text.clear();
}

// Allocates `size` bytes, zero-filled; returns nullptr when memory is short.
void* SecureAlloc(std::size_t size) noexcept;

// Wipes `size` bytes at `data`, shows them to the test hook, then frees them.
void SecureFree(void* data, std::size_t size) noexcept;
// The same for a buffer from SecureAlloc of which only the first `written` bytes were
// ever written: the rest still holds the zeros it was allocated with, so only those are
// wiped (a large buffer reserved ahead is not touched page by page to be freed). The
// hook sees all `size` bytes.
void SecureFree(void* data, std::size_t size, std::size_t written) noexcept;

namespace testing {
using FreeHook = void (*)(const void* data, std::size_t size);
// Installs a hook called by SecureFree after wiping and before freeing; nullptr removes it.
// Answers the hook it replaced. Tests hold a ScopedSecureFreeHook instead.
FreeHook SetSecureFreeHook(FreeHook hook) noexcept;

// Installs a hook while it lives and puts back the one before, so a test that fails
// half-way leaves no hook behind.
class ScopedSecureFreeHook {
 public:
  explicit ScopedSecureFreeHook(FreeHook hook) noexcept : previous_(SetSecureFreeHook(hook)) {}
  ~ScopedSecureFreeHook() { SetSecureFreeHook(previous_); }
  ScopedSecureFreeHook(const ScopedSecureFreeHook&) = delete;
  ScopedSecureFreeHook& operator=(const ScopedSecureFreeHook&) = delete;

 private:
  FreeHook previous_;
};
}  // namespace testing

}  // namespace vex
