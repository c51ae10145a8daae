/*
 * Decrypts a base64-wrapped salted file. The input is decoded into a temporary file beside it, and
 * the salt is taken from the 16-byte header. The rest is decrypted with a mode built from the
 * password and salt into a pending output, which is committed only after decryption succeeds.
 */
#include "salted.h"

#include <spdlog/spdlog.h>

#include "decrypters.h"
#include "defer.h"
#include "output.h"
#include "temp.h"
#include "utils.h"

namespace orvane {

Error decryptSaltedFile(const std::string& inFile, const std::string& outFile, const std::string& password,
                        const SaltedScheme& scheme) {
  auto progress = [&](std::string_view step) {
    if (scheme.verbose) spdlog::debug("{}", step);
  };

  progress("Decoding file");
  PathParts parts = splitPath(inFile);
  auto temp = createTempFile(parts.dir, parts.base + ".b64decoded");
  if (!temp) return logFailure(kCreateTempFailed, std::move(temp).error());
  // Runs on every return, so the decoded temporary is closed and deleted whether decryption
  // succeeds or fails.
  Defer removeTemp([&] {
    (void)temp->file.close();
    (void)fs::remove(temp->path);
  });

  if (Error err = base64DecodeFile(inFile, temp->file)) {
    spdlog::error("{}{}: {}", kBase64Failed, inFile, err.text());
    return err;
  }

  progress("Extracting the salt");
  auto salt = getSalt(temp->file);
  if (!salt) return logFailure(kSaltFailed, std::move(salt).error());

  progress("Calculating key based on password and salt");
  // Derived below together with the cipher: the key lives only inside the mode.

  progress("Opening new file to write decrypted contents to");
  auto output = PendingOutput::create(outFile);
  if (!output) return logFailure(kOpenOutputFailed, std::move(output).error());
  Defer closeOutput([&] { progress("Closing decrypted file"); });

  progress("Seeking through b64 decoded file");
  // The ciphertext starts after the 8-byte marker and the 8-byte salt, at byte 16.
  if (auto pos = temp->file.seek(16, Whence::kSet); !pos) return logFailure(kSeekFailed, std::move(pos).error());

  progress("Creating blowfish cypher");
  auto mode = scheme.makeMode(password, *salt);
  if (!mode) return logFailure(kCipherFailed, std::move(mode).error());

  progress("Decrypting file");
  if (Error err = decrypt(**mode, temp->file, output->file())) return logFailure(kDecryptionFailed, std::move(err));
  // Reached only when the whole output has been written; any earlier return skips the commit.
  if (Error err = output->commit()) return logFailure(kSaveOutputFailed, std::move(err));
  return {};
}

}  // namespace orvane
