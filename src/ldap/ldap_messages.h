// The numbered messages of directory access: each is logged with its text from the
// string table and the event id of its string id. Private to this folder; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_call.h"
#include "logging/log_level.h"
#include "logging/message_text.h"

namespace directory {

inline constexpr std::uint16_t kMsgAllocationFailed = 25116;  // "LDAP: %s failed"
inline constexpr std::uint16_t kMsgStepError = 25117;         // "LDAP: %s error = 0x%08lx"
inline constexpr std::uint16_t kMsgSslNotEnabled = 25118;
inline constexpr std::uint16_t kMsgException = 25119;         // "LDAP: %s - Exception handled"
inline constexpr std::uint16_t kMsgFailedAt = 35033;          // "LDAP: %s failed at %s"
inline constexpr std::uint16_t kMsgDetailError = 35034;       // "LDAP: %s error = 0x%08lx"
inline constexpr std::uint16_t kMsgHandle = 35035;            // "LDAP: %s 0x%08lx"
inline constexpr std::uint16_t kMsgSslStateUnknown = 20352;
inline constexpr std::uint16_t kMsgSslNotInForce = 20353;
inline constexpr std::uint16_t kMsgNoConnection = 20476;
inline constexpr std::uint16_t kMsgBindFailed = 20477;
inline constexpr std::uint16_t kMsgBaseSearchFailed = 40468;
inline constexpr std::uint16_t kMsgNoBaseValue = 40469;
inline constexpr std::uint16_t kMsgExceptionHandled = 20306;  // "%s - Exception handled"
inline constexpr std::uint16_t kMsgStepFailedAt = 30212;      // "%s failed at %s"
inline constexpr std::uint16_t kMsgSupervisorStepFailed = 20720;  // "SCS::%s - %s failed with %d, %d."
inline constexpr std::uint16_t kMsgExceptionCaughtFor = 20061;    // "Exception caught for %s"

template <class... A>
void LogNumbered(int level, std::uint16_t string_id, A... args) {
  const std::string format = vex::LoadMessageText(string_id);
  vex::LogEvent(level, vex::EventIdForString(string_id), format.c_str(), args...);
}

// An LDAP result code as the 32-bit value the messages show in hexadecimal.
inline unsigned long Code(int result) { return static_cast<unsigned long>(static_cast<std::uint32_t>(result)); }

// A connection handle as the messages show it.
inline unsigned long Handle(const void* connection) {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(connection));
}

}  // namespace directory
