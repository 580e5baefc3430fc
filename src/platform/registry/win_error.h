// Windows error codes returned by the hive store and the registry wrapper, and the
// mapping from errno. Constants only; thread-safe.
#pragma once

#include <cstdint>

namespace platform::registry {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;  // key or value missing
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;   // write through a read-only key, file mode
inline constexpr uint32_t kErrorInvalidHandle = 6;  // operation on a closed key
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;  // value of another type than asked for
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorInvalidParameter = 87;  // bad argument, name or buffer
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorMoreData = 234;               // buffer too small
inline constexpr uint32_t kErrorNoMoreItems = 259;            // enumeration index past the end
inline constexpr uint32_t kErrorBadDb = 1009;                 // the hive file cannot be parsed
inline constexpr uint32_t kErrorBadKey = 1010;                // malformed key path
inline constexpr uint32_t kErrorKeyDeleted = 1018;            // the open key was deleted meanwhile
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;  // text not representable
inline constexpr uint32_t kErrorNotEnoughQuota = 1816;        // the hive would pass its largest size
inline constexpr uint32_t kErrorIoDevice = 1117;              // any other I/O failure

// The Windows error for an errno value of a failed file operation.
uint32_t ErrnoToWinError(int err);

}  // namespace platform::registry
