// The log entry validator and the formatting that follows it: any format with a fixed
// set of arguments either formats or is reported invalid, never reads out of bounds.
#include <cstdint>
#include <cstring>
#include <string>

#include "logging/log_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string narrow(reinterpret_cast<const char*>(data), size);
  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
  int number = 42;
  long long big = -7;
  const char* text = "text";
  const char16_t* wtext = u"wide";
  char16_t out[256];
  vex::FormatToBuffer(out, 256, wide.c_str(), number, text, wtext, big, 2.5, &number);
  const vex::LogArgument args[] = {vex::log_detail::Describe(number), vex::log_detail::Describe(text),
                                   vex::log_detail::Describe(wtext), vex::log_detail::Describe(big)};
  vex::InvalidLogEntryLine(3, narrow.c_str(), args, 0, nullptr);
  return 0;
}
