// The facts of the salted formats, read by their decrypter (salted.cc) and
// by recognition (recognise.cc): a stream of "Salted__", an 8-byte salt
// and the ciphertext of a block cipher, whose writer pads the plaintext to
// whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane {

// The stream begins with this magic, then the salt.
inline constexpr std::string_view kSaltMagic = "Salted__";
// The magic and the salt: the ciphertext starts this many bytes in.
inline constexpr size_t kSaltHeaderSize = 16;

// What the pad bytes of the plaintext's last block say.
enum class PadCheck {
  kValid,            // its last byte counts 1 to the block size bytes, each of that value
  kCountOutOfRange,  // its last byte is 0 or larger than the block size
  kBytesDiffer,      // a byte of the counted pad differs from the count
};

// The pad rule: the writers pad with 1 to block size bytes, each holding
// the count. `lastBlock` is the plaintext's last block, whole; the count is
// its last byte. Anything but kValid means a wrong key or damage.
inline PadCheck checkPad(std::span<const uint8_t> lastBlock) {
  const size_t count = lastBlock.back();
  if (count == 0 || count > lastBlock.size()) return PadCheck::kCountOutOfRange;
  for (size_t i = lastBlock.size() - count; i < lastBlock.size(); ++i) {
    if (lastBlock[i] != count) return PadCheck::kBytesDiffer;
  }
  return PadCheck::kValid;
}

}  // namespace orvane
