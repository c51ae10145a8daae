// File primitives shared by the decrypters.
#pragma once

#include <string>
#include <string_view>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/error.h"
#include "decrypter/platform/file.h"
#include "decrypter/formats/stream.h"

namespace orvane {

// Fixed failure texts, logged before the cause.
inline constexpr std::string_view kFailedToOpen = "Failed to open ";
inline constexpr std::string_view kWriteTempFailed = "Failed to write to a temporary file ";
inline constexpr std::string_view kErrorDuringDecoding = "Error during decoding: ";
inline constexpr std::string_view kRead16Failed = "Failed to read 16 bytes: ";
inline constexpr std::string_view kSaltHeaderNotFound = "Salt header was not found";
inline constexpr std::string_view kReadFailed = "Failed read data: ";
inline constexpr std::string_view kPaddingTooLarge = "Padding truncation is larger than data read";
inline constexpr std::string_view kWrongPassword = "Wrong password or damaged file";
inline constexpr std::string_view kNotWholeBlocks = "Ciphertext is not a whole number of cipher blocks";
inline constexpr std::string_view kWriteFailed = "Write failed: ";
inline constexpr std::string_view kReopenFailed = "Failed to reopen file for validation: ";
inline constexpr std::string_view kReadHeaderFailed = "Failed to read file header for validation: ";
inline constexpr std::string_view kNotGzip = "File isn't valid gzip, it's: ";

// A path split after its last '\' or '/', or after a leading drive such as
// "C:" when it has no separator. `dir` keeps its trailing separator.
struct PathParts {
  std::string dir;
  std::string base;
};
PathParts splitPath(std::string_view path);

// Decodes the base64 text file at `path` into `out`, from its current
// position. On failure returns the cause (open error, write error, or the
// decoder's "illegal base64 data at input byte N"); `out` may then hold
// part of the decoded bytes.
Error base64DecodeFile(const std::string& path, File& out);

// Reads the 16-byte salt header from `in`. Returns the 8-byte salt, or EOF
// for a short stream, or "Salt header was not found".
Result<Salt> getSalt(Reader& in);

// Decrypts the rest of `in` (the ciphertext after the salt header) into
// `out` and strips the pad bytes of the last block. Fails with
// "Ciphertext is not a whole number of cipher blocks", and with "Wrong
// password or damaged file" when the pad bytes prove the key wrong; `out`
// then holds the blocks before the last. A failed read of `in` is returned
// unchanged, for the reader's owner to log.
Error decrypt(decryptionMode& mode, Reader& in, File& out);

// True when the file's first bytes sniff as "application/x-gzip".
Result<bool> isFileTypeGzip(const std::string& path);
// The sniffed content type of the file's first 512 bytes.
Result<std::string> checkMime(const std::string& path);

// Logs `step` followed by the cause at error level and returns the cause.
Error logFailure(std::string_view step, Error cause);

}  // namespace orvane
