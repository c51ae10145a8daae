// The processor's features through MSVC's cpuid and xgetbv intrinsics.
#include <intrin.h>

#include "decrypter/platform/cpu.h"

namespace orvane::platform {
namespace {

CpuFeatures query() {
  CpuFeatures f;
  int info[4];
  __cpuid(info, 0);
  const int maxLeaf = info[0];
  __cpuid(info, 1);
  f.ssse3 = (info[2] & (1 << 9)) != 0;
  // The wide registers also need the system to save them: OSXSAVE, then
  // the state bits of XCR0.
  const bool osxsave = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
  if (!osxsave || maxLeaf < 7) return f;
  const unsigned long long xcr0 = _xgetbv(0);
  __cpuidex(info, 7, 0);
  // AVX2: the SSE and AVX state.
  f.avx2 = avx && (xcr0 & 6) == 6 && (info[1] & (1 << 5)) != 0;
  // AVX-512: also the opmask and all 512-bit registers.
  const bool avx512f = (info[1] & (1 << 16)) != 0, bw = (info[1] & (1 << 30)) != 0, vbmi = (info[2] & (1 << 1)) != 0;
  f.avx512Vbmi = (xcr0 & 0xe6) == 0xe6 && avx512f && bw && vbmi;
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = query();
  return features;
}

}  // namespace orvane::platform
