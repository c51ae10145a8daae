// The processor's features through GCC's and Clang's builtins, which check
// the system's register saving (XCR0) along with cpuid.
#include "decrypter/platform/cpu.h"

namespace orvane::platform {
namespace {

CpuFeatures query() {
  __builtin_cpu_init();  // the first call may come before libgcc's own initialisation
  CpuFeatures f;
  f.ssse3 = __builtin_cpu_supports("ssse3");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512Vbmi =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = query();
  return features;
}

}  // namespace orvane::platform
