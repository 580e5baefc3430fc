// A stand-in crypto engine with only "ShowStatus", which reports the status byte given in
// QUILLET_FAKE_CE_STATUS: it shows how the binding reads the status and treats missing
// exports.
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int ShowStatus(void* record) {
  auto* bytes = static_cast<std::uint8_t*>(record);
  const char* status = std::getenv("QUILLET_FAKE_CE_STATUS");
  bytes[4] = static_cast<std::uint8_t>(status != nullptr ? std::strtoul(status, nullptr, 0) : 0);
  return 0;
}
