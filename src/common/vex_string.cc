/*
 * StringData holds the wide buffer and two narrow caches, and VexString builds assignment,
 * formatting, trimming and comparison on top of it. New text, narrow or formatted, is first
 * brought into wide form and then handed to SetWide or AppendWide, which replace the buffer and
 * drop the caches. Narrow requests go the other way and fill a cache on first use. Pointers handed
 * out for either form therefore last until the next change of the text. Temporary copies made on
 * the way are wiped as well.
 */
#include "common/vex_string.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "common/secure_memory.h"
#include "common/text_format.h"

namespace vex {
namespace {

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

char16_t* NewWide(std::size_t count) {
  // The extra unit is for the terminator. SetWide and AppendWide copy the text without writing
  // one, so they depend on the memory arriving zeroed.
  return static_cast<char16_t*>(SecureAlloc((count + 1) * sizeof(char16_t)));
}

}  // namespace

// ---- StringData ----

VexString::StringData::~StringData() { Clear(); }

void VexString::StringData::DropNarrow() {
  for (Narrow_* n : {&system_, &table_}) {
    if (n->text != nullptr) SecureFree(n->text, n->length + 1);
    n->text = nullptr;
    n->length = 0;
  }
}

void VexString::StringData::Clear() {
  DropNarrow();
  // Must come before length_ is reset, as the size to free is worked out from it.
  if (wide_ != nullptr) SecureFree(wide_, (length_ + 1) * sizeof(char16_t));
  wide_ = nullptr;
  length_ = 0;
}

void VexString::StringData::SetWide(const char16_t* text, std::size_t length) {
  // A null text leaves no buffer, while a non-null text of length 0 gets a buffer with just the
  // terminator; GetWide tells the two apart.
  if (text == nullptr) {
    Clear();
    return;
  }
  char16_t* copy = NewWide(length);
  // When memory runs out the old text goes too, so the string never keeps a value the caller meant
  // to replace.
  if (copy == nullptr) {
    Clear();
    return;
  }
  // Copying before Clear lets text point into this string's own buffer.
  std::memcpy(copy, text, length * sizeof(char16_t));
  Clear();
  wide_ = copy;
  length_ = length;
}

void VexString::StringData::AppendWide(const char16_t* text, std::size_t length) {
  if (text == nullptr) return;
  if (wide_ == nullptr) {
    SetWide(text, length);
    return;
  }
  char16_t* joined = NewWide(length_ + length);
  // Unlike SetWide, a failed append keeps the old text.
  if (joined == nullptr) return;
  std::memcpy(joined, wide_, length_ * sizeof(char16_t));
  std::memcpy(joined + length_, text, length * sizeof(char16_t));
  // Taken before Clear, which sets length_ to 0. Clear also has to wait for both copies, as text
  // may be part of the old buffer.
  const std::size_t total = length_ + length;
  Clear();
  wide_ = joined;
  length_ = total;
}

void VexString::StringData::SetLength(std::size_t length) {
  // Can shorten but not grow; a greater length is ignored.
  if (wide_ == nullptr || length > length_) return;
  DropNarrow();
  // Wiping the cut tail also puts the terminator at the new end.
  SecureZero(wide_ + length, (length_ - length) * sizeof(char16_t));
  length_ = length;
}

const char* VexString::StringData::Narrow(CodePageMode mode) {
  if (wide_ == nullptr) return nullptr;
  Narrow_& cache = Cache(mode);
  if (cache.text == nullptr) {
    auto converted = ToNarrow(std::u16string_view(wide_, length_), mode);
    // A failed conversion is cached as an empty text, so the answer is "" rather than nullptr and
    // the conversion is not tried again until the text changes.
    std::size_t length = converted ? converted->size() : 0;
    cache.text = static_cast<char*>(SecureAlloc(length + 1));
    if (cache.text == nullptr) {
      if (converted) SecureZero(converted->data(), converted->size());
      return nullptr;
    }
    if (converted) {
      std::memcpy(cache.text, converted->data(), length);
      SecureZero(converted->data(), converted->capacity());
    }
    cache.length = length;
  }
  return cache.text;
}

std::size_t VexString::StringData::NarrowLength(CodePageMode mode) {
  // Narrow has to run first, because it fills the cached length read after it.
  return Narrow(mode) != nullptr ? Cache(mode).length : 0;
}

// ---- VexString ----

VexString::VexString() : data_(std::make_unique<StringData>()) {}

VexString::VexString(const char16_t* text) : VexString() { Assign(text); }

VexString::VexString(std::u16string_view text) : VexString() { Assign(text); }

VexString::VexString(const char* narrow, CodePageMode mode) : VexString() {
  if (narrow != nullptr) AssignNarrowCount(narrow, std::strlen(narrow), mode);
}

VexString::VexString(const VexString& other) : VexString() { data_->SetWide(other.GetWide(), other.data_->Length()); }

VexString::VexString(VexString&& other) noexcept : data_(std::move(other.data_)) {
  // The methods use data_ without a null check, so the moved-from string needs a fresh empty
  // StringData to stay usable.
  other.data_ = std::make_unique<StringData>();
}

VexString& VexString::operator=(const VexString& other) {
  if (this != &other) data_->SetWide(other.GetWide(), other.data_->Length());
  return *this;
}

VexString& VexString::operator=(VexString&& other) noexcept {
  // A swap leaves both sides with valid data; the old text lives on in other until that is changed
  // or destroyed.
  if (this != &other) std::swap(data_, other.data_);
  return *this;
}

VexString::~VexString() = default;

void VexString::Assign(const char16_t* text) { data_->SetWide(text, WideLength(text)); }

// A view without data becomes an empty text with a buffer, whereas a null pointer given to the
// other overload leaves none.
void VexString::Assign(std::u16string_view text) { data_->SetWide(text.data() ? text.data() : u"", text.size()); }

void VexString::AssignNarrow(const char* text) {
  if (text == nullptr) {
    data_->Clear();
    return;
  }
  AssignNarrowCount(text, std::strlen(text), DefaultNarrowMode());
}

void VexString::AssignRaw(const void* utf16_bytes, std::size_t count) {
  if (utf16_bytes == nullptr) {
    data_->Clear();
    return;
  }
  // The bytes may lie at an address unfit for char16_t, so they are copied into an aligned buffer
  // before SetWide reads them as characters.
  char16_t* scratch = NewWide(count);
  if (scratch == nullptr) return;
  std::memcpy(scratch, utf16_bytes, count * sizeof(char16_t));
  data_->SetWide(scratch, count);
  SecureFree(scratch, (count + 1) * sizeof(char16_t));
}

void VexString::AssignNarrowCount(const char* text, std::size_t count, CodePageMode mode) {
  if (text == nullptr) {
    data_->Clear();
    return;
  }
  auto wide = ToWide(std::string_view(text, count), mode);
  // Text that cannot be converted leaves the string empty instead of keeping its old value.
  if (!wide) {
    data_->Clear();
    return;
  }
  data_->SetWide(wide->data(), wide->size());
  SecureZero(wide->data(), wide->capacity() * sizeof(char16_t));
}

void VexString::Append(const char16_t* text) { data_->AppendWide(text, WideLength(text)); }

void VexString::Append(std::u16string_view text) { data_->AppendWide(text.data() ? text.data() : u"", text.size()); }

const char* VexString::GetNarrow() const { return data_->Narrow(DefaultNarrowMode()); }

const char* VexString::GetNarrow(CodePageMode mode) const { return data_->Narrow(mode); }

int VexString::GetNarrowLength() const { return GetNarrowLength(DefaultNarrowMode()); }

int VexString::GetNarrowLength(CodePageMode mode) const { return static_cast<int>(data_->NarrowLength(mode)); }

const char16_t* VexString::At(int index) const {
  if (index < 0 || data_->Wide() == nullptr || static_cast<std::size_t>(index) >= data_->Length()) {
    // Points at a zero unit inside StringData, so callers can read the result without a null
    // check.
    return data_->EmptyCharacter();
  }
  return data_->Wide() + index;
}

// Formats into a wiped scratch buffer of the format limit and hands the text on.
void VexString::FormatWith(bool append, const char16_t* format, va_list args) {
  auto* scratch = NewWide(kFormatLimit);
  if (scratch == nullptr) return;
  FormatV(scratch, kFormatLimit, format, args);
  // Ends the text within the limit, so WideLength below stops after 1023 characters at the latest.
  scratch[kFormatLimit - 1] = 0;
  if (append) {
    data_->AppendWide(scratch, WideLength(scratch));
  } else {
    data_->SetWide(scratch, WideLength(scratch));
  }
  SecureFree(scratch, (kFormatLimit + 1) * sizeof(char16_t));
}

void VexString::Format(const char16_t* format, ...) {
  // The old text is gone before the arguments are read, so none of them may point into this
  // string. AppendFormat formats first and has no such rule.
  data_->Clear();
  va_list args;
  va_start(args, format);
  FormatWith(false, format, args);
  va_end(args);
}

void VexString::AppendFormat(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatWith(true, format, args);
  va_end(args);
}

void VexString::FormatNarrow(const char* format, ...) {
  data_->Clear();
  auto* scratch = static_cast<char*>(SecureAlloc(kFormatLimit));
  if (scratch == nullptr) return;
  va_list args;
  va_start(args, format);
  FormatV(scratch, kFormatLimit, format, args);
  va_end(args);
  // The cut counts bytes before conversion: at most 1023 are passed on.
  scratch[kFormatLimit - 1] = 0;
  AssignNarrowCount(scratch, std::strlen(scratch), CodePageMode::System);
  SecureFree(scratch, kFormatLimit);
}

bool IsWideSpace(char16_t c) {
  // The range ends at 200A, so the zero-width space U+200B does not count as space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void VexString::Trim(int flags) {
  char16_t* text = data_->MutableWide();
  if (text == nullptr) return;
  std::size_t begin = 0;
  std::size_t end = data_->Length();
  if (flags & kTrimLeading) {
    while (begin < end && IsWideSpace(text[begin])) ++begin;
  }
  if (flags & kTrimTrailing) {
    while (end > begin && IsWideSpace(text[end - 1])) --end;
  }
  // Returning here keeps the narrow caches, and pointers to them, when nothing was trimmed.
  if (begin == 0 && end == data_->Length()) return;
  // Source and target may overlap. With both flags, two spaces, "ab" and one space give begin 2
  // and end 4: two units move to the front and SetLength(2) wipes the other three.
  std::memmove(text, text + begin, (end - begin) * sizeof(char16_t));
  data_->SetLength(end - begin);
  text[end - begin] = 0;
}

int VexString::Compare(const char* narrow) const {
  const char16_t* mine = GetWide();
  // Missing means no buffer: an empty text that has one orders after a null narrow.
  if (mine == nullptr || narrow == nullptr) {
    if (mine == nullptr && narrow == nullptr) return 0;
    return mine == nullptr ? -1 : 1;
  }
  auto other = ToWide(std::string_view(narrow), CodePageMode::System);
  // Narrow text that cannot be converted counts as smaller, so Equals answers false for it.
  if (!other) return 1;
  std::u16string_view a(mine, data_->Length());
  int result = a.compare(*other);
  SecureZero(other->data(), other->capacity() * sizeof(char16_t));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// ---- WToNString ----

WToNString::WToNString(std::u16string_view wide) {
  // One character is added per unit, so this size spares the string from moving its text to a
  // larger buffer while it fills.
  reserve(wide.size());
  // Units are converted singly, so a surrogate pair yields two characters.
  for (char16_t c : wide) push_back(UnicodeToWindows1252(c));
}

WToNString::WToNString(const char16_t* wide) : WToNString(std::u16string_view(wide ? wide : u"")) {}

// Runs before the base string frees its buffer, and covers the capacity so that characters beyond
// the current size are wiped too.
WToNString::~WToNString() { SecureZero(data(), capacity()); }

}  // namespace vex
