// getSalt and decrypt on hand-made salted streams: the plaintext's last
// bytes are chosen here and encrypted by openssl without padding, so every
// pad rule can be hit exactly.
#include <gtest/gtest.h>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/decrypters/salted.h"
#include "decrypter/decrypters/salted_format.h"
#include "decrypter/formats/stream.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// Raw key and IV in hex, 64 and 32 digits for the 32-byte key and 16-byte IV; openssl takes them
// through -K and -iv, so no password derivation enters these cases, and fromHex gives the
// decrypter the same bytes.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kIvHex = "f0e0d0c0b0a090807060504030201000";

// Takes two hex digits per byte, so the text must have an even length; std::stoi throws on a pair
// that does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// What decryptAes hands back: decrypt's Error and the output file's content, read after the file
// is closed.
struct Decrypted {
  Error err;
  std::string output;
};

// Encrypts `plain` (a whole number of blocks) with AES-256-CBC, no padding,
// puts a salt header in front and runs decrypt over it.
Decrypted decryptAes(const std::string& plain) {
  std::string cipher = test::opensslEnc({"-aes-256-cbc", "-nopad", "-K", kKeyHex, "-iv", kIvHex}, plain);
  test::ScratchDir dir;
  // "Salted__" and eight salt bytes make the 16-byte header that the seek below skips; the salt
  // plays no part here because the key and IV are given directly.
  test::writeFile(dir.file("in"), "Salted__12345678" + cipher);
  auto in = File::openRead(dir.file("in"));
  auto out = File::create(dir.file("out"));
  auto key = fromHex(kKeyHex), iv = fromHex(kIvHex);
  auto mode = newAesCbcDecrypter(key, iv);
  // EXPECT rather than ASSERT, because an ASSERT can only return from a function returning void.
  EXPECT_TRUE(in && out && mode);
  (void)in->seek(16, Whence::kSet);
  FileReader reader(*in);
  FileWriter writer(*out);
  Decrypted d{decrypt(**mode, reader, writer), ""};
  (void)out->close();
  d.output = test::readFile(dir.file("out"));
  return d;
}

// A random prefix followed by `tail`, `size` bytes in all, so only the final bytes matter to the
// pad check: padded(48, "\x01") is 47 random bytes and then 0x01.
std::string padded(size_t size, const std::string& tail) {
  return test::randomBytes(size - tail.size(), 4) + tail;
}

TEST(Decrypt, PadRules) {
  ORVANE_NEEDS_PEERS();
  using namespace std::string_literals;
  // `written` counts the bytes kept once the pad is stripped: 48 bytes ending in a count of 1 keep
  // 47. The errors show the order of checks. A count larger than the last read fails first: 32
  // against a last read of 16 for 1616 bytes, 200 against 16 for one block. A count of 200 against
  // a 1600-byte read passes that check and then fails the range 1 to 16.
  struct Case {
    std::string name, plain;
    std::string error;
    size_t written;
  } cases[] = {
      {"pkcs7 of 1", padded(48, "\x01"), "", 47},
      {"full pad block on a 16-byte last chunk", padded(1616, std::string(16, '\x10')), "", 1600},
      {"full chunk of 1600, pad stripped", padded(1600, std::string(5, '\x05')), "", 1595},
      // The writers pad with 1 to 16 bytes: a last byte of 0 is a wrong key.
      {"last byte 0", padded(48, "abc\0"s), "Wrong password or damaged file (pad count 0 outside 1 to 16)", 0},
      {"pad bytes that disagree", padded(48, "\x02\x03"),
       "Wrong password or damaged file (pad bytes differ from the pad count 3)", 0},
      {"count beyond the block size", padded(1600, std::string(1, '\xc8')),
       "Wrong password or damaged file (pad count 200 outside 1 to 16)", 0},
      {"count beyond the last chunk", padded(1616, " "),
       "Wrong password or damaged file (Padding truncation is larger than data read: 32 16)", 0},
      {"200 on a one-block file", padded(16, "\xc8"),
       "Wrong password or damaged file (Padding truncation is larger than data read: 200 16)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so one case's log lines cannot satisfy the next case's check.
    test::LogCapture log;
    Decrypted d = decryptAes(c.plain);
    EXPECT_EQ(d.err ? d.err.text() : "", c.error);
    if (c.error.empty()) {
      EXPECT_EQ(d.output, c.plain.substr(0, c.written));
    }
    // The truncation error is also logged; "error " is the level prefix that LogCapture::lines
    // puts before each message.
    if (c.error.find("Padding truncation") != std::string::npos) {
      EXPECT_TRUE(log.contains("error Padding truncation is larger than data read: "));
    }
  }
}

TEST(Decrypt, EmptyCiphertextWritesNothing) {
  ORVANE_NEEDS_PEERS();
  // An empty plaintext leaves a file holding the header alone; decrypt then succeeds and writes
  // nothing.
  Decrypted d = decryptAes("");
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.output, "");
}

