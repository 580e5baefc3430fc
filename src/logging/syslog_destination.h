// SyslogDestination: one collector of the "SysLogHost" setting, and the parser of that
// setting ("host[:port][/tcp]" entries separated by ","; nothing is trimmed).
// Destinations belong to the writer thread's syslog sink. The parser is stateless.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

struct SyslogDestination {
  int last_error = 0;
  int state = -1;  // -1 never tried, 0 not connected, 1 connected
  int socket = -1;
  int socket_type = 2;  // 2 datagram, 1 stream
  int protocol = 0;     // 0 UDP by default, 6 TCP
  sockaddr_in address{};
  std::string host;
};

inline constexpr std::size_t kMaxSysLogHostText = 2047;
inline constexpr std::uint16_t kDefaultSyslogPort = 514;

std::vector<SyslogDestination> ParseSysLogHost(std::string_view text);

}  // namespace vex
