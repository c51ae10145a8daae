#include "decrypter/decrypters/blowfish_sliced.h"

#include <botan/mem_ops.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "decrypter/defer.h"
#include "decrypter/platform/cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVANE_SLICED_BLOWFISH 1
#define ORVANE_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// The steps of a round share the 64 blocks' registers: always inlined.
#define ORVANE_VBMI_STEP __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
// Small loops over registers, unrolled so that what they index stays in registers.
#define ORVANE_UNROLLED _Pragma("GCC unroll 8")
#elif defined(_M_X64)
#include <immintrin.h>
#define ORVANE_SLICED_BLOWFISH 1
#define ORVANE_TARGET_VBMI
#define ORVANE_VBMI_STEP __forceinline
#define ORVANE_UNROLLED
#endif

namespace orvane {

struct SlicedBlowfish::Tables {
  // box[s][k][x]: byte k (0 the most significant) of S-box s at x; each
  // table of 256 bytes is four registers' worth.
  alignas(64) uint8_t box[4][4][256];
  uint8_t p[18][4];  // the P-array, most significant byte first
};

namespace {

std::atomic<bool> gFallbackForced{false};

#ifdef ORVANE_SLICED_BLOWFISH
constexpr uint32_t kPi[18 + 4 * 256] = {
#include "decrypter/decrypters/blowfish_pi.inc"
};

// The key schedule, one block at a time: the cipher's state starts as the
// digits of pi, takes in the key and is then rewritten by encrypting.
struct Schedule {
  uint32_t p[18];
  uint32_t s[4][256];

