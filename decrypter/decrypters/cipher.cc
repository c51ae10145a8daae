#include "decrypter/decrypters/cipher.h"

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <botan/version.h>

#include <string>

namespace orvane {
namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class AesCbcDecrypter : public decryptionMode {
 public:
  explicit AesCbcDecrypter(std::unique_ptr<Botan::Cipher_Mode> mode) : mode_(std::move(mode)) {}
  size_t BlockSize() const override { return 16; }
  void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src) override {
    if (dst.data() != src.data()) std::copy(src.begin(), src.end(), dst.begin());
    mode_->process(dst.data(), dst.size());
  }

 private:
  std::unique_ptr<Botan::Cipher_Mode> mode_;
};

// ECB is each block on its own; decrypt_n lets Botan interleave blocks.
class BlowfishEcbDecrypter : public decryptionMode {
 public:
  explicit BlowfishEcbDecrypter(std::unique_ptr<Botan::BlockCipher> cipher) : cipher_(std::move(cipher)) {}
  size_t BlockSize() const override { return 8; }
  void CryptBlocks(std::span<uint8_t> dst, std::span<const uint8_t> src) override {
    cipher_->decrypt_n(src.data(), dst.data(), src.size() / 8);
  }

 private:
  std::unique_ptr<Botan::BlockCipher> cipher_;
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

Result<std::unique_ptr<decryptionMode>> newAesCbcDecrypter(std::span<const uint8_t> key,
                                                           std::span<const uint8_t> iv) {
  if (key.size() != 32) return Error::make("aes: invalid key size " + std::to_string(key.size()));
#if BOTAN_VERSION_MAJOR >= 3
  auto mode = Botan::Cipher_Mode::create("AES-256/CBC/NoPadding", Botan::Cipher_Dir::Decryption);
#else
  auto mode = Botan::Cipher_Mode::create("AES-256/CBC/NoPadding", Botan::DECRYPTION);
#endif
  if (!mode) return Error::make("aes: CBC mode unavailable");
  mode->set_key(key.data(), key.size());
  mode->start(iv.data(), iv.size());
  return std::unique_ptr<decryptionMode>(new AesCbcDecrypter(std::move(mode)));
}

Result<std::unique_ptr<decryptionMode>> newBlowfishEcbDecrypter(std::span<const uint8_t> key) {
  if (key.empty() || key.size() > 56) {
    return Error::make("blowfish: invalid key size " + std::to_string(key.size()));
  }
  auto cipher = Botan::BlockCipher::create("Blowfish");
  if (!cipher) return Error::make("blowfish: cipher unavailable");
  cipher->set_key(key.data(), key.size());
  return std::unique_ptr<decryptionMode>(new BlowfishEcbDecrypter(std::move(cipher)));
}

}  // namespace orvane