TEST(PadRule, CountsOneToTheBlockSizeBytesOfTheCount) {
  // checkPad takes the last byte as the count, valid from 1 to the block's size (8 here), and
  // wants that many trailing bytes to equal it. Eight 8s are valid, a last byte of 9 exceeds the
  // block, and {7, 8, ...} fails because the first of the eight bytes is 7.
  auto check = [](std::vector<uint8_t> block) { return checkPad(block); };
  EXPECT_EQ(check({9, 9, 9, 9, 9, 9, 9, 1}), PadCheck::kValid);
  EXPECT_EQ(check({9, 9, 9, 9, 9, 3, 3, 3}), PadCheck::kValid);
  EXPECT_EQ(check({8, 8, 8, 8, 8, 8, 8, 8}), PadCheck::kValid);
  EXPECT_EQ(check({9, 9, 9, 9, 9, 9, 9, 0}), PadCheck::kCountOutOfRange);
  EXPECT_EQ(check({9, 9, 9, 9, 9, 9, 9, 9}), PadCheck::kCountOutOfRange);
  EXPECT_EQ(check({9, 9, 9, 9, 9, 2, 3, 3}), PadCheck::kBytesDiffer);
  EXPECT_EQ(check({7, 8, 8, 8, 8, 8, 8, 8}), PadCheck::kBytesDiffer);
}

TEST(GetSalt, ReadsTheHeaderAndChecksTheMagic) {
  using namespace std::string_literals;
  // A reader that delivers a few bytes at a time: the header is read whole.
  MemoryReader ok("Salted__ABCDEFGHrest", 3);
  // getSalt gathers the 16-byte header across reads of 3 bytes, returns the 8 bytes after the
  // magic and leaves the reader just past them.
  auto salt = getSalt(ok);
  ASSERT_TRUE(salt);
  EXPECT_EQ(std::string(salt->begin(), salt->end()), "ABCDEFGH");
  std::string rest(8, '\0');
  auto n = readFull(ok, asWritableBytes(rest));
  ASSERT_TRUE(n);
  EXPECT_EQ(rest.substr(0, *n), "rest");  // the reader stands at the ciphertext

  for (auto [bytes, error] : {std::pair{"Salted__12"s, "EOF"s}, {"Salted_-12345678"s, "Salt header was not found"s},
                              {"SALTED__12345678"s, "Salt header was not found"s}}) {
    // Ten bytes end inside the salt and give EOF; a magic that differs in one character or in case
    // gives "Salt header was not found".
    MemoryReader bad(bytes);
    auto r = getSalt(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), error);
  }
}

TEST(KeyDerivation, MatchesOpenssl) {
  ORVANE_NEEDS_PEERS();
  // openssl enc -P prints the key and IV that its classic derivation gives.
  auto r = test::run({"openssl", "enc", "-aes-256-cbc", "-md", "sha256", "-S", "0102030405060708", "-pass",
                      "pass:pässword", "-P"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same eight bytes that -S hands to openssl in hex.
  Salt salt = {1, 2, 3, 4, 5, 6, 7, 8};
  credentials c = *deriveAesCredentials("pässword", salt);
  auto hex = [](const auto& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
      char buf[3];
      // Upper-case pairs, as openssl -P prints them.
      std::snprintf(buf, sizeof buf, "%02X", b);
      s += buf;
    }
    return s;
  };
  EXPECT_NE(r.out.find("key=" + hex(c.key)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("iv =" + hex(c.iv)), std::string::npos) << r.out;
  auto bf = test::run({"openssl", "enc", "-bf-ecb", "-md", "md5", "-S", "0102030405060708", "-pass", "pass:pässword",
                       "-P", "-provider", "legacy", "-provider", "default"});
  // Blowfish in ECB mode has no IV, so only the key is compared; openssl needs the legacy provider
  // for that cipher, loaded beside the default one.
  EXPECT_NE(bf.out.find("key=" + hex(*deriveBlowfishKey("pässword", salt))), std::string::npos) << bf.out;
}

}  // namespace
}  // namespace orvane
