#include "decrypter/formats/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decrypter/platform/cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVANE_BASE64_SIMD 1
#define ORVANE_TARGET_SSSE3 __attribute__((target("ssse3")))
#define ORVANE_TARGET_AVX2 __attribute__((target("avx2")))
#elif defined(_M_X64)
#include <immintrin.h>
#define ORVANE_BASE64_SIMD 1
#define ORVANE_TARGET_SSSE3
#define ORVANE_TARGET_AVX2
#endif

namespace orvane {
namespace {

constexpr uint8_t kInvalid = 0x80;
constexpr uint8_t kLineEnd = 0x81;
constexpr uint8_t kPad = 0x82;

// Text is read in pieces of at most this many bytes; the first are smaller,
// so that a small file costs no big buffer.
constexpr size_t kFirstTextPiece = 64 * 1024;
constexpr size_t kTextPiece = 256 * 1024;
// Reads smaller than this go through the reader's own buffer.
constexpr size_t kDirectRead = 4096;
// The piece that start() decodes ahead.
constexpr size_t kStartPiece = 64 * 1024;

constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
  t['\r'] = kLineEnd;
  t['\n'] = kLineEnd;
  t['='] = kPad;
  return t;
}

constexpr auto kTable = makeTable();

#ifdef ORVANE_BASE64_SIMD
enum class Simd { kNone, kSsse3, kAvx2 };

Simd detectSimd() {
  const platform::CpuFeatures& cpu = platform::cpuFeatures();
  return cpu.avx2 ? Simd::kAvx2 : cpu.ssse3 ? Simd::kSsse3 : Simd::kNone;
}

const Simd kSimd = detectSimd();

// Decodes blocks of 16 alphabet characters into 12 bytes each, stopping at
// the first block that holds anything else (a line end, '=', an illegal
// byte), which the scalar path then takes. Returns the characters consumed.
// Each block stores 16 bytes: `out` needs 4 bytes of room past the last.
ORVANE_TARGET_SSSE3 size_t decodeBlocks(const uint8_t* in, size_t n, uint8_t* out) {
  const __m128i upperLo = _mm_set1_epi8('A' - 1), upperHi = _mm_set1_epi8('Z' + 1);
  const __m128i lowerLo = _mm_set1_epi8('a' - 1), lowerHi = _mm_set1_epi8('z' + 1);
  const __m128i digitLo = _mm_set1_epi8('0' - 1), digitHi = _mm_set1_epi8('9' + 1);
  const __m128i plus = _mm_set1_epi8('+'), slash = _mm_set1_epi8('/');
  // Pairs of 6-bit values into 12 bits, then pairs of those into 24.
  const __m128i pairs = _mm_set1_epi32(0x01400140), quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 16 <= n; i += 16, out += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Signed compares: bytes of 0x80 and above are negative and match no range.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, upperLo), _mm_cmplt_epi8(c, upperHi));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(c, lowerLo), _mm_cmplt_epi8(c, lowerHi));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, digitLo), _mm_cmplt_epi8(c, digitHi));
    const __m128i isPlus = _mm_cmpeq_epi8(c, plus), isSlash = _mm_cmpeq_epi8(c, slash);
    const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(isPlus, isSlash)));
    if (_mm_movemask_epi8(valid) != 0xffff) break;
    // The offset from each character to its 6-bit value.
    const __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-'A')), _mm_and_si128(lower, _mm_set1_epi8(26 - 'a'))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(52 - '0')),
                     _mm_or_si128(_mm_and_si128(isPlus, _mm_set1_epi8(62 - '+')),
                                  _mm_and_si128(isSlash, _mm_set1_epi8(63 - '/')))));
    const __m128i v = _mm_add_epi8(c, shift);
    const __m128i bits = _mm_madd_epi16(_mm_maddubs_epi16(v, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bits, order));
  }
  return i;
}

// As decodeBlocks, 32 characters into 24 bytes at a time. Each block stores
// 32 bytes: `out` needs 8 bytes of room past the last.
ORVANE_TARGET_AVX2 size_t decodeWideBlocks(const uint8_t* in, size_t n, uint8_t* out) {
  const __m256i upperLo = _mm256_set1_epi8('A' - 1), upperHi = _mm256_set1_epi8('Z' + 1);
  const __m256i lowerLo = _mm256_set1_epi8('a' - 1), lowerHi = _mm256_set1_epi8('z' + 1);
  const __m256i digitLo = _mm256_set1_epi8('0' - 1), digitHi = _mm256_set1_epi8('9' + 1);
  const __m256i plus = _mm256_set1_epi8('+'), slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140), quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  // The two halves' 12 bytes each, side by side.
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= n; i += 32, out += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(c, upperLo), _mm256_cmpgt_epi8(upperHi, c));
    const __m256i lower = _mm256_and_si256(_mm256_cmpgt_epi8(c, lowerLo), _mm256_cmpgt_epi8(lowerHi, c));
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(c, digitLo), _mm256_cmpgt_epi8(digitHi, c));
    const __m256i isPlus = _mm256_cmpeq_epi8(c, plus), isSlash = _mm256_cmpeq_epi8(c, slash);
    const __m256i valid =
        _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(isPlus, isSlash)));
    if (_mm256_movemask_epi8(valid) != -1) break;
    const __m256i shift = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-'A')),
                        _mm256_and_si256(lower, _mm256_set1_epi8(26 - 'a'))),
        _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(52 - '0')),
                        _mm256_or_si256(_mm256_and_si256(isPlus, _mm256_set1_epi8(62 - '+')),
                                        _mm256_and_si256(isSlash, _mm256_set1_epi8(63 - '/')))));
    const __m256i v = _mm256_add_epi8(c, shift);
    const __m256i bits = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, order), together);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return i;
}
#endif

}  // namespace

