// VexString: the service's wide (UTF-16) string, with cached narrow forms.
//
// A VexString owns its text outright: copying it copies the text. The narrow forms are
// made on first request, one per conversion mode, and dropped whenever the wide text
// changes. Every buffer it owns (wide text, narrow caches, formatting scratch) is wiped
// before it is freed, because credentials pass through it. An empty string may have no
// buffer at all: GetWide and GetNarrow then answer nullptr.
//
// Not thread-safe: one thread uses a VexString at a time (GetNarrow fills a cache).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/code_page.h"

namespace vex {

class VexString {
 public:
  static constexpr int kFormatLimit = 1024;

  // The string's data. Owned by exactly one VexString, never shared.
  class StringData {
   public:
    StringData() = default;
    StringData(const StringData&) = delete;
    StringData& operator=(const StringData&) = delete;
    virtual ~StringData();

    void SetWide(const char16_t* text, std::size_t length);  // nullptr: no buffer
    void AppendWide(const char16_t* text, std::size_t length);
    void Clear();
    const char16_t* Wide() const { return wide_; }
    std::size_t Length() const { return length_; }
    char16_t* MutableWide() { return wide_; }
    void SetLength(std::size_t length);  // after an in-place edit that only shortens
    const char* Narrow(CodePageMode mode);
    std::size_t NarrowLength(CodePageMode mode);
    const char16_t* EmptyCharacter() const { return &empty_; }

   private:
    struct Narrow_ {
      char* text = nullptr;
      std::size_t length = 0;
    };
    void DropNarrow();
    Narrow_& Cache(CodePageMode mode) { return mode == CodePageMode::System ? system_ : table_; }

    char16_t* wide_ = nullptr;
    std::size_t length_ = 0;
    Narrow_ system_;
    Narrow_ table_;
    char16_t empty_ = 0;
  };

  VexString();
  VexString(const char16_t* text);  // NOLINT: implicit like a string literal
  explicit VexString(std::u16string_view text);
  VexString(const char* narrow, CodePageMode mode = CodePageMode::System);  // NOLINT
  VexString(const VexString& other);
  VexString(VexString&& other) noexcept;
  VexString& operator=(const VexString& other);
  VexString& operator=(VexString&& other) noexcept;
  virtual ~VexString();

  void Assign(const char16_t* text);
  void Assign(std::u16string_view text);
  void AssignNarrow(const char* text);  // mode by the default narrow rule
  void AssignRaw(const void* utf16_bytes, std::size_t count);  // count in characters
  void AssignNarrowCount(const char* text, std::size_t count, CodePageMode mode);
  void Append(const char16_t* text);
  void Append(std::u16string_view text);

  const char16_t* GetWide() const { return data_->Wide(); }
  const char* GetNarrow() const;  // mode by the default narrow rule
  const char* GetNarrow(CodePageMode mode) const;
  int GetLength() const { return static_cast<int>(data_->Length()); }
  int GetNarrowLength() const;
  int GetNarrowLength(CodePageMode mode) const;
  // The wide text as a view; empty when there is none.
  std::u16string_view View() const { return {data_->Wide() ? data_->Wide() : u"", data_->Length()}; }

  // The character at `index`, or an empty character when the index lies outside the text.
  const char16_t* At(int index) const;

  // printf-style formatting (see text_format.h), cut to kFormatLimit - 1 characters.
  void Format(const char16_t* format, ...);
  void FormatNarrow(const char* format, ...);  // formatted narrow, converted in system mode
  void AppendFormat(const char16_t* format, ...);

  static constexpr int kTrimLeading = 1;
  static constexpr int kTrimTrailing = 2;
  void Trim(int flags);

  // Compares with narrow text converted in system mode, unit by unit; a missing side
  // orders first and two missing sides are equal.
  int Compare(const char* narrow) const;
  bool Equals(const char* narrow) const { return Compare(narrow) == 0; }

 private:
  void FormatWith(bool append, const char16_t* format, va_list args);

  std::unique_ptr<StringData> data_;
};

// True for the characters the standard wide-character space class holds.
bool IsWideSpace(char16_t c);

// The table-mode narrow form of a wide text.
class WToNString : public std::string {
 public:
  explicit WToNString(std::u16string_view wide);
  explicit WToNString(const char16_t* wide);
  ~WToNString();
};

}  // namespace vex
