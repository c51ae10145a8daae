#include "decrypter/size_text.h"

#include <fmt/format.h>

#include <iterator>

namespace orvane {

std::string sizeText(int64_t bytes) {
  if (bytes < 0) return "unknown size";
  if (bytes < 1024) return fmt::format("{} byte{}", bytes, bytes == 1 ? "" : "s");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int64_t unitBytes = 1024;
  size_t unit = 0;
  for (;;) {
    // Tenths of the unit, rounded half up, without overflow near INT64_MAX.
    const int64_t tenths = bytes / unitBytes * 10 + (bytes % unitBytes * 10 + unitBytes / 2) / unitBytes;
    if (tenths < 10240 || unit + 1 == std::size(kUnits)) {
      return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit]);
    }
    unitBytes *= 1024;
    ++unit;
  }
}

}  // namespace orvane