  uint32_t f(uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encrypt(uint32_t& l, uint32_t& r) const {
    for (int i = 0; i < 16; i += 2) {
      l ^= p[i];
      r ^= f(l);
      r ^= p[i + 1];
      l ^= f(r);
    }
    l ^= p[16];
    r ^= p[17];
    std::swap(l, r);
  }
};

void expandKey(std::span<const uint8_t> key, Schedule& k) {
  std::copy_n(kPi, 18, k.p);
  std::copy_n(kPi + 18, 4 * 256, &k.s[0][0]);
  size_t at = 0;
  for (uint32_t& word : k.p) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b, at = (at + 1) % key.size()) w = w << 8 | key[at];
    word ^= w;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    k.encrypt(l, r);
    k.p[i] = l;
    k.p[i + 1] = r;
  }
  for (auto& box : k.s) {
    for (int i = 0; i < 256; i += 2) {
      k.encrypt(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

const bool kHaveVbmi = platform::cpuFeatures().avx512Vbmi;

// A 32-bit word of each of the 64 blocks, one register per byte: b[0]
// holds the most significant bytes, b[3] the least.
struct Word {
  __m512i b[4];
};

// S-box bytes at `index`: the low seven bits pick one of 128 bytes from
// each half of the table, and the high bit (`high`) picks the half.
ORVANE_VBMI_STEP __m512i lookup(const uint8_t* table, __m512i index, __mmask64 high) {
  const auto* t = reinterpret_cast<const __m512i*>(table);
  const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(t), index, _mm512_loadu_si512(t + 1));
  const __m512i upper = _mm512_permutex2var_epi8(_mm512_loadu_si512(t + 2), index, _mm512_loadu_si512(t + 3));
  return _mm512_mask_blend_epi8(high, low, upper);
}

ORVANE_VBMI_STEP void lookupWord(const uint8_t (&box)[4][256], __m512i index, Word& out) {
  const __mmask64 high = _mm512_movepi8_mask(index);
  ORVANE_UNROLLED
  for (int k = 0; k < 4; ++k) out.b[k] = lookup(box[k], index, high);
}

// x += y modulo 2^32, the carry going from each byte register to the next.
ORVANE_VBMI_STEP void add(Word& x, const Word& y) {
  const __m512i one = _mm512_set1_epi8(1);
  __m512i sum = _mm512_add_epi8(x.b[3], y.b[3]);
  __mmask64 carry = _mm512_cmplt_epu8_mask(sum, x.b[3]);
  x.b[3] = sum;
  ORVANE_UNROLLED
  for (int k = 2; k >= 1; --k) {
    sum = _mm512_add_epi8(x.b[k], y.b[k]);
    __mmask64 out = _mm512_cmplt_epu8_mask(sum, x.b[k]);
    sum = _mm512_mask_add_epi8(sum, carry, sum, one);
    out |= _mm512_mask_testn_epi8_mask(carry, sum, sum);  // the carry in wrapped it to 0
    x.b[k] = sum;
    carry = out;
  }
  sum = _mm512_add_epi8(x.b[0], y.b[0]);
  x.b[0] = _mm512_mask_add_epi8(sum, carry, sum, one);
}

// One round: l ^= P[i]; r ^= F(l).
ORVANE_VBMI_STEP void decryptRound(const SlicedBlowfish::Tables& t, int i, Word& l, Word& r) {
  ORVANE_UNROLLED
  for (int k = 0; k < 4; ++k) l.b[k] = _mm512_xor_si512(l.b[k], _mm512_set1_epi8(static_cast<char>(t.p[i][k])));
  Word f, term;
  lookupWord(t.box[0], l.b[0], f);
  lookupWord(t.box[1], l.b[1], term);
  add(f, term);
  lookupWord(t.box[2], l.b[2], term);
  ORVANE_UNROLLED
  for (int k = 0; k < 4; ++k) f.b[k] = _mm512_xor_si512(f.b[k], term.b[k]);
  lookupWord(t.box[3], l.b[3], term);
  add(f, term);
  ORVANE_UNROLLED
  for (int k = 0; k < 4; ++k) r.b[k] = _mm512_xor_si512(r.b[k], f.b[k]);
}

// Within each register, the 8 × 8 bytes transposed: eight blocks become
// eight quadwords of one byte each, and back.
ORVANE_VBMI_STEP void transposeBytes(__m512i (&v)[8]) {
  alignas(64) static constexpr uint8_t kBytes[64] = {0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57,
                                                     2, 10, 18, 26, 34, 42, 50, 58, 3, 11, 19, 27, 35, 43, 51, 59,
                                                     4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29, 37, 45, 53, 61,
                                                     6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
  const __m512i bytes = _mm512_loadu_si512(kBytes);
  ORVANE_UNROLLED
  for (auto& r : v) r = _mm512_permutex2var_epi8(r, bytes, r);
}

// Across the registers, the 8 × 8 quadwords transposed, by swapping the
// off-diagonal halves, quarters and eighths in turn: for a distance s, row j
// (j & s == 0) and row j + s exchange the quadwords k of row j with k & s
// set for those of row j + s without.
ORVANE_VBMI_STEP void transposeQuadwords(__m512i (&v)[8]) {
  // Indices into (row j, row j + s), 8 onwards the second: row j's new
  // quadwords, then row j + s's, for s = 4, 2, 1.
  alignas(64) static constexpr int64_t kSwap[3][2][8] = {
      {{0, 1, 2, 3, 8, 9, 10, 11}, {4, 5, 6, 7, 12, 13, 14, 15}},
      {{0, 1, 8, 9, 4, 5, 12, 13}, {2, 3, 10, 11, 6, 7, 14, 15}},
      {{0, 8, 2, 10, 4, 12, 6, 14}, {1, 9, 3, 11, 5, 13, 7, 15}},
  };
  ORVANE_UNROLLED
  for (int step = 0, s = 4; step < 3; ++step, s /= 2) {
    const __m512i lower = _mm512_loadu_si512(kSwap[step][0]), upper = _mm512_loadu_si512(kSwap[step][1]);
    ORVANE_UNROLLED
    for (int j = 0; j < 8; ++j) {
      if ((j & s) != 0) continue;
      const __m512i a = v[j], b = v[j + s];
      v[j] = _mm512_permutex2var_epi64(a, lower, b);
      v[j + s] = _mm512_permutex2var_epi64(a, upper, b);
    }
  }
}

ORVANE_TARGET_VBMI size_t decryptSliced(const SlicedBlowfish::Tables& t, const uint8_t* src, uint8_t* dst,
                                        size_t blocks) {
  const size_t whole = blocks - blocks % SlicedBlowfish::kBlocks;
  for (size_t done = 0; done < whole; done += SlicedBlowfish::kBlocks) {
    __m512i v[8];
    // Eight registers of eight blocks each become eight registers of one
    // byte of all 64 blocks: v[k] byte b is byte k of block b.
    ORVANE_UNROLLED
    for (int j = 0; j < 8; ++j) v[j] = _mm512_loadu_si512(src + done * 8 + j * 64);
    transposeBytes(v);
    transposeQuadwords(v);
    Word l{{v[0], v[1], v[2], v[3]}}, r{{v[4], v[5], v[6], v[7]}};
    ORVANE_UNROLLED
    for (int i = 17; i > 1; i -= 2) {
      decryptRound(t, i, l, r);
      decryptRound(t, i - 1, r, l);
    }
    ORVANE_UNROLLED
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm512_xor_si512(r.b[k], _mm512_set1_epi8(static_cast<char>(t.p[0][k])));
      v[4 + k] = _mm512_xor_si512(l.b[k], _mm512_set1_epi8(static_cast<char>(t.p[1][k])));
    }
    transposeQuadwords(v);
    transposeBytes(v);
    ORVANE_UNROLLED
    for (int j = 0; j < 8; ++j) _mm512_storeu_si512(dst + done * 8 + j * 64, v[j]);
  }
  return whole;
}
#endif

}  // namespace

SlicedBlowfish::SlicedBlowfish(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
// The tables are as secret as the key they were made from.
SlicedBlowfish::~SlicedBlowfish() {
  if (tables_) Botan::secure_scrub_memory(tables_.get(), sizeof(Tables));
}

void SlicedBlowfish::forceFallback(bool on) { gFallbackForced = on; }

std::unique_ptr<SlicedBlowfish> SlicedBlowfish::create(std::span<const uint8_t> key) {
#ifdef ORVANE_SLICED_BLOWFISH
  if (!kHaveVbmi || gFallbackForced || key.empty() || key.size() > 56) return nullptr;
  Schedule k;
  Defer wipe([&k] { Botan::secure_scrub_memory(&k, sizeof k); });
  expandKey(key, k);
  auto tables = std::make_unique<Tables>();
  for (int s = 0; s < 4; ++s) {
    for (int x = 0; x < 256; ++x) {
      for (int b = 0; b < 4; ++b) tables->box[s][b][x] = static_cast<uint8_t>(k.s[s][x] >> (24 - 8 * b));
    }
  }
  for (int i = 0; i < 18; ++i) {
    for (int b = 0; b < 4; ++b) tables->p[i][b] = static_cast<uint8_t>(k.p[i] >> (24 - 8 * b));
  }
  return std::unique_ptr<SlicedBlowfish>(new SlicedBlowfish(std::move(tables)));
#else
  (void)key;
  return nullptr;
#endif
}

size_t SlicedBlowfish::decrypt(const uint8_t* src, uint8_t* dst, size_t blocks) const {
#ifdef ORVANE_SLICED_BLOWFISH
  return decryptSliced(*tables_, src, dst, blocks);
#else
  (void)src, (void)dst, (void)blocks;
  return 0;
#endif
}

}  // namespace orvane
