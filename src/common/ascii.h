// ASCII case: lower- and upper-casing and comparison without regard to case of the 26
// Latin letters only, for narrow (char) and UTF-16 (char16_t) text. Every other
// character, bytes of UTF-8 sequences and non-ASCII units included, stays as it is and
// compares as it is; the result never depends on the process locale. Names that compare
// by a wider folding (registry names, MAPI strings) have their own rules where they live.
//
// Header-only (platform/registry uses it without linking to common); stateless and
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vex {

template <class CharT>
requires std::is_integral_v<CharT>
constexpr CharT AsciiLower(CharT c) {
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c + (CharT('a') - CharT('A'))) : c;
}

template <class CharT>
requires std::is_integral_v<CharT>
constexpr CharT AsciiUpper(CharT c) {
  return c >= CharT('a') && c <= CharT('z') ? static_cast<CharT>(c - (CharT('a') - CharT('A'))) : c;
}

namespace ascii_internal {
template <class CharT>
std::basic_string<CharT> MapEach(std::basic_string_view<CharT> text, CharT (*map)(CharT)) {
  std::basic_string<CharT> out(text);
  for (CharT& c : out) c = map(c);
  return out;
}
}  // namespace ascii_internal

inline std::string AsciiLower(std::string_view text) {
  return ascii_internal::MapEach(text, AsciiLower<char>);
}
inline std::u16string AsciiLower(std::u16string_view text) {
  return ascii_internal::MapEach(text, AsciiLower<char16_t>);
}
inline std::string AsciiUpper(std::string_view text) {
  return ascii_internal::MapEach(text, AsciiUpper<char>);
}
inline std::u16string AsciiUpper(std::u16string_view text) {
  return ascii_internal::MapEach(text, AsciiUpper<char16_t>);
}

// <0, 0, >0 like strcmp, on the lower-case forms of the characters (unsigned order).
template <class CharT>
constexpr int CompareIgnoreAsciiCase(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
  using Unsigned = std::make_unsigned_t<CharT>;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<Unsigned>(AsciiLower(a[i]));
    const auto y = static_cast<Unsigned>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
constexpr int CompareIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return CompareIgnoreAsciiCase<char>(a, b);
}
constexpr int CompareIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  return CompareIgnoreAsciiCase<char16_t>(a, b);
}

template <class CharT>
constexpr bool EqualsIgnoreAsciiCase(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}
constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return EqualsIgnoreAsciiCase<char>(a, b);
}
constexpr bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  return EqualsIgnoreAsciiCase<char16_t>(a, b);
}

constexpr bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool StartsWithIgnoreAsciiCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The first place at or after `from` where `what` stands without regard to case; npos
// when it stands nowhere.
template <class CharT>
constexpr std::size_t FindIgnoreAsciiCase(std::basic_string_view<CharT> text,
                                          std::basic_string_view<CharT> what, std::size_t from = 0) {
  if (what.size() > text.size()) return std::basic_string_view<CharT>::npos;
  for (std::size_t at = from; at + what.size() <= text.size(); ++at) {
    if (EqualsIgnoreAsciiCase(text.substr(at, what.size()), what)) return at;
  }
  return std::basic_string_view<CharT>::npos;
}
constexpr std::size_t FindIgnoreAsciiCase(std::string_view text, std::string_view what,
                                          std::size_t from = 0) {
  return FindIgnoreAsciiCase<char>(text, what, from);
}
constexpr std::size_t FindIgnoreAsciiCase(std::u16string_view text, std::u16string_view what,
                                          std::size_t from = 0) {
  return FindIgnoreAsciiCase<char16_t>(text, what, from);
}

// Strict weak order for maps and sets keyed without regard to ASCII case; lookups take
// any string_view.
struct LessIgnoreAsciiCase {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const {
    return CompareIgnoreAsciiCase(a, b) < 0;
  }
  constexpr bool operator()(std::u16string_view a, std::u16string_view b) const {
    return CompareIgnoreAsciiCase(a, b) < 0;
  }
};

}  // namespace vex
