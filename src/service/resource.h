// cResource: loads texts by string id from a module's string table — the program's own
// table by default (the message module's, once one is loaded). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace service {

class cResource {
 public:
  // Copies string `id` (at most size - 1 characters and a terminating zero) into
  // `buffer`; an unknown id leaves the empty text. Nothing happens without a buffer.
  void LoadString(std::uint32_t id, char* buffer, std::size_t size) const;
};

}  // namespace service
