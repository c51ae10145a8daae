#include "decrypter/decrypters/cipher.h"

#include <botan/block_cipher.h>
#include <botan/hash.h>
#include <botan/mem_ops.h>
#include <botan/secmem.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "decrypter/decrypters/blowfish_sliced.h"
#include "decrypter/workers.h"

namespace orvane {
namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A split call's blocks are cut into this many pieces per part, so that a
// part busy with the caller's I/O leaves its share to the others.
constexpr size_t kPiecesPerPart = 8;

// The number of parts a CryptBlocks call of `bytes` bytes runs in at once.
size_t partsFor(size_t bytes, size_t blockSize, const BlockSplit& split) {
  if (bytes < split.minBytes) return 1;
  size_t parts = split.parts != 0 ? split.parts : parallelism();
  return std::clamp<size_t>(parts, 1, bytes / blockSize);
}

size_t piecesFor(size_t parts, size_t blocks) { return parts == 1 ? 1 : std::min(blocks, parts * kPiecesPerPart); }

// CBC decryption of src into dst (which may be src) with `chain` the
// ciphertext block before src. Goes through a small buffer so that in-place
// decryption still has each ciphertext block when the next one needs it.
void decryptCbc(const Botan::BlockCipher& cipher, const uint8_t* src, uint8_t* dst, size_t n,
                std::array<uint8_t, 16> chain) {
  constexpr size_t kStep = 4096;
  uint8_t plain[kStep];
  for (size_t off = 0; off < n; off += kStep) {
    const size_t len = std::min(kStep, n - off);
    cipher.decrypt_n(src + off, plain, len / 16);
    Botan::xor_buf(plain, chain.data(), 16);
    Botan::xor_buf(plain + 16, src + off, len - 16);
    std::copy_n(src + off + len - 16, 16, chain.begin());
    std::copy_n(plain, len, dst + off);
  }
}

// CBC on Botan's block cipher rather than its CBC mode, whose chaining
// state would serialise the pieces: every piece starts from the ciphertext
// block before it, copied before any piece writes over it.
class AesCbcDecrypter : public decryptionMode {
 public:
  AesCbcDecrypter(std::unique_ptr<Botan::BlockCipher> cipher, std::span<const uint8_t> iv, BlockSplit split)
      : cipher_(std::move(cipher)), split_(split) {
    std::copy_n(iv.begin(), chain_.size(), chain_.begin());
  }
  size_t BlockSize() const override { return 16; }
  using decryptionMode::CryptBlocks;
  void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src,
                   const std::function<void()>& alongside) override {
    const size_t blocks = src.size() / 16;
    if (blocks == 0) {
      if (alongside) alongside();
      return;
    }
    const size_t parts = partsFor(src.size(), 16, split_);
    const size_t pieces = piecesFor(parts, blocks);
    std::vector<std::array<uint8_t, 16>> chains(pieces);
    chains[0] = chain_;
    for (size_t i = 1; i < pieces; ++i) {
      std::copy_n(src.data() + (partRange(blocks, pieces, i).first - 1) * 16, 16, chains[i].begin());
    }
    std::copy_n(src.data() + (blocks - 1) * 16, 16, chain_.begin());
    runPieces(
        parts, pieces,
        [&](size_t, size_t i) {
          auto [first, last] = partRange(blocks, pieces, i);
          decryptCbc(*cipher_, src.data() + first * 16, dst.data() + first * 16, (last - first) * 16, chains[i]);
        },
        alongside);
  }

 private:
  std::unique_ptr<Botan::BlockCipher> cipher_;
  BlockSplit split_;
  std::array<uint8_t, 16> chain_{};  // the last ciphertext block so far
};

