/*
 * Turns a message id into zero-terminated text in the caller's buffer; with size 1 only the
 * terminator is written.
 */
#include "service/resource.h"

#include <cstring>
#include <string>

#include "logging/message_text.h"

namespace service {

void cResource::LoadString(std::uint32_t id, char* buffer, std::size_t size) const {
  if (buffer == nullptr || size == 0) return;
  const std::string text = vex::LoadMessageText(id);
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace service
