// SecretText and SecretText16: the one home of a password, a key, or a connection string
// that carries a password, as narrow (UTF-8 or code-page) or UTF-16 text. The text lives
// in a buffer of its own that is wiped before it is freed — when the owner goes, when the
// text is replaced, cleared or cut, and when it grows into a larger buffer — and a move
// hands the buffer over, so the object moved from holds nothing. Copies are never made
// behind the caller's back: copying is deleted, and a copy is made only by constructing
// or assigning from view(). Conversions between the two forms go through SecretUtf8 and
// SecretUtf16, which leave no partial copy behind either. Nothing here logs or prints
// the text; whoever holds one passes view() or c_str() only to what needs the secret.
//
// One owner at a time, like a std::string; no locking.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vex {

template <class CharT>
class BasicSecretText {
 public:
  using View = std::basic_string_view<CharT>;
  using String = std::basic_string<CharT>;

  BasicSecretText() noexcept = default;
  explicit BasicSecretText(View text) { Assign(text); }
  BasicSecretText(BasicSecretText&& other) noexcept;
  BasicSecretText& operator=(BasicSecretText&& other) noexcept;
  BasicSecretText(const BasicSecretText&) = delete;
  BasicSecretText& operator=(const BasicSecretText&) = delete;
  ~BasicSecretText() { Release(); }

  // Takes over the text of a string made elsewhere (a conversion's result, say) and
  // wipes the string's whole buffer.
  static BasicSecretText Adopt(String&& text);

  // Each may take views into this object's own text.
  void Assign(View text);
  // The parts in order, growing the buffer at most once.
  void Append(std::initializer_list<View> parts);
  void Append(View text) { Append({text}); }
  void Append(CharT c) { Append({View(&c, 1)}); }
  BasicSecretText& operator+=(View text) {
    Append(text);
    return *this;
  }
  // Grows with zero characters or cuts (wiping what is cut) to `size` characters.
  void Resize(std::size_t size);
  // Wipes the text and frees its buffer.
  void Clear() noexcept { Release(); }

  View view() const noexcept { return View(c_str(), size_); }
  // Always terminated.
  const CharT* c_str() const noexcept { return data_ != nullptr ? data_ : &kEmpty; }
  // For filling in place after Resize (a cipher's output, say).
  CharT* data() noexcept { return data_ != nullptr ? data_ : &empty_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  static constexpr CharT kEmpty = CharT();

  // Makes room for `capacity` characters and a terminator, keeping the text.
  void Reserve(std::size_t capacity);
  void Release() noexcept;

  CharT* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // characters, the terminator not counted
  CharT empty_ = CharT();     // what data() answers while there is no buffer
};

using SecretText = BasicSecretText<char>;
using SecretText16 = BasicSecretText<char16_t>;

extern template class BasicSecretText<char>;
extern template class BasicSecretText<char16_t>;

// UTF-8 to UTF-16 and back, with the replacement rules of ToUtf16 and ToUtf8.
SecretText16 SecretUtf16(std::string_view utf8);
SecretText SecretUtf8(std::u16string_view utf16);

}  // namespace vex
