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
    // Tenths of the unit, rounded half up. The remainder is below 2^60, so
    // ten of it and a half unit stay within 64 bits unsigned.
    const uint64_t rest = static_cast<uint64_t>(bytes % unitBytes);
    const uint64_t unit64 = static_cast<uint64_t>(unitBytes);
    const int64_t tenths = bytes / unitBytes * 10 + static_cast<int64_t>((rest * 10 + unit64 / 2) / unit64);
    if (tenths < 10240 || unit + 1 == std::size(kUnits)) {
      return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit]);
    }
    unitBytes *= 1024;
    ++unit;
  }
}

}  // namespace orvane
