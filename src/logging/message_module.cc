// The optional message module: a shared library carrying the program's string table.
#include <cstdint>

#define QUILLET_EXPORT __attribute__((visibility("default")))

extern "C" QUILLET_EXPORT const char16_t* QuilletMessageText(std::uint32_t id) {
  switch (id) {
#define QUILLET_MESSAGE(id, text) \
  case id:                        \
    return text;
#include "logging/message_texts.inc"
#undef QUILLET_MESSAGE
    default:
      return nullptr;
  }
}
