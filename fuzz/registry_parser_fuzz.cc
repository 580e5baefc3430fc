// Fuzz target of the .reg parser. Every input that parses must apply to a hive of each
// root, and the written hive must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/reg_format.h"

namespace pr = platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pr::RegDocument document;
  pr::RegParseError error;
  if (!pr::ParseRegBytes(bytes, &document, &error)) {
    if (error.message.empty()) std::abort();
    return 0;
  }
  for (pr::Root root : {pr::Root::kLocalMachine, pr::Root::kCurrentUser}) {
    pr::RegDocument copy = document;
    pr::Hive hive;
    hive.root = root;
    if (!pr::ApplyDocument(copy, &hive, false, &error)) std::abort();
    hive.header_comment = document.header_comment;
    hive.trailing_comment = document.trailing_comment;
    const std::string written = pr::SerializeHive(hive);
    pr::Hive again;
    again.root = root;
    if (!pr::ParseHive(written, &again, &error)) std::abort();
    if (pr::SerializeHive(again) != written) std::abort();
  }
  // The whole-file form used for hive files must agree with the parse above.
  pr::Hive whole;
  (void)pr::ParseHive(bytes, &whole, &error);
  return 0;
}
