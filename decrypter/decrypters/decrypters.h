// The decrypters. Each takes the input path, the output path and the
// password (and whether the output is a scratch file, see Durability), and
// returns an error value (empty on success): on failure the
// cause that the failing step met, unchanged; the step's own text goes to
// the log. The output appears at the output path only on success; a file
// already there is otherwise left as it was. No temporary item outlives a
// call.
//
// Each opens its input and begins its output on the real disk; its "On"
// form does the same on the disk it is given (see disk.h), where tests make
// writes, flushes and closes fail.
#pragma once

#include <string>
#include <string_view>

#include "decrypter/decrypters/disk.h"
#include "decrypter/error.h"
#include "decrypter/platform/output.h"

namespace orvane {

// Shared failure texts of the decrypters.
inline constexpr std::string_view kCreateTempFailed = "Failed to create and open a temporary file: ";
inline constexpr std::string_view kBase64Failed = "Failed to base64 decode ";
inline constexpr std::string_view kSaltFailed = "Failed to extract the salt from the file: ";
inline constexpr std::string_view kOpenOutputFailed = "Failed open the output file for writing: ";
inline constexpr std::string_view kCipherFailed = "Failed to create a new cipher block: ";
inline constexpr std::string_view kDecryptionFailed = "Decryption failed: ";
// Putting the finished output in place (flush, close, rename) failed.
inline constexpr std::string_view kSaveOutputFailed = "Failed to save the output file: ";
inline constexpr std::string_view kFailedToOpen = "Failed to open ";
inline constexpr std::string_view kErrorDuringDecoding = "Error during decoding: ";
inline constexpr std::string_view kReadFailed = "Failed read data: ";
inline constexpr std::string_view kWriteFailed = "Write failed: ";
inline constexpr std::string_view kNotWholeBlocks = "Ciphertext is not a whole number of cipher blocks";

// Base64 text of a salted AES-256-CBC stream (SHA-256 key derivation).
Error aesDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                 Durability durability = Durability::kSynced);
Error aesDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                   Durability durability = Durability::kSynced);
// Base64 text of a salted Blowfish-ECB stream (MD5 key derivation).
Error bfDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                Durability durability = Durability::kSynced);
Error bfDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                  Durability durability = Durability::kSynced);
// Raw Blowfish-ECB under the password bytes, with a version/length trailer.
Error bfwDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                 Durability durability = Durability::kSynced);
Error bfwDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                   Durability durability = Durability::kSynced);
// A tar.gz whose members are salted Blowfish texts or uploader files. The
// members are decrypted into scratch files whatever `durability` says. The
// input, the members' decrypters and the output use `disk`; the temporary
// directory, the members and the re-packed tar are real files.
Error oldAppDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                    Durability durability = Durability::kSynced);
Error oldAppDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                      Durability durability = Durability::kSynced);

}  // namespace orvane
