/*
 * Reads attribute values from arrays the LDAP library allocated, checking each length against the
 * caller's bound before copying or converting.
 */
#include "ldap/ldap_values.h"

#include "common/utf.h"

namespace directory {

AttributeValues::AttributeValues(LDAP* connection, LDAPMessage* entry, const char* attribute) {
  if (connection == nullptr || entry == nullptr) return;
  values_ = ldap_get_values_len(connection, entry, attribute);
  // Without values the count stays 0, so view() never touches the null array.
  if (values_ != nullptr) count_ = static_cast<std::size_t>(ldap_count_values_len(values_));
}

AttributeValues::~AttributeValues() {
  if (values_ != nullptr) ldap_value_free_len(values_);
}

std::string_view AttributeValues::view(std::size_t i) const {
  // An index out of range gives an empty view, so Narrow and Wide return empty text for it.
  if (i >= count_ || values_[i] == nullptr) return {};
  // The length is taken from the library because a value may contain zero bytes. The view is valid
  // only while this object lives.
  return std::string_view(values_[i]->bv_val, values_[i]->bv_len);
}

std::string AttributeValues::Narrow(std::size_t i, std::size_t max_bytes) const {
  const std::string_view bytes = view(i);
  if (bytes.size() > max_bytes) throw ValueTooLong();
  return std::string(bytes);
}

std::u16string WideValue(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() > max_bytes) throw ValueTooLong();
  std::u16string text;
  vex::Utf8ToUtf16Replacing(bytes, text);
  return text;
}

std::u16string AttributeValues::Wide(std::size_t i, std::size_t max_bytes) const {
  return WideValue(view(i), max_bytes);
}

}  // namespace directory
