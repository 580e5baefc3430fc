// The "SysLogHost" destination parser.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logging/syslog_destination.h"

// Parses the input as a destination list and aborts if an entry breaks the checks below or the
// host texts together exceed kMaxSysLogHostText.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = vex::ParseSysLogHost(text);
  std::size_t host_bytes = 0;
  for (const auto& d : list) {
    host_bytes += d.host.size();
    if (d.socket != -1 || d.state != -1 || d.address.sin_family != AF_INET) std::abort();
    // Protocol 6 and socket type 1 must occur together or not at all.
    if ((d.protocol == 6) != (d.socket_type == 1)) std::abort();
  }
  if (host_bytes > vex::kMaxSysLogHostText) std::abort();
  return 0;
}
