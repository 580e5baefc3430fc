/*
 * Builds the owning text buffer on three steps: Reserve allocates zeroed memory and carries the
 * text over, Release wipes and frees, and move assignment releases the old buffer before taking
 * the new one. Assign, Append and Resize rest on these. Between calls data_ is null exactly when
 * capacity_ is 0, and a buffer has room for capacity_ characters plus a terminator.
 */
#include "common/secret_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "common/secure_memory.h"
#include "common/utf.h"

namespace vex {

template <class CharT>
BasicSecretText<CharT>::BasicSecretText(BasicSecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

template <class CharT>
BasicSecretText<CharT>& BasicSecretText<CharT>::operator=(BasicSecretText&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

template <class CharT>
BasicSecretText<CharT> BasicSecretText<CharT>::Adopt(String&& text) {
  BasicSecretText secret{View(text)};
  // The secret has its own copy by now, so the source is wiped over its whole capacity, which also
  // covers characters left beyond its current size.
  SecureZero(text.data(), text.capacity() * sizeof(CharT));
  text.clear();
  return secret;
}

template <class CharT>
void BasicSecretText<CharT>::Assign(View text) {
  if (text.size() > capacity_) {
    BasicSecretText fresh;
    fresh.Reserve(text.size());
    std::memcpy(fresh.data_, text.data(), text.size() * sizeof(CharT));
    fresh.size_ = text.size();
    *this = std::move(fresh);
    return;
  }
  // The view may overlap this buffer, hence memmove, and the tail is wiped only after the move:
  // assigning the view "cde" of "abcdef" gives "cdedef" first, then "cde" followed by zeros.
  if (!text.empty()) std::memmove(data_, text.data(), text.size() * sizeof(CharT));
  if (size_ > text.size()) SecureZero(data_ + text.size(), (size_ - text.size()) * sizeof(CharT));
  size_ = text.size();
  if (data_ != nullptr) data_[size_] = CharT();
}

template <class CharT>
void BasicSecretText<CharT>::Append(std::initializer_list<View> parts) {
  std::size_t size = size_;
  for (View part : parts) size += part.size();
  // Leaving here also keeps the terminator write below away from a null buffer.
  if (size == size_) return;
  // Growing, the parts are copied before the old buffer goes, as they may lie in it.
  BasicSecretText grown;
  const bool grow = size > capacity_;
  if (grow) {
    // Doubling keeps repeated appends cheap: 10 characters plus 8 at capacity 15 need 18 and
    // reserve 30.
    grown.Reserve(std::max({size, 2 * capacity_, std::size_t{15}}));
    if (size_ != 0) std::memcpy(grown.data_, data_, size_ * sizeof(CharT));
    grown.size_ = size_;
  }
  BasicSecretText& target = grow ? grown : *this;
  for (View part : parts) {
    if (part.empty()) continue;
    std::memmove(target.data_ + target.size_, part.data(), part.size() * sizeof(CharT));
    target.size_ += part.size();
  }
  target.data_[target.size_] = CharT();
  if (grow) *this = std::move(grown);
}

template <class CharT>
void BasicSecretText<CharT>::Resize(std::size_t size) {
  if (size > capacity_) Reserve(size);
  if (size < size_) SecureZero(data_ + size, (size_ - size) * sizeof(CharT));
  // Growing: a fresh buffer is zero already, and so is what a cut left behind.
  size_ = size;
  if (data_ != nullptr) data_[size_] = CharT();
}

template <class CharT>
void BasicSecretText<CharT>::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Keeps the byte count (capacity + 1) * sizeof(CharT) from wrapping round to a small allocation.
  if (capacity >= std::numeric_limits<std::size_t>::max() / sizeof(CharT) - 1) throw std::bad_alloc();
  auto* fresh = static_cast<CharT*>(SecureAlloc((capacity + 1) * sizeof(CharT)));
  if (fresh == nullptr) throw std::bad_alloc();
  if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(CharT));
  // Release zeroes size_, so it is saved first. The allocation comes before the release, so a
  // throw leaves the text untouched.
  const std::size_t size = size_;
  Release();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

template <class CharT>
void BasicSecretText<CharT>::Release() noexcept {
  if (data_ != nullptr) SecureFree(data_, (capacity_ + 1) * sizeof(CharT));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

template class BasicSecretText<char>;
template class BasicSecretText<char16_t>;

SecretText16 SecretUtf16(std::string_view utf8) {
  // If the string had to grow, it would free a block that still holds part of the secret, unwiped.
  std::u16string wide;
  wide.reserve(utf8.size());  // a unit at most for each byte: the string never moves
  Utf8ToUtf16Replacing(utf8, wide);
  return SecretText16::Adopt(std::move(wide));
}

SecretText SecretUtf8(std::u16string_view utf16) {
  std::string narrow;
  narrow.reserve(3 * utf16.size());  // three bytes at most for each unit
  Utf16ToUtf8Replacing(utf16, narrow);
  return SecretText::Adopt(std::move(narrow));
}

}  // namespace vex
