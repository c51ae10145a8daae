// The salted AES decrypter: base64 text of "Salted__", an 8-byte salt and
// AES-256-CBC ciphertext, key and IV derived from password and salt with
// SHA-256 (one round of the classic derivation).
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/salted.h"

namespace orvane {

Error aesDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                 Durability durability) {
  return aesDecryptOn(realDisk(), inFile, outFile, password, durability);
}

Error aesDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                   Durability durability) {
  SaltedScheme scheme;
  scheme.durability = durability;
  scheme.makeMode = [](const std::string& pw, const Salt& salt) -> Result<std::unique_ptr<decryptionMode>> {
    TRY_ASSIGN(credentials c, deriveAesCredentials(pw, salt));
    return newAesCbcDecrypter(c.key, c.iv);
  };
  return decryptSaltedFile(disk, inFile, outFile, password, scheme);
}

}  // namespace orvane
