/*
 * Keeps the fixed table of decrypter types, one row per type, and answers two questions about it:
 * the whole list, in row order, and the row for a given key. Each row ties a key and its debug
 * line to a decrypter function, a default password, the wizard answers that lead to it, its
 * descriptions, its form and its block size.
 */
#include "decrypter/decrypters/table.h"

#include <array>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/uploader_format.h"

namespace orvane {
namespace {

// Each type has exactly one row; the two Blowfish types share a decrypter
// and differ only in their debug line and their default password.
constexpr std::array<DecrypterType, 5> kTypes = {{
    {"aes_decrypt", "Running aesDecrypt", aesDecrypt, DefaultPassword::kDefault,
     "Appliance › Trelvik › 8.5.x and newer", "base64 text of a salted AES-256-CBC stream", "a salted AES stream",
     Form::kSaltedAes, 16},
    {"bf_decrypt", "Running bfDecrypt", bfDecrypt, DefaultPassword::kDefault,
     "Appliance › Ossido; Appliance › Trelvik › 8.3.x or 8.4.x; Linux › Pellix",
     "base64 text of a salted Blowfish-ECB stream", "a salted Blowfish stream", Form::kSaltedBlowfish, 8},
    {"tamrel_bf_decrypt", "Running bfDecrypt for Tamrel", bfDecrypt, DefaultPassword::kTamrel, "Linux › Tamrel",
     "base64 text of a salted Blowfish-ECB stream (Tamrel default password)", "a salted Blowfish stream",
     Form::kSaltedBlowfish, 8},
    {"bfw_decrypt", "Running bfwDecrypt", bfwDecrypt, DefaultPassword::kDefault, "Windows",
     "the Windows uploader's raw Blowfish file with its version/length trailer", "a Windows uploader file",
     Form::kUploader, kUploaderBlockSize},
    {"oldApp_decrypt", "Running oldAppDecrypt", oldAppDecrypt, DefaultPassword::kDefault,
     "Appliance › Trelvik › 8.2.x or earlier", "a tar.gz whose members are either Blowfish form",
     "a legacy appliance archive", Form::kLegacyArchive, 0},
}};

}  // namespace

// The span views the namespace-scope array itself, so it and any pointers into it stay valid for
// the whole run.
std::span<const DecrypterType> decrypterTypes() { return kTypes; }

// Compares each row's key exactly, case included. Returns a pointer into the same array, or
// nullptr when no key matches, which callers must check.
const DecrypterType* findDecrypterType(std::string_view key) {
  for (const auto& type : kTypes) {
    // The five keys are distinct, so at most one row can match.
    if (type.key == key) return &type;
  }
  return nullptr;
}

}  // namespace orvane
