// The kinds of errno values.
#include <cerrno>

#include "decrypter/error.h"

namespace orvane {

ErrorKind systemErrorKind(int sysCode) {
  switch (sysCode) {
    case ENOENT: return ErrorKind::kNotFound;
    case EEXIST: return ErrorKind::kExists;
    case ENOSPC:
    case EDQUOT: return ErrorKind::kNoSpace;
    default: return ErrorKind::kIo;
  }
}

}  // namespace orvane