void Base64Decoder::fail(int64_t offset) {
  error_ = Error::make("illegal base64 data at input byte " + std::to_string(offset));
}

size_t Base64Decoder::decode(const char* data, size_t n, uint8_t* out) {
  if (error_) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    // Fast path: whole groups of four alphabet characters.
    if (have_ == 0 && !done_) {
#ifdef ORVANE_BASE64_SIMD
      // Blocks only while 8 (16) more characters follow: the room left in
      // `out` then covers a block's 4 (8) bytes of overstore.
      if (kSimd == Simd::kAvx2 && n - i >= 48) {
        size_t k = decodeWideBlocks(p + i, n - i - 16, o);
        i += k;
        o += k / 4 * 3;
      }
      if (kSimd != Simd::kNone && n - i >= 24) {
        size_t k = decodeBlocks(p + i, n - i - 8, o);
        i += k;
        o += k / 4 * 3;
      }
#endif
      while (i + 4 <= n) {
        uint32_t a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], d = kTable[p[i + 3]];
        if ((a | b | c | d) & 0x80) break;
        uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    // Slow path: one character at a time.
    uint8_t t = kTable[p[i]];
    int64_t at = offset_ + static_cast<int64_t>(i);
    ++i;
    if (t == kLineEnd) continue;
    if (t == kInvalid || done_ || (t == kPad && have_ < 2) || (t != kPad && pads_ > 0)) {
      // '=' may only stand in the third or fourth place of a group.
      fail(at);
      break;
    }
    if (t == kPad) {
      ++pads_;
      quad_[have_++] = 0;
    } else {
      quad_[have_++] = t;
    }
    if (have_ == 4) {
      uint32_t v = (uint32_t(quad_[0]) << 18) | (uint32_t(quad_[1]) << 12) | (uint32_t(quad_[2]) << 6) |
                   quad_[3];
      uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
      size_t k = static_cast<size_t>(3 - pads_);
      std::memcpy(o, bytes, k);
      o += k;
      done_ = pads_ > 0;
      have_ = 0;
      pads_ = 0;
    }
  }
  offset_ += static_cast<int64_t>(n);
  return static_cast<size_t>(o - out);
}

Error Base64Decoder::finish() {
  if (error_) return error_;
  // An incomplete final group carries no whole byte sequence; it is dropped.
  have_ = 0;
  pads_ = 0;
  return {};
}

Base64Reader::Base64Reader(Reader& text) : text_(text), piece_(kFirstTextPiece) {}

Result<size_t> Base64Reader::decodeMore(uint8_t* out, size_t textBytes) {
  textBytes = std::min(textBytes, piece_);
  if (rawSize_ < textBytes) {
    raw_ = std::make_unique_for_overwrite<char[]>(textBytes);
    rawSize_ = textBytes;
  }
  auto n = text_.read({reinterpret_cast<std::byte*>(raw_.get()), textBytes});
  if (!n) {
    error_ = std::move(n).error();
    return error_;
  }
  if (*n == 0) {
    // Nothing more is read: the text's buffer goes now, not with the
    // reader, which its owner may keep while it finishes its output.
    raw_.reset();
    rawSize_ = 0;
    ended_ = true;
    error_ = decoder_.finish();
    if (error_) return error_;
    return 0;
  }
  if (*n == textBytes) piece_ = std::min(piece_ * 2, kTextPiece);  // a long text: read more at once
  size_t k = decoder_.decode(raw_.get(), *n, out);
  if (decoder_.error()) {
    error_ = decoder_.error();
    if (k == 0) return error_;
  }
  return k;
}

Result<size_t> Base64Reader::fill() {
  if (!pending_) pending_ = std::make_unique_for_overwrite<uint8_t[]>(Base64Decoder::maxDecodedSize(kStartPiece));
  pendingAt_ = pendingEnd_ = 0;
  TRY_ASSIGN(const size_t k, decodeMore(pending_.get(), kStartPiece));
  pendingEnd_ = k;
  return k;
}

Error Base64Reader::start() {
  if (error_) return error_;
  if (pendingAt_ < pendingEnd_ || ended_) return {};
  TRY(fill());
  return error_;
}

Result<size_t> Base64Reader::read(Bytes buf) {
  for (;;) {
    if (pendingAt_ < pendingEnd_) {
      size_t n = std::min(buf.size(), pendingEnd_ - pendingAt_);
      std::memcpy(buf.data(), pending_.get() + pendingAt_, n);
      pendingAt_ += n;
      return n;
    }
    if (error_) return error_;
    if (ended_ || buf.empty()) return 0;
    if (buf.size() >= kDirectRead) {
      // Text for at most buf.size() decoded bytes, whatever group is begun.
      TRY_ASSIGN(const size_t k, decodeMore(reinterpret_cast<uint8_t*>(buf.data()), (buf.size() / 3 - 1) * 4));
      if (k > 0) return k;
    } else {
      TRY(fill());
    }
  }
}

}  // namespace orvane
