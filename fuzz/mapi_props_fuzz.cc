// The stored form of property lists, read back from a mail system file that may be
// damaged: decoding must refuse bad input, and what it accepts must encode to itself.
#include <cstdint>
#include <cstdlib>

#include "platform/mapi/prop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mapi::PropList props;
  if (!mapi::DecodeProps({data, size}, &props)) return 0;
  mapi::Bytes again = mapi::EncodeProps(props);
  mapi::PropList twice;
  if (!mapi::DecodeProps(again, &twice) || mapi::EncodeProps(twice) != again) std::abort();
  return 0;
}
