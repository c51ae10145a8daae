// The decrypter types: the one list of them. The request handler runs the
// decrypter of a type and picks its default password here; orvane-decrypt
// validates --type, writes its help and --list-types from it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "decrypter/error.h"
#include "decrypter/platform/output.h"

namespace orvane {

// A decrypter: input path, output path, password, and whether the output
// is flushed to disk before it is put in place (a scratch output, which its
// caller copies elsewhere, is not); an empty Error on success.
using Decrypter = Error (*)(const std::string& inFile, const std::string& outFile, const std::string& password,
                            Durability durability);

// Which form a file of a type is: what its decrypter reads, and what
// recognition looks for when it names the type.
enum class Form { kSaltedAes, kSaltedBlowfish, kUploader, kLegacyArchive };

// Whether the form is one of the salted streams (see salted_format.h).
constexpr bool isSalted(Form form) { return form == Form::kSaltedAes || form == Form::kSaltedBlowfish; }

// Which configured default password a type falls back to.
enum class DefaultPassword { kDefault, kTamrel };

struct DecrypterType {
  std::string_view key;        // the request's "type"
  std::string_view debugLine;  // logged at debug level before the decrypter runs
  Decrypter run;
  DefaultPassword defaultPassword;
  // The page's wizard answers that lead to the type, one path per entry
  // separated by "; ", each answer separated by " › ".
  std::string_view answers;
  std::string_view input;  // what the input is, in one line
  // What a file of the type is, in a few words ("a salted AES stream"), for
  // the hints of failed requests; the two Blowfish types share theirs.
  std::string_view form;
  Form reads;
  // The cipher's block in bytes: the ciphertext is whole blocks of it (0
  // for the archive, whose members say).
  size_t blockSize;
};

// Every type, in the order the help lists them.
std::span<const DecrypterType> decrypterTypes();

// The type with exactly this key (case-sensitive), or nullptr.
const DecrypterType* findDecrypterType(std::string_view key);

}  // namespace orvane
