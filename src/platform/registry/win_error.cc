/*
 * Translates the errno of a failed file operation into the Windows codes that callers compare
 * against, with a general I/O failure for every value that has no case of its own.
 */
#include "platform/registry/win_error.h"

#include <cerrno>

namespace platform::registry {

uint32_t ErrnoToWinError(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EROFS:
      return kErrorWriteProtect;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorIoDevice;
  }
}

}  // namespace platform::registry
