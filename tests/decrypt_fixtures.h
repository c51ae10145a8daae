// Inputs for the decrypter tests, made by the real peers at test time.
#pragma once

#include <string>
#include <vector>

#include "tests/testutil.h"

namespace orvane::test {

// openssl enc -aes-256-cbc -md sha256 -salt -a (-A when `oneLine`).
inline std::string opensslAes(const std::string& plain, const std::string& password, bool oneLine = false) {
  std::vector<std::string> args = {"-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", "pass:" + password};
  if (oneLine) args.push_back("-A");
  return opensslEnc(args, plain);
}

// openssl enc -bf-ecb -md md5 -salt -a, with the legacy provider loaded.
inline std::string opensslBlowfish(const std::string& plain, const std::string& password, bool oneLine = false) {
  std::vector<std::string> args = {"-bf-ecb", "-md", "md5", "-salt", "-a", "-pass", "pass:" + password,
                                   "-provider", "legacy", "-provider", "default"};
  if (oneLine) args.push_back("-A");
  return opensslEnc(args, plain);
}

// "Salted__" + salt + ciphertext with a fixed salt, so that what a wrong
// password yields cannot change between runs. OpenSSL leaves out the header
// when the salt is given, so it is written here.
inline std::string fixedSaltStream(const std::string& cipherArgs, const std::string& plain,
                                   const std::string& password, const std::string& saltHex = "0011223344556677") {
  std::vector<std::string> args;
  std::string word;
  for (char c : cipherArgs + " ") {
    if (c == ' ') {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  args.insert(args.end(), {"-S", saltHex, "-pass", "pass:" + password});
  std::string salt;
  for (size_t i = 0; i < saltHex.size(); i += 2) salt += static_cast<char>(std::stoi(saltHex.substr(i, 2), nullptr, 16));
  return "Salted__" + salt + opensslEnc(args, plain);
}

// A Windows uploader file: Blowfish-ECB under the password bytes over the
// zero-padded plaintext, then version and length, big-endian. Encrypted by
// pycryptodome (Debian's python3), an implementation independent of ours.
std::string uploaderFile(const std::string& plain, const std::string& password, uint32_t version = 1,
                         int64_t length = -1);

}  // namespace orvane::test
