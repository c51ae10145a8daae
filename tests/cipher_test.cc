// The decryption modes split across the workers against Botan's own
// whole-buffer CBC and ECB, for many sizes, split points and sequences of
// calls, and against openssl on buffers large enough for the default split;
// the byte-sliced Blowfish against Botan's for every key length. Blowfish
// runs on each of its paths (tests/blowfish_paths.h).
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <gtest/gtest.h>

#include "decrypter/decrypters/blowfish_sliced.h"
#include "decrypter/decrypters/cipher.h"
#include "tests/blowfish_paths.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

const std::string kAesKey = test::randomBytes(32, 21);
const std::string kAesIv = test::randomBytes(16, 22);
const std::string kBfKey = "sixteen byte key";

std::span<const uint8_t> u8(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

// Botan's CBC mode over the whole buffer at once: the reference.
std::string referenceCbc(const std::string& cipher) {
  auto mode = Botan::Cipher_Mode::create("AES-256/CBC/NoPadding", Botan::DECRYPTION);
  mode->set_key(u8(kAesKey).data(), kAesKey.size());
  mode->start(u8(kAesIv).data(), kAesIv.size());
  std::string plain = cipher;
  mode->process(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  return plain;
}

std::string referenceEcb(const std::string& cipher, const std::string& key = kBfKey) {
  auto bf = Botan::BlockCipher::create("Blowfish");
  bf->set_key(u8(key).data(), key.size());
  std::string plain = cipher;
  auto* p = reinterpret_cast<uint8_t*>(plain.data());
  bf->decrypt_n(p, p, plain.size() / 8);
  return plain;
}

// Equal bytes, or where the first difference is (not megabytes of both).
testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                     << at;
}

// The modes under test: AES-CBC, and Blowfish-ECB on each of its paths.
struct ModeCase {
  bool aes;
  test::BlowfishPath path;  // Blowfish's
};

std::vector<ModeCase> modeCases() {
  std::vector<ModeCase> cases = {{true, {"", false}}};
  for (const auto& path : test::blowfishPaths()) cases.push_back({false, path});
  return cases;
}

std::unique_ptr<decryptionMode> makeMode(bool aes, BlockSplit split) {
  auto mode = aes ? newAesCbcDecrypter(u8(kAesKey), u8(kAesIv), split) : newBlowfishEcbDecrypter(u8(kBfKey), split);
  EXPECT_TRUE(mode);
  return std::move(mode).value();
}

// Decrypts `cipher` in place through calls of the given sizes (in blocks,
// repeated until the input is used up).
std::string decryptInCalls(decryptionMode& mode, std::string cipher, const std::vector<size_t>& callBlocks) {
  auto* p = reinterpret_cast<uint8_t*>(cipher.data());
  const size_t block = mode.BlockSize();
  for (size_t done = 0, call = 0; done < cipher.size(); ++call) {
    size_t n = std::min(callBlocks[call % callBlocks.size()] * block, cipher.size() - done);
    std::span<uint8_t> data(p + done, n);
    mode.CryptBlocks(data, data);
    done += n;
  }
  return cipher;
}

TEST(BlockSplit, EverySplitGivesTheWholeBufferResult) {
  // 256 blocks fill the CBC step buffer exactly; 1, 2 and 3 pieces of one
  // block each hit the smallest parts; 9 pieces leave uneven ones.
  const size_t blockCounts[] = {1, 2, 3, 7, 255, 256, 257, 513, 1000, 4099};
  const size_t partCounts[] = {1, 2, 3, 4, 9, 64, 5000};
  for (const auto& [aes, path] : modeCases()) {
    test::UseBlowfishPath use(path);
    SCOPED_TRACE(path.name);
    for (size_t blocks : blockCounts) {
      const size_t block = aes ? 16 : 8;
      const std::string cipher = test::randomBytes(blocks * block, static_cast<uint32_t>(blocks));
      const std::string expected = aes ? referenceCbc(cipher) : referenceEcb(cipher);
      for (size_t parts : partCounts) {
        SCOPED_TRACE((aes ? "aes " : "blowfish ") + std::to_string(blocks) + " blocks in " + std::to_string(parts));
        auto mode = makeMode(aes, {block, parts});
        EXPECT_TRUE(sameBytes(decryptInCalls(*mode, cipher, {blocks}), expected));
      }
    }
  }
}

TEST(BlockSplit, ChainingStateCarriesAcrossCallsOfAnySize) {
  // Calls of uneven sizes, each split: the next call must start from the
  // last ciphertext block of the one before, whatever the split did to it.
  const std::vector<std::vector<size_t>> sequences = {{1}, {3, 1, 700, 2}, {257, 256, 5}, {1000}};
  const std::string cipher = test::randomBytes(16 * 3001, 8);
  for (const auto& [aes, path] : modeCases()) {
    test::UseBlowfishPath use(path);
    SCOPED_TRACE(path.name);
    const std::string expected = aes ? referenceCbc(cipher) : referenceEcb(cipher);
    for (const auto& calls : sequences) {
      for (size_t parts : {size_t{1}, size_t{2}, size_t{5}}) {
        SCOPED_TRACE(std::string(aes ? "aes" : "blowfish") + " parts " + std::to_string(parts) + " first call " +
                     std::to_string(calls[0]));
        auto mode = makeMode(aes, {16, parts});
        EXPECT_TRUE(sameBytes(decryptInCalls(*mode, cipher, calls), expected));
      }
    }
  }
}

TEST(BlockSplit, SeparateOutputBufferLeavesTheInputAlone) {
  const std::string cipher = test::randomBytes(16 * 800, 4);
  for (const auto& [aes, path] : modeCases()) {
    test::UseBlowfishPath use(path);
    SCOPED_TRACE(path.name);
    auto mode = makeMode(aes, {16, 3});
    std::string out(cipher.size(), '\0');
    mode->CryptBlocks({reinterpret_cast<uint8_t*>(out.data()), out.size()}, u8(cipher));
    EXPECT_TRUE(sameBytes(out, aes ? referenceCbc(cipher) : referenceEcb(cipher))) << aes;
  }
}

TEST(BlockSplit, DefaultSplitOnLargeBuffersMatchesOpenssl) {
  ORVANE_NEEDS_PEERS();
  // Buffers above the default threshold, so the workers take part; sizes
  // that do not divide evenly among them.
  const std::string plain = test::randomBytes((3 << 20) + 16 * 7, 31);
  const std::string aesCipher =
      test::opensslEnc({"-aes-256-cbc", "-nopad", "-K", hexOf(kAesKey), "-iv", hexOf(kAesIv)}, plain);
  const std::string bfCipher = test::opensslEnc(
      {"-bf-ecb", "-nopad", "-K", hexOf(kBfKey), "-provider", "legacy", "-provider", "default"}, plain);
  for (auto calls : std::vector<std::vector<size_t>>{{1 << 20}, {65536, 16385}}) {
    EXPECT_TRUE(sameBytes(decryptInCalls(*makeMode(true, {}), aesCipher, calls), plain));
    for (const auto& path : test::blowfishPaths()) {
      test::UseBlowfishPath use(path);
      EXPECT_TRUE(sameBytes(decryptInCalls(*makeMode(false, {}), bfCipher, calls), plain)) << path.name;
    }
  }
}

// Keys of every allowed length (the key schedule cycles through the key's
// bytes), on counts of blocks around multiples of 64, in place and into a
// buffer apart. Where the processor lacks the instructions there is no
// sliced cipher and nothing to compare.
TEST(SlicedBlowfish, MatchesBotanForEveryKeyLength) {
  if (!SlicedBlowfish::create(u8(kBfKey))) GTEST_SKIP() << "no AVX-512 VBMI on this processor";
  for (size_t keyLength = 1; keyLength <= 56; ++keyLength) {
    const std::string key = test::randomBytes(keyLength, static_cast<uint32_t>(100 + keyLength));
    auto sliced = SlicedBlowfish::create(u8(key));
    ASSERT_TRUE(sliced);
    for (size_t blocks : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{64 * 7 + 33}}) {
      SCOPED_TRACE("key of " + std::to_string(keyLength) + " bytes, " + std::to_string(blocks) + " blocks");
      const std::string cipher = test::randomBytes(blocks * 8, static_cast<uint32_t>(keyLength * 1000 + blocks));
      const size_t whole = blocks - blocks % 64;
      const std::string expected = referenceEcb(cipher, key).substr(0, whole * 8);
      std::string apart(cipher.size(), '\0'), inPlace = cipher;
      auto* a = reinterpret_cast<uint8_t*>(apart.data());
      auto* p = reinterpret_cast<uint8_t*>(inPlace.data());
      EXPECT_EQ(sliced->decrypt(u8(cipher).data(), a, blocks), whole);
      EXPECT_EQ(sliced->decrypt(p, p, blocks), whole);
      EXPECT_TRUE(sameBytes(apart.substr(0, whole * 8), expected));
      EXPECT_TRUE(sameBytes(inPlace.substr(0, whole * 8), expected));
      EXPECT_EQ(inPlace.substr(whole * 8), cipher.substr(whole * 8));  // the rest is the caller's
    }
  }
  EXPECT_FALSE(SlicedBlowfish::create({}));
  EXPECT_FALSE(SlicedBlowfish::create(u8(std::string(57, 'k'))));
}

// The switch that the tests' "block by block" path rests on: while it is
// on, there is no sliced cipher even where the processor has one.
TEST(SlicedBlowfish, ForcedFallbackMakesNone) {
  if (!SlicedBlowfish::create(u8(kBfKey))) GTEST_SKIP() << "no AVX-512 VBMI on this processor";
  {
    test::UseBlowfishPath use({"block by block", true});
    EXPECT_FALSE(SlicedBlowfish::create(u8(kBfKey)));
  }
  EXPECT_TRUE(SlicedBlowfish::create(u8(kBfKey)));
}

}  // namespace
}  // namespace orvane
