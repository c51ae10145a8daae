// The salted formats: base64 text of "Salted__", an 8-byte salt and the
// ciphertext of a block cipher whose key derives from password and salt.
// The common path of the two salted decrypters lives here: decode the
// base64 input as it is read, take the salt, derive a mode from password
// and salt, and decrypt everything after the salt header into the output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/decrypters/disk.h"
#include "decrypter/error.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/output.h"

namespace orvane {

// Fixed failure texts, logged before the cause.
inline constexpr std::string_view kRead16Failed = "Failed to read 16 bytes: ";
inline constexpr std::string_view kSaltHeaderNotFound = "Salt header was not found";
inline constexpr std::string_view kPaddingTooLarge = "Padding truncation is larger than data read";
inline constexpr std::string_view kWrongPassword = "Wrong password or damaged file";

// Reads the 16-byte salt header from `in`. Returns the 8-byte salt, or EOF
// for a short stream, or "Salt header was not found".
Result<Salt> getSalt(Reader& in);

// Decrypts the rest of `in` (the ciphertext after the salt header) into
// `out` and strips the pad bytes of the last block. Fails with
// "Ciphertext is not a whole number of cipher blocks", and with "Wrong
// password or damaged file (DETAIL)" when the pad bytes prove the key wrong
// (a pad count of 0, beyond the block size or beyond the last chunk, or pad
// bytes that differ; DETAIL says which); `out` then holds the blocks before
// the last. Checks the current job between reads and stops with "Decryption
// cancelled". A failed read of `in` is returned unchanged, for the reader's
// owner to log.
Error decrypt(decryptionMode& mode, Reader& in, Writer& out);

struct SaltedScheme {
  // Builds the decryption mode from password and salt.
  std::function<Result<std::unique_ptr<decryptionMode>>(const std::string& password, const Salt& salt)> makeMode;
  // Progress lines at debug level; the AES decrypter logs none.
  bool verbose = false;
  // Scratch for a member of a legacy archive (see PendingOutput).
  Durability durability = Durability::kSynced;
};

// Decrypts the salted file `inFile` into `outFile`, both on `disk`.
Error decryptSaltedFile(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                        const SaltedScheme& scheme);

}  // namespace orvane
