/*
 * Turns the collector setting into destinations that have an address family and a port but no
 * resolved address and no socket yet. Text beyond the length limit is cut off before it is split
 * at the commas.
 */
#include "logging/syslog_destination.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "common/ascii.h"

namespace vex {

std::vector<SyslogDestination> ParseSysLogHost(std::string_view text) {
  std::vector<SyslogDestination> list;
  if (text.size() > kMaxSysLogHostText) text = text.substr(0, kMaxSysLogHostText);
  std::size_t start = 0;
  // "a,,b" gives three entries, the middle one with an empty host; a trailing comma adds none.
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view entry = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? text.size() : comma + 1;

    SyslogDestination d;
    d.address.sin_family = AF_INET;
    d.address.sin_port = htons(kDefaultSyslogPort);
    std::size_t colon = entry.find(':');
    if (colon != std::string_view::npos) {
      std::size_t i = colon + 1;
      std::uint32_t port = 0;
      while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9') {
        // The remainder is taken at every digit, so the sum cannot overflow: 70000 ends as 4464. A
        // colon without digits gives port 0.
        port = (port * 10 + static_cast<std::uint32_t>(entry[i] - '0')) % 65536;
        ++i;
      }
      d.address.sin_port = htons(static_cast<std::uint16_t>(port));
      std::string_view rest = entry.substr(i);
      static constexpr std::string_view kTcp = "/tcp";
      // Looked for only behind a colon; "host/tcp" is taken whole as a host name.
      if (vex::EqualsIgnoreAsciiCase(rest, kTcp)) {
        d.socket_type = 1;
        d.protocol = 6;
      }
      d.host = std::string(entry.substr(0, colon));
    } else {
      d.host = std::string(entry);
    }
    list.push_back(std::move(d));
  }
  return list;
}

}  // namespace vex
