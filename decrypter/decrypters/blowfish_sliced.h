// Blowfish decryption of 64 blocks at a time, byte-sliced: each of the
// eight bytes of the 64 blocks lies in a vector register of its own, the
// S-box lookups are byte permutes over the tables (AVX-512 VBMI), and the
// additions carry from one byte register to the next. On processors that
// have those instructions this is several times as fast as one block after
// another (3.7 times Botan's on our build machine); elsewhere there is none,
// and Botan's cipher does it all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane {

class SlicedBlowfish {
 public:
  static constexpr size_t kBlocks = 64;

  // Null when the processor (or the build) lacks the instructions, for a
  // key outside 1 to 56 bytes, or while the fallback is forced.
  static std::unique_ptr<SlicedBlowfish> create(std::span<const uint8_t> key);
  // Wipes the key's tables.
  ~SlicedBlowfish();
  SlicedBlowfish(const SlicedBlowfish&) = delete;
  SlicedBlowfish& operator=(const SlicedBlowfish&) = delete;

  // While `on`, create() makes no sliced cipher, so that the callers' own
  // path (Botan's, block by block) runs on a processor that has the
  // instructions too. For tests and the fuzz targets, which compare the
  // two; it holds for the whole process and for ciphers made afterwards.
  static void forceFallback(bool on);

  // Decrypts the first `blocks` rounded down to a multiple of kBlocks of
  // `src` into `dst` (the same buffer or apart) and returns how many blocks
  // that was; the caller decrypts the rest.
  size_t decrypt(const uint8_t* src, uint8_t* dst, size_t blocks) const;

  struct Tables;  // the key's S-boxes and P-array, as the byte permutes take them

 private:
  explicit SlicedBlowfish(std::unique_ptr<Tables> tables);
  std::unique_ptr<Tables> tables_;
};

}  // namespace orvane
