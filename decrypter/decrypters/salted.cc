#include "decrypter/decrypters/salted.h"

#include <spdlog/spdlog.h>

#include "decrypter/formats/base64.h"
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/defer.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/output.h"
#include "decrypter/utils.h"

namespace orvane {

Error decryptSaltedFile(const std::string& inFile, const std::string& outFile, const std::string& password,
                        const SaltedScheme& scheme) {
  auto progress = [&](std::string_view step) {
    if (scheme.verbose) spdlog::debug("{}", step);
  };
  auto decodingFailed = [&](Error err) {
    spdlog::error("{}{}: {}", kBase64Failed, inFile, err.text());
    return err;
  };

  // The base64 text is decoded as it is decrypted, never stored: the
  // decoded stream goes from the input straight through the cipher.
  progress("Decoding file");
  auto in = File::openRead(inFile);
  if (!in) {
    spdlog::error("{}{}: {}", kFailedToOpen, inFile, in.error().text());
    return decodingFailed(std::move(in).error());
  }
  Defer closeInput([&] { (void)in->close(); });
  FileReader text(*in);
  Base64Reader decoded(text);
  if (Error err = decoded.start()) return decodingFailed(logFailure(kErrorDuringDecoding, std::move(err)));

  progress("Extracting the salt");
  auto salt = getSalt(decoded);
  if (!salt) {
    if (decoded.failed()) return decodingFailed(std::move(salt).error());
    return logFailure(kSaltFailed, std::move(salt).error());
  }

  progress("Calculating key based on password and salt");
  // Derived below together with the cipher: the key lives only inside the mode.

  progress("Opening new file to write decrypted contents to");
  auto output = PendingOutput::create(outFile);
  if (!output) return logFailure(kOpenOutputFailed, std::move(output).error());
  Defer closeOutput([&] { progress("Closing decrypted file"); });

  // The decoded stream stands at the ciphertext, right after the salt header.
  progress("Seeking through b64 decoded file");

  progress("Creating blowfish cypher");
  auto mode = scheme.makeMode(password, *salt);
  if (!mode) return logFailure(kCipherFailed, std::move(mode).error());

  progress("Decrypting file");
  if (Error err = decrypt(**mode, decoded, output->file())) {
    if (decoded.failed()) return decodingFailed(logFailure(kErrorDuringDecoding, std::move(err)));
    return logFailure(kDecryptionFailed, std::move(err));
  }
  if (Error err = output->commit()) return logFailure(kSaveOutputFailed, std::move(err));
  return {};
}

}  // namespace orvane