// ECB is each block on its own; the pieces of a large call go to the
// workers. Runs of 64 blocks go through the byte-sliced cipher where the
// processor has it, and the rest through Botan's decrypt_n, which
// interleaves a few blocks. The sliced cipher's key schedule is made at the
// first call with 64 blocks or more, so that a check of a few blocks (a
// file's recognition tries several keys) does not pay for it.
class BlowfishEcbDecrypter : public decryptionMode {
 public:
  BlowfishEcbDecrypter(std::unique_ptr<Botan::BlockCipher> cipher, std::span<const uint8_t> key, BlockSplit split)
      : cipher_(std::move(cipher)), key_(key.begin(), key.end()), split_(split) {}
  size_t BlockSize() const override { return 8; }
  using decryptionMode::CryptBlocks;
  void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src,
                   const std::function<void()>& alongside) override {
    const size_t blocks = src.size() / 8;
    if (blocks >= SlicedBlowfish::kBlocks && !key_.empty()) {
      sliced_ = SlicedBlowfish::create(key_);
      Botan::zap(key_);
    }
    const size_t parts = partsFor(src.size(), 8, split_);
    const size_t pieces = piecesFor(parts, blocks);
    runPieces(
        parts, pieces,
        [&](size_t, size_t i) {
          auto [first, last] = partRange(blocks, pieces, i);
          if (sliced_) first += sliced_->decrypt(src.data() + first * 8, dst.data() + first * 8, last - first);
          cipher_->decrypt_n(src.data() + first * 8, dst.data() + first * 8, last - first);
        },
        alongside);
  }

 private:
  std::unique_ptr<Botan::BlockCipher> cipher_;
  Botan::secure_vector<uint8_t> key_;       // until the sliced cipher is made
  std::unique_ptr<SlicedBlowfish> sliced_;  // none without the instructions
  BlockSplit split_;
};

}  // namespace

Result<credentials> deriveAesCredentials(std::string_view password, const Salt& salt) {
  auto sha = Botan::HashFunction::create("SHA-256");
  if (!sha) return Error::make("sha256: digest unavailable");
  credentials c{};
  sha->update(bytesOf(password).data(), password.size());
  sha->update(salt.data(), salt.size());
  sha->final(c.key.data());
  std::array<uint8_t, 32> d2{};
  sha->update(c.key.data(), c.key.size());
  sha->update(bytesOf(password).data(), password.size());
  sha->update(salt.data(), salt.size());
  sha->final(d2.data());
  std::copy_n(d2.begin(), c.iv.size(), c.iv.begin());
  return c;
}

Result<std::array<uint8_t, 16>> deriveBlowfishKey(std::string_view password, const Salt& salt) {
  auto md5 = Botan::HashFunction::create("MD5");
  if (!md5) return Error::make("md5: digest unavailable");
  std::array<uint8_t, 16> key{};
  md5->update(bytesOf(password).data(), password.size());
  md5->update(salt.data(), salt.size());
  md5->final(key.data());
  return key;
}

Result<std::unique_ptr<decryptionMode>> newAesCbcDecrypter(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                                           BlockSplit split) {
  if (key.size() != 32) return Error::make("aes: invalid key size " + std::to_string(key.size()));
  if (iv.size() != 16) return Error::make("aes: invalid IV size " + std::to_string(iv.size()));
  auto cipher = Botan::BlockCipher::create("AES-256");
  if (!cipher) return Error::make("aes: cipher unavailable");
  cipher->set_key(key.data(), key.size());
  return std::unique_ptr<decryptionMode>(new AesCbcDecrypter(std::move(cipher), iv, split));
}

Result<std::unique_ptr<decryptionMode>> newBlowfishEcbDecrypter(std::span<const uint8_t> key, BlockSplit split) {
  if (key.empty() || key.size() > 56) {
    return Error::make("blowfish: invalid key size " + std::to_string(key.size()));
  }
  auto cipher = Botan::BlockCipher::create("Blowfish");
  if (!cipher) return Error::make("blowfish: cipher unavailable");
  cipher->set_key(key.data(), key.size());
  return std::unique_ptr<decryptionMode>(new BlowfishEcbDecrypter(std::move(cipher), key, split));
}

}  // namespace orvane
