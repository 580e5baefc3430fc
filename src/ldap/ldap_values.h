// Reading what the directory answers: owners of a result message and of an attribute's
// values, and bounded copies of single values as narrow (UTF-8) or wide text. A value
// larger than the configured bound is not copied: reading it throws ValueTooLong, so the
// caller passes the entry over as unreadable. One thread at a time.
#pragma once

#include <ldap.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace directory {

class ValueTooLong : public std::length_error {
 public:
  ValueTooLong() : std::length_error("directory value beyond the configured bound") {}
};

struct MessageFree {
  void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

// A value's bytes as UTF-16 text (ill-formed UTF-8 replaced); ValueTooLong beyond
// `max_bytes`.
std::u16string WideValue(std::string_view bytes, std::size_t max_bytes);

// The values of one attribute of an entry (none when the entry lacks it).
class AttributeValues {
 public:
  AttributeValues(LDAP* connection, LDAPMessage* entry, const char* attribute);
  AttributeValues(const AttributeValues&) = delete;
  AttributeValues& operator=(const AttributeValues&) = delete;
  ~AttributeValues();

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The raw bytes of value `i` (no copy).
  std::string_view view(std::size_t i) const;
  // Value `i` as UTF-8 text, or as UTF-16 (ill-formed bytes replaced); ValueTooLong
  // beyond `max_bytes`.
  std::string Narrow(std::size_t i, std::size_t max_bytes) const;
  std::u16string Wide(std::size_t i, std::size_t max_bytes) const;

 private:
  berval** values_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace directory
