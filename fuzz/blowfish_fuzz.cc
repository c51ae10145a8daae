// Blowfish-ECB decryption on its two paths: the byte-sliced cipher (64
// blocks at a time, AVX-512 VBMI) and Botan's, block by block. Where the
// processor lacks the instructions there is only one path, and the target
// checks nothing.
//
// Input: two control bytes, the key's length (1 to 56, from the second), the
// key, then the ciphertext (its whole blocks). Invariants:
// - the sliced cipher decrypts the multiples of 64 blocks as Botan does, in
//   place and into a buffer apart, and touches nothing after them;
// - the Blowfish-ECB decrypter gives the same bytes with the sliced cipher
//   and with the fallback forced, in calls of any sizes and split across the
//   workers in any number of parts.
#include <botan/block_cipher.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decrypter/decrypters/blowfish_sliced.h"
#include "decrypter/decrypters/cipher.h"
#include "fuzz/support.h"

using namespace orvane;

namespace {

bool gHaveSliced = false;

std::span<const uint8_t> u8(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
uint8_t* u8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

std::string botanEcb(const std::string& key, std::string data) {
  auto bf = Botan::BlockCipher::create("Blowfish");
  if (!bf) fuzz::fail("Botan has no Blowfish");
  bf->set_key(u8(key).data(), key.size());
  bf->decrypt_n(u8(data), u8(data), data.size() / 8);
  return data;
}

// The decrypter over `data` in calls of the sizes in `calls` (in blocks,
// repeated until the data is used up).
std::string throughMode(const std::string& key, std::string data, BlockSplit split, const std::vector<size_t>& calls,
                        bool blockByBlock) {
  SlicedBlowfish::forceFallback(blockByBlock);
  auto mode = newBlowfishEcbDecrypter(u8(key), split);
  if (!mode) fuzz::fail("no Blowfish-ECB decrypter", mode.error().text());
  for (size_t done = 0, call = 0; done < data.size(); ++call) {
    const size_t n = std::min(calls[call % calls.size()] * 8, data.size() - done);
    std::span<uint8_t> part(u8(data) + done, n);
    (*mode)->CryptBlocks(part, part);
    done += n;
  }
  SlicedBlowfish::forceFallback(false);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  const uint8_t key[] = {'k', 'e', 'y'};
  gHaveSliced = SlicedBlowfish::create(key) != nullptr;
  if (!gHaveSliced) std::fprintf(stderr, "blowfish: no AVX-512 VBMI on this processor, nothing to compare\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gHaveSliced || size < 3) return 0;
  const uint8_t control = data[0];
  const size_t keyLength = std::min<size_t>(1 + data[1] % 56, size - 2);
  const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
  std::string cipher(reinterpret_cast<const char*>(data + 2 + keyLength), size - 2 - keyLength);
  cipher.resize(cipher.size() / 8 * 8);
  const size_t blocks = cipher.size() / 8;
  const std::string expected = botanEcb(key, cipher);

  auto sliced = SlicedBlowfish::create(u8(key));
  FUZZ_CHECK(sliced, "key of " + std::to_string(key.size()) + " bytes");
  const size_t whole = blocks - blocks % SlicedBlowfish::kBlocks;
  std::string inPlace = cipher, apart(cipher.size(), '\x5a');
  FUZZ_CHECK(sliced->decrypt(u8(inPlace), u8(inPlace), blocks) == whole, std::to_string(blocks));
  FUZZ_CHECK(sliced->decrypt(u8(std::as_const(cipher)).data(), u8(apart), blocks) == whole, std::to_string(blocks));
  FUZZ_CHECK(inPlace.compare(0, whole * 8, expected, 0, whole * 8) == 0, "in place, " + std::to_string(blocks));
  FUZZ_CHECK(inPlace.compare(whole * 8, std::string::npos, cipher, whole * 8) == 0, "in place, past the whole");
  FUZZ_CHECK(apart.compare(0, whole * 8, expected, 0, whole * 8) == 0, "apart, " + std::to_string(blocks));
  FUZZ_CHECK(apart.find_first_not_of('\x5a', whole * 8) == std::string::npos, "apart, past the whole");

  // Split from the first call on or never; calls of 1 to 256 blocks, or all at once.
  const BlockSplit split{(control & 1) != 0 ? size_t{8} : size_t{1} << 30, size_t{1} + (control >> 1 & 3)};
  std::vector<size_t> calls{(control & 0x08) != 0 ? size_t{1} + (control >> 4) * 17 : std::max<size_t>(blocks, 1)};
  if ((control & 0x80) != 0) calls.push_back(1 + (control & 7));
  const std::string fast = throughMode(key, cipher, split, calls, false);
  const std::string slow = throughMode(key, cipher, split, calls, true);
  FUZZ_CHECK(slow == expected, "block by block");
  FUZZ_CHECK(fast == expected,
             "sliced, calls of " + std::to_string(calls[0]) + " blocks, split in " + std::to_string(split.parts));
  return 0;
}
