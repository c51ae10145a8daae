// The Windows uploader file: bfwDecrypt's trailer and its decryption loop.
//
// Input: one control byte, then the file (Blowfish-ECB under the fixed
// 16-byte password, a big-endian version and length). Invariants:
// - on success the output holds exactly `length` bytes, the file decrypted
//   in one shot and cut there; the result is the same when every read
//   delivers only a few bytes;
// - on a failure an earlier file at the output path is left as it was (or
//   no file appears), and the error is the documented one for the trailer;
// - no other item is left in the directory.
#include <cstdint>
#include <string>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/decrypters/decrypters.h"
#include "fuzz/support.h"
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/platform/paths.h"

using namespace orvane;

namespace {

constexpr std::string_view kPassword = "fuzz-password-16";
constexpr std::string_view kEarlier = "an earlier output that must survive a failure";

struct Outcome {
  std::string error;
  std::optional<std::string> output;
  bool operator==(const Outcome&) const = default;
};

uint32_t bigEndian(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

Outcome run(const std::string& dir, bool earlier, size_t readCap) {
  const std::string in = dir + "/config.bin", out = dir + "/decrypted_config.tar.gz";
  if (earlier) {
    test::writeFile(out, kEarlier);
  } else {
    std::remove(out.c_str());
  }
  Outcome o;
  {
    fuzz::Sandbox sandbox({dir, fuzz::Outside::kAbort, fuzz::Outside::kAbort, readCap});
    if (Error err = bfwDecrypt(in, out, std::string(kPassword))) o.error = err.text();
  }
  o.output = test::readFileIfAny(out);
  std::vector<std::string> expected = {"config.bin"};
  if (o.output) expected.push_back("decrypted_config.tar.gz");
  FUZZ_CHECK(test::listDir(dir) == expected, "an item was left behind");
  if (!o.error.empty()) {
    FUZZ_CHECK(earlier ? o.output == std::string(kEarlier) : !o.output,
               "a failure touched the output: " + o.error);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = fuzz::scratchDir() + "/uploader";
  fuzz::makeDir(dir);
  fuzz::clearDir(dir);
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  test::writeFile(dir + "/config.bin", file);

  const bool earlier = data[0] & 1;
  const Outcome whole = run(dir, earlier, 0);
  const size_t cap = (data[0] >> 1) * 2 + 1;
  const Outcome pieces = run(dir, earlier, cap);
  FUZZ_CHECK(pieces == whole,
             "read cap " + std::to_string(cap) + ": [" + whole.error + "] vs [" + pieces.error + "]");

  if (file.size() < 8) {
    FUZZ_CHECK(whole.error.starts_with("seek "), whole.error);
    return 0;
  }
  const uint32_t version = bigEndian(file, file.size() - 8), length = bigEndian(file, file.size() - 4);
  if (version != 1) {
    FUZZ_CHECK(whole.error == "Received invalid or unsupported file", whole.error);
  } else if (file.size() % 8 != 0) {
    FUZZ_CHECK(whole.error == kNotWholeBlocks, whole.error);
  } else if (length > file.size()) {
    FUZZ_CHECK(whole.error == "No more data to read from file, but expected more", whole.error);
  } else {
    FUZZ_CHECK(whole.error.empty(), whole.error);
    auto mode =
        newBlowfishEcbDecrypter({reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size()});
    std::string plain = file;
    auto* p = reinterpret_cast<uint8_t*>(plain.data());
    (*mode)->CryptBlocks({p, plain.size()}, {p, plain.size()});
    FUZZ_CHECK(whole.output == plain.substr(0, length), "output is not the plaintext cut at length");
  }
  return 0;
}
