// Event ids and the default event of each log level (the named levels themselves live in
// common/log_level.h, so that support code below logging names them too).
//
// An event id is composed like a message id: two severity bits,
// the customer bit, facility 0xFFF and the 16-bit string id of its text. Constants only.
#pragma once

#include <cstdint>

#include "common/log_level.h"

namespace vex {

inline constexpr std::uint32_t kEventSeverityError = 0xEFFF0000u;
inline constexpr std::uint32_t kEventSeverityWarning = 0xAFFF0000u;
inline constexpr std::uint32_t kEventSeverityInfo = 0x6FFF0000u;

inline constexpr std::uint32_t ErrorEvent(std::uint16_t string_id) { return kEventSeverityError | string_id; }
inline constexpr std::uint32_t WarningEvent(std::uint16_t string_id) { return kEventSeverityWarning | string_id; }
inline constexpr std::uint32_t InfoEvent(std::uint16_t string_id) { return kEventSeverityInfo | string_id; }

// The severity that the string id's range implies (the code ranges of the message table).
inline constexpr std::uint32_t EventIdForString(std::uint16_t id) {
  if ((id >= 10000 && id <= 10998) || (id >= 15000 && id <= 15099)) return ErrorEvent(id);
  if ((id >= 20000 && id <= 20822) || (id >= 25000 && id <= 25163)) return WarningEvent(id);
  return InfoEvent(id);
}

inline constexpr std::uint32_t kDefaultErrorEvent = 0xEFFF2710u;    // levels 0 and 1
inline constexpr std::uint32_t kDefaultWarningEvent = 0xAFFF4E20u;  // level 2
inline constexpr std::uint32_t kDefaultInfoEvent = 0x6FFF7530u;     // level 3
inline constexpr std::uint32_t kDefaultAlwaysEvent = 0x6FFFC350u;   // level 5

// The level's default event, or 0 for levels that have none (4, 6 and above).
inline constexpr std::uint32_t DefaultEventForLevel(int level) {
  switch (level) {
    case 0:
    case 1:
      return kDefaultErrorEvent;
    case 2:
      return kDefaultWarningEvent;
    case 3:
      return kDefaultInfoEvent;
    case 5:
      return kDefaultAlwaysEvent;
    default:
      return 0;
  }
}

// The number the file, console and syslog lines show: the string id, or level x 10000.
inline constexpr std::uint32_t EventNumber(std::uint32_t event_id, int level) {
  return event_id != 0 ? (event_id & 0xFFFFu) : static_cast<std::uint32_t>(level) * 10000u;
}

// A record passes a sink's threshold when its level is at most the threshold; level 5
// passes every threshold.
inline constexpr bool PassesThreshold(int level, int threshold) {
  return level == kLogLevelAlways || level <= threshold;
}

}  // namespace vex
