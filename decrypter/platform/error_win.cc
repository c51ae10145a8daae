// The kinds of Win32 error codes.
#include <windows.h>

#include "decrypter/error.h"

namespace orvane {

// Both missing-file and missing-folder codes count as kNotFound, both full-disk codes as kNoSpace;
// any code not listed falls to kIo.
ErrorKind systemErrorKind(int sysCode) {
  switch (static_cast<DWORD>(sysCode)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::kNoSpace;
    default: return ErrorKind::kIo;
  }
}

}  // namespace orvane
