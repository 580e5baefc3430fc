// MailStoreResult: the result of every mail store operation and of every operation of the
// mail store RPC interface, where it travels as a 16-bit enumeration. A value type.
#pragma once

#include <cstdint>

namespace mailstore {

enum class MailStoreResult : std::uint16_t {
  kSuccess = 0,
  kDatabaseUnavailable = 1,   // also: a required output argument was missing
  kValueNotSet = 2,
  kBufferUnusable = 3,
  kUserDataUnavailable = 4,
  kNotSupported = 5,
  kFailure = 6,
  kBufferTooSmall = 7,
  kRedirectionUnreadable = 9,
  kNoAddressEntry = 10,
  kAmbiguousAddress = 11,
};

}  // namespace mailstore
