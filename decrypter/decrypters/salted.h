// The common path of the two salted decrypters: decode the base64 input as
// it is read, take the salt, derive a mode from password and salt, and
// decrypt everything after the salt header into the output.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/error.h"

namespace orvane {

struct SaltedScheme {
  // Builds the decryption mode from password and salt.
  std::function<Result<std::unique_ptr<decryptionMode>>(const std::string& password, const Salt& salt)> makeMode;
  // Progress lines at debug level; the AES decrypter logs none.
  bool verbose = false;
};

Error decryptSaltedFile(const std::string& inFile, const std::string& outFile, const std::string& password,
                        const SaltedScheme& scheme);

}  // namespace orvane
