// Processors other than x86-64: none of the features the vector code uses.
#include "decrypter/platform/cpu.h"

namespace orvane::platform {

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures none;
  return none;
}

}  // namespace orvane::platform
