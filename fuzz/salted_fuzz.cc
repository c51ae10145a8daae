// The salted stream path: getSalt, then decrypt the rest, with a fixed
// password, under AES-256-CBC or Blowfish-ECB.
//
// Input: two control bytes, then the decoded salted stream ("Salted__",
// salt, ciphertext). With bit 1 of the first byte the ciphertext is
// repeated to 60-140 KB, so that it spans several read buffers. Invariants:
// - the result (output bytes and error) is the same when every read of the
//   input delivers only a few bytes;
// - on success the output is the one-shot plaintext without its pad bytes;
//   on a failure it is a prefix of that plaintext;
// - every error is one of the documented texts.
#include <algorithm>
#include <cstdint>
#include <string>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/platform/file.h"
#include "decrypter/formats/stream.h"
#include "fuzz/support.h"
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/salted.h"
#include "decrypter/platform/paths.h"

using namespace orvane;

namespace {

constexpr std::string_view kPassword = "fuzz-password";

struct Outcome {
  std::string out;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Result<std::unique_ptr<decryptionMode>> makeMode(bool aes, const Salt& salt) {
  if (aes) {
    credentials c = *deriveAesCredentials(kPassword, salt);
    return newAesCbcDecrypter(c.key, c.iv);
  }
  return newBlowfishEcbDecrypter(*deriveBlowfishKey(kPassword, salt));
}

Outcome run(const std::string& inPath, bool aes, size_t readCap) {
  const std::string& dir = fuzz::scratchDir();
  const std::string outPath = dir + "/plain.bin";
  Outcome o;
  {
    auto in = File::openRead(inPath);
    auto out = File::create(outPath);
    if (!in || !out) fuzz::fail("cannot open the scratch files");
    fuzz::Sandbox sandbox({dir, fuzz::Outside::kAbort, fuzz::Outside::kAbort, readCap});
    FileReader reader(*in);
    auto salt = getSalt(reader);
    if (!salt) {
      o.error = salt.error().text();
    } else {
      auto mode = makeMode(aes, *salt);
      if (!mode) fuzz::fail("a derived key was refused", mode.error().text());
      FileWriter writer(*out);
      if (Error err = decrypt(**mode, reader, writer)) o.error = err.text();
    }
  }
  o.out = *test::readFileIfAny(outPath);
  return o;
}

bool isKnownError(const std::string& e) {
  for (std::string_view known :
       {kSaltHeaderNotFound, kPaddingTooLarge, kWrongPassword, kNotWholeBlocks, std::string_view("EOF")}) {
    if (e == known) return true;
  }
  // A pad check that proves the key wrong names its detail after the verdict.
  return e.starts_with(std::string(kWrongPassword) + " (") && e.back() == ')';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool aes = data[0] & 1;
  std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  if ((data[0] & 2) && stream.size() > 16) {
    const std::string body = stream.substr(16);
    const size_t target = 60000 + (size_t{data[1]} * 313) % 80000;
    while (stream.size() < target + 16) stream += body;
    stream.resize(target + 16);
  }
  const std::string inPath = fuzz::scratchDir() + "/stream.bin";
  test::writeFile(inPath, stream);

  const Outcome whole = run(inPath, aes, 0);
  // Small caps on small streams only: each read is a system call.
  const size_t caps[] = {1, 3, 7, 13, 509, 4093};
  size_t pick = (data[0] >> 2) % 6;
  if (stream.size() > 4096) pick = 4 + pick % 2;
  const size_t cap = caps[pick];
  const Outcome pieces = run(inPath, aes, cap);
  FUZZ_CHECK(pieces == whole,
             "read cap " + std::to_string(cap) + ": [" + whole.error + "] vs [" + pieces.error + "]");
  FUZZ_CHECK(whole.error.empty() || isKnownError(whole.error), whole.error);

  // The one-shot plaintext, decrypted in odd whole-block pieces by a fresh
  // mode: the chaining state must carry across the calls.
  if (stream.size() < 16 || whole.error == kSaltHeaderNotFound) return 0;
  Salt salt;
  std::copy_n(reinterpret_cast<const uint8_t*>(stream.data()) + 8, 8, salt.begin());
  auto mode = makeMode(aes, salt);
  const size_t block = (*mode)->BlockSize();
  std::string plain = stream.substr(16);
  if (plain.size() % block != 0) {
    // Every whole block but the last is written before the stream's end
    // shows the rest.
    FUZZ_CHECK(whole.error == kNotWholeBlocks, whole.error);
    const size_t blocks = plain.size() / block;
    FUZZ_CHECK(whole.out.size() == (blocks == 0 ? 0 : (blocks - 1) * block), "output of a cut-off stream");
    return 0;
  }
  auto* p = reinterpret_cast<uint8_t*>(plain.data());
  for (size_t at = 0, step = block; at < plain.size(); at += step, step = (step / block % 7 + 1) * block) {
    size_t n = std::min(step, plain.size() - at);
    (*mode)->CryptBlocks({p + at, n}, {p + at, n});
  }
  if (whole.error.empty()) {
    size_t pad = plain.empty() ? 0 : static_cast<uint8_t>(plain.back());
    FUZZ_CHECK(pad <= plain.size() && whole.out == plain.substr(0, plain.size() - pad),
               "output is not the plaintext");
  } else {
    FUZZ_CHECK(plain.compare(0, whole.out.size(), whole.out) == 0,
               "partial output is not a prefix of the plaintext");
  }
  return 0;
}
