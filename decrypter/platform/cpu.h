// What the processor offers the vector code of the decoders and ciphers,
// asked once per run. cpu_gcc.cc asks through GCC's and Clang's builtins
// (MinGW's GCC on Windows included), cpu_msvc.cc through MSVC's cpuid
// intrinsics, and cpu_none.cc answers for processors other than x86-64; CMake
// builds one of them. The split is by compiler, not by system: MinGW and
// MSVC builds for the same Windows ask in different ways.
#pragma once

namespace orvane::platform {

// Each flag is set only when the processor has the instructions and the
// system saves the registers they use at a thread switch.
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512Vbmi = false;  // AVX-512 F, BW and VBMI, all three
};

// The processor's features, queried at the first call (from any thread)
// and the same for the rest of the run. All false on processors other than
// x86-64.
const CpuFeatures& cpuFeatures();

}  // namespace orvane::platform
