// Block-cipher modes set up for decryption, and the key derivations of the
// salted formats. Botan does the cryptography; nothing else sees it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "decrypter/error.h"

namespace orvane {

// A block-cipher mode set up for decryption. CryptBlocks decrypts a whole
// number of blocks from `src` into `dst` (the same length; here always the
// same buffer) and keeps its chaining state from one call to the next. A
// large call is split across the shared workers (decrypter/workers.h); the
// bytes out do not depend on how.
class decryptionMode {
 public:
  virtual ~decryptionMode() = default;
  virtual size_t BlockSize() const = 0;
  void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src) { CryptBlocks(dst, src, {}); }
  // The same, with `alongside` (when set) run once while the blocks are
  // decrypted: on one of the threads of a split call, while the others
  // decrypt, or first on the calling thread when the call is not split. It
  // is meant for the caller's I/O around the buffer; it must not touch
  // `dst` or `src` and keeps its own failures for the caller.
  virtual void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src,
                           const std::function<void()>& alongside) = 0;
};

// How a mode splits one CryptBlocks call: buffers of at least `minBytes`
// go to the shared workers, `parts` at a time (0: as many as run at once),
// in pieces that whichever of them is free takes; smaller ones stay on the
// calling thread, which pays nothing for threads. Tests set small values to
// reach every split point.
struct BlockSplit {
  size_t minBytes = 256 * 1024;
  size_t parts = 0;
};

using Salt = std::array<uint8_t, 8>;

struct credentials {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 16> iv;
};

// key = SHA-256(P ‖ S); iv = first 16 bytes of SHA-256(key ‖ P ‖ S).
// Fails only when the library lacks the digest.
Result<credentials> deriveAesCredentials(std::string_view password, const Salt& salt);
// MD5(P ‖ S), the 16-byte Blowfish key of the salted Blowfish format.
Result<std::array<uint8_t, 16>> deriveBlowfishKey(std::string_view password, const Salt& salt);

// AES-256 in CBC mode. Fails only for a key that is not 32 bytes.
Result<std::unique_ptr<decryptionMode>> newAesCbcDecrypter(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                                           BlockSplit split = {});
// Blowfish in ECB mode. Keys of 1 to 56 bytes; other lengths fail with
// "blowfish: invalid key size N".
Result<std::unique_ptr<decryptionMode>> newBlowfishEcbDecrypter(std::span<const uint8_t> key, BlockSplit split = {});

}  // namespace orvane
