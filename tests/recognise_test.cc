// Recognising the five forms from a file's ends, on inputs made by openssl,
// pycryptodome and gzip; the hints that a wrong type's failure carries; how
// much recognition reads.
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "decrypter/decrypters/recognise.h"
#include "decrypter/message.h"
#include "decrypter/platform/file.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

const Settings kSettings{"DefPass1", "TamPass2"};
const std::string kAes = "-aes-256-cbc -md sha256";
const std::string kBlowfish = "-bf-ecb -md md5 -provider legacy -provider default";

// openssl base64 of `bytes`: lines of 64 characters, or one line (-A, which
// writes no line end at all).
std::string opensslBase64(const std::string& bytes, bool oneLine = false) {
  std::vector<std::string> argv = {"openssl", "base64"};
  if (oneLine) argv.push_back("-A");
  auto r = test::run(argv, bytes);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A salted stream with a fixed salt, so that which keys check on its last
// block cannot change between runs, as openssl's base64 text.
std::string saltedText(const std::string& cipher, size_t plainSize, const std::string& password,
                       bool oneLine = false) {
  return opensslBase64(test::fixedSaltStream(cipher, test::randomBytes(plainSize, 5), password), oneLine);
}

// "one aes_decrypt", "one bf_decrypt alike tamrel_bf_decrypt", "several
// bf_decrypt tamrel_bf_decrypt", "none".
std::string summary(const Recognition& r) {
  using Verdict = Recognition::Verdict;
  std::string s = r.verdict == Verdict::kOne       ? "one"
                  : r.verdict == Verdict::kSeveral ? "several"
                  : r.verdict == Verdict::kPlain   ? "plain"
                                                   : "none";
  for (const auto* type : r.candidates) s += " " + std::string(type->key);
  if (!r.alike.empty()) s += " alike";
  for (const auto* type : r.alike) s += " " + std::string(type->key);
  return s;
}

Recognition recogniseContent(const std::string& content, const std::string& typed = "",
                             const Settings& settings = kSettings) {
  test::ScratchDir dir;
  test::writeFile(dir.file("in"), content);
  auto r = recognise(dir.file("in"), typed, settings);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : Recognition{};
}

std::string tarGz(const std::string& memberName, const std::string& content) {
  test::ScratchDir src;
  test::writeFile(src.file(memberName), content);
  auto tar = test::run({"tar", "-C", src.path(), "-cf", "-", memberName});
  return test::run({"gzip", "-c"}, tar.out).out;
}

// A salted stream as `openssl enc -salt` writes it with -aes-256-cbc -md
// sha256 (`aes`) or -bf-ecb -md md5: "Salted__", the salt, and the
// plaintext padded with 1 to a block of bytes of the count, encrypted under
// the key (and IV) of openssl's EVP_BytesToKey with one round. Made with
// Botan, so that thousands fit in the unit suite; SaltedStreamsAsOpensslWrites
// holds it to openssl's own bytes.
std::string saltedStream(bool aes, const std::string& plain, const std::string& password, const std::string& salt) {
  auto digest = [](const char* name, const std::string& data) {
    auto hash = Botan::HashFunction::create_or_throw(name);
    hash->update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    auto out = hash->final();
    return std::string(out.begin(), out.end());
  };
  const size_t block = aes ? 16 : 8;
  const size_t pad = block - plain.size() % block;
  std::string data = plain + std::string(pad, static_cast<char>(pad));
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  if (aes) {
    const std::string key = digest("SHA-256", password + salt);
    const std::string iv = digest("SHA-256", key + password + salt).substr(0, 16);
    auto mode = Botan::Cipher_Mode::create_or_throw("AES-256/CBC/NoPadding", Botan::ENCRYPTION);
    mode->set_key(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    mode->start(reinterpret_cast<const uint8_t*>(iv.data()), iv.size());
    mode->process(bytes, data.size());
  } else {
    const std::string key = digest("MD5", password + salt);
    auto bf = Botan::BlockCipher::create_or_throw("Blowfish");
    bf->set_key(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    bf->encrypt_n(bytes, bytes, data.size() / 8);
  }
  return "Salted__" + salt + data;
}

// `files` (name, content; names may hold folders) packed by GNU tar, as
// `tar -czf - ./...` from their folder: a user's own archive.
std::string gnuTarGz(const std::vector<std::pair<std::string, std::string>>& files) {
  test::ScratchDir src;
  std::vector<std::string> argv = {"tar", "-C", src.path(), "-czf", "-"};
  for (const auto& [name, content] : files) {
    std::filesystem::create_directories(test::toFsPath(src.file(name)).parent_path());
    test::writeFile(src.file(name), content);
    argv.push_back("./" + name);
  }
  auto r = test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The start of a tar of one file, encrypted by openssl and cut after 512
// ciphertext bytes: its last plaintext block is the header's zero tail. The
// header is made the same on every machine and at every time (owner, mode,
// date), so that the ciphertext, and with it whether a wrong key's pad bytes
// happen to check, cannot change between runs.
std::string truncatedAesTar(const std::string& password) {
  test::ScratchDir src;
  test::writeFile(src.file("a.txt"), test::randomBytes(3000, 8));
  auto tar = test::run({"tar", "-C", src.path(), "--format=gnu", "--owner=0", "--group=0", "--numeric-owner",
                        "--mode=0644", "--mtime=@1700000000", "-cf", "-", "a.txt"});
  return opensslBase64(test::fixedSaltStream(kAes, tar.out, password).substr(0, 528));
}

TEST(Recognise, EachForm) {
  ORVANE_NEEDS_PEERS();
  const std::string aes = saltedText(kAes, 1000, "DefPass1");
  struct Case {
    std::string name, content, typed, want, evidence;
  } cases[] = {
      {"AES, lines of 64", aes, "", "one aes_decrypt", "1008 ciphertext bytes"},
      {"AES, one line", saltedText(kAes, 1000, "DefPass1", true), "", "one aes_decrypt", "1008 ciphertext bytes"},
      {"AES, 76 columns and CR LF",
       test::base64Encode(test::fixedSaltStream(kAes, test::randomBytes(1000, 5), "DefPass1"), 76, "\r\n"), "",
       "one aes_decrypt", "1008 ciphertext bytes"},
      {"AES, large, lines of 64", saltedText(kAes, 30000, "DefPass1"), "", "one aes_decrypt", "30016 ciphertext"},
      {"AES, large, one line", saltedText(kAes, 30000, "DefPass1", true), "", "one aes_decrypt", "30016 ciphertext"},
      {"AES, typed password", saltedText(kAes, 100, "typed pw"), "typed pw", "one aes_decrypt", "typed password"},
      {"Blowfish, the length rules AES out", saltedText(kBlowfish, 1010, "DefPass1"), "", "one bf_decrypt",
       "1016 ciphertext bytes, not a multiple of 16: not AES"},
      {"Blowfish, AES ruled out by the pad bytes", saltedText(kBlowfish, 1000, "DefPass1"), "", "one bf_decrypt",
       "1008 ciphertext bytes; the pad bytes check under the configured default password of bf_decrypt"},
      {"Blowfish, large, one line", saltedText(kBlowfish, 30000, "DefPass1", true), "", "one bf_decrypt",
       "30008 ciphertext bytes"},
      {"Blowfish, the Tamrel default decides", saltedText(kBlowfish, 1000, "TamPass2"), "",
       "one tamrel_bf_decrypt", "of tamrel_bf_decrypt"},
      {"Blowfish, typed password: either type", saltedText(kBlowfish, 1000, "typed pw"), "typed pw",
       "one bf_decrypt alike tamrel_bf_decrypt", "typed password of bf_decrypt, tamrel_bf_decrypt"},
      {"a password that fits no key", aes, "not the password", "several aes_decrypt bf_decrypt tamrel_bf_decrypt",
       "of none of them"},
      {"Blowfish, a password that fits no key", saltedText(kBlowfish, 1010, "DefPass1"), "nope",
       "several bf_decrypt tamrel_bf_decrypt", "not AES"},
      {"no ciphertext", test::base64Encode("Salted__12345678"), "", "several aes_decrypt bf_decrypt tamrel_bf_decrypt",
       "no ciphertext to check a key on"},
      {"uploader file", test::uploaderFile(test::randomBytes(1000, 3), "DefPass1"), "", "one bfw_decrypt",
       "uploader trailer version 1, length 1000 of 1000 payload bytes"},
      {"uploader file with padding", test::uploaderFile(test::randomBytes(20005, 3), "DefPass1"), "",
       "one bfw_decrypt", "length 20005 of 20008 payload bytes"},
      {"empty uploader file", test::uploaderFile("", "DefPass1"), "", "one bfw_decrypt", "length 0 of 0"},
      {"legacy archive", tarGz("m.enc", test::opensslBlowfish("x", "DefPass1")), "", "one oldApp_decrypt",
       "gzip magic"},
      {"legacy archive of an uploader member", tarGz("m.bin", test::uploaderFile("member", "DefPass1")), "",
       "one oldApp_decrypt", "gzip magic"},
      {"legacy archive, a member in a folder",
       gnuTarGz({{"sub/two.enc", test::opensslBlowfish("x", "DefPass1")}, {"three.enc", test::uploaderFile("y", "x")}}),
       "", "one oldApp_decrypt", "gzip magic"},
      {"a plain tar.gz of logs", gnuTarGz({{"logs/app.log", "2026-12-16 12:00:00 INFO started\n"}}), "", "plain",
       "gzip magic; member ./logs/app.log (text/plain; charset=utf-8) is not encrypted"},
      {"a plain tar.gz, an encrypted member first",
       gnuTarGz({{"a.enc", test::opensslBlowfish("x", "DefPass1")}, {"b.conf", "name=value\n"}}), "", "plain",
       "member ./b.conf (text/plain"},
      {"a plain tar.gz of an image", tarGz("shot.png", "\x89PNG\r\n\x1a\n" + test::randomBytes(3000, 6)), "", "plain",
       "member shot.png (image/png) is not encrypted"},
      {"a plain tar.gz of a small binary without a trailer", tarGz("data.bin", test::randomBytes(300, 6)), "", "plain",
       "member data.bin (application/octet-stream) is not encrypted"},
      {"random bytes", test::randomBytes(50000, 4), "", "none", "no gzip magic"},
      {"small random bytes", test::randomBytes(100, 4), "", "none", "no gzip magic"},
      {"plain text", "just some text, as a user might pick by mistake\n", "", "none", "no uploader trailer"},
      {"base64 of something else", test::base64Encode(test::randomBytes(3000, 2), 64), "", "none", "no salt header"},
      {"empty file", "", "", "none", "an empty file"},
      {"too short for a trailer", "1234567", "", "none", "shorter than an uploader trailer"},
      // Files cut short: what they were still shows, and no key checks.
      {"AES tar cut at 528 bytes", truncatedAesTar("pw123456"), "pw123456",
       "several aes_decrypt bf_decrypt tamrel_bf_decrypt", "512 ciphertext bytes"},
      {"AES text cut inside a line", aes.substr(0, 700), "", "several aes_decrypt bf_decrypt tamrel_bf_decrypt",
       "not whole cipher blocks"},
      {"AES text cut in its salt", aes.substr(0, 16), "", "several aes_decrypt bf_decrypt tamrel_bf_decrypt",
       "cut short before the end of the salt"},
      {"uploader file without its trailer",
       test::uploaderFile(test::randomBytes(1000, 3), "DefPass1").substr(0, 1000), "", "none", "trailer version"},
      {"archive cut in half", tarGz("m.enc", test::randomBytes(20000, 1)).substr(0, 10000), "",
       "one oldApp_decrypt", "gzip magic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recognition r = recogniseContent(c.content, c.typed);
    EXPECT_EQ(summary(r), c.want) << r.evidence;
    EXPECT_NE(r.evidence.find(c.evidence), std::string::npos) << r.evidence;
  }
}

// The bundles' generator of GenuineBundlesOfEachSaltedForm writes what
// openssl writes, byte for byte, for a sample of salts and lengths.
TEST(Recognise, SaltedStreamsAsOpensslWrites) {
  ORVANE_NEEDS_PEERS();
  std::mt19937 random(11);
  for (int i = 0; i < 8; ++i) {
    std::string salt(8, '\0');
    for (auto& c : salt) c = static_cast<char>(random());
    std::string saltHex;
    for (unsigned char c : salt) saltHex += fmt::format("{:02x}", c);
    const std::string plain = test::randomBytes(static_cast<size_t>(i * 37), static_cast<uint32_t>(i));
    for (bool aes : {true, false}) {
      SCOPED_TRACE(saltHex + (aes ? " AES" : " Blowfish"));
      EXPECT_EQ(saltedStream(aes, plain, "DefPass1", salt),
                test::fixedSaltStream(aes ? kAes : kBlowfish, plain, "DefPass1", saltHex));
    }
  }
  // And openssl -a's text of a bundle made with a salt of its own choosing
  // is recognised too (its tar.gz head decides where keys tie).
  const std::string tgz = tarGz("app.log", "2026-12-16 12:00:00 started\n");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(summary(recogniseContent(test::opensslAes(tgz, "DefPass1"))), "one aes_decrypt");
    EXPECT_EQ(summary(recogniseContent(test::opensslBlowfish(tgz, "TamPass2"))), "one tamrel_bf_decrypt");
  }
}

// Thousands of genuine bundles of each salted form, each under a random
// salt, each recognised as its type: a wrong key's pad bytes check about
// once in 256 salts, and what each key makes of the stream's head (gzip, a
// tar header, text) breaks the tie.
TEST(Recognise, GenuineBundlesOfEachSaltedForm) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir src;
  test::writeFile(src.file("app.log"), "2026-12-16 12:00:00 INFO session opened\n");
  const std::string tar = test::run({"tar", "-C", src.path(), "-cf", "-", "app.log"}).out;
  const std::string tgz = test::run({"gzip", "-c"}, tar).out;
  ASSERT_FALSE(tar.empty());
  ASSERT_FALSE(tgz.empty());
  const std::string text = "<?xml version=\"1.0\"?>\n<config>\n  <name>caf\u00e9</name>\n</config>\n";
  struct Form {
    const char* name;
    bool aes;
    std::string password, typed, want;
    int count;  // a wrong key passes in about one bundle of 128: 1500 all but surely meet one
  } forms[] = {
      {"AES", true, "DefPass1", "", "one aes_decrypt", 1500},
      {"Blowfish", false, "DefPass1", "", "one bf_decrypt", 1500},
      {"Blowfish, Tamrel's default", false, "TamPass2", "", "one tamrel_bf_decrypt", 1500},
      {"AES, typed password", true, "typed pw", "typed pw", "one aes_decrypt", 300},
      {"Blowfish, typed password", false, "typed pw", "typed pw", "one bf_decrypt alike tamrel_bf_decrypt", 300},
  };
  const std::string plains[] = {tgz, tar, text};
  std::mt19937 random(2026);
  test::ScratchDir dir;
  const std::string path = dir.file("bundle.enc");
  for (const auto& form : forms) {
    std::vector<std::string> wrong;  // salt, plaintext and what was recognised
    for (int i = 0; i < form.count; ++i) {
      std::string salt(8, '\0');
      for (auto& c : salt) c = static_cast<char>(random());
      const std::string& plain = plains[i % 3];
      test::writeFile(path, test::base64Encode(saltedStream(form.aes, plain, form.password, salt), 64));
      auto r = recognise(path, form.typed, kSettings);
      ASSERT_TRUE(r) << r.error().text();
      if (summary(*r) != form.want) {
        std::string saltHex;
        for (unsigned char c : salt) saltHex += fmt::format("{:02x}", c);
        wrong.push_back(saltHex + " plaintext " + std::to_string(i % 3) + ": " + summary(*r) + " (" + r->evidence + ")");
      }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << form.name;
  }
}

// Where the heads cannot decide (a plaintext of random bytes, as no bundle
// holds), a tie of the pad check is left to the user.
TEST(Recognise, HeadsThatCannotDecideLeaveTheChoice) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  const std::string path = dir.file("bundle.enc");
  const std::string plain = test::randomBytes(1000, 21);
  std::optional<Recognition> tie;
  for (uint32_t i = 0; i < 5000 && !tie; ++i) {
    std::string salt(8, '\0');
    for (int k = 0; k < 8; ++k) salt[static_cast<size_t>(k)] = static_cast<char>((i >> (8 * (k % 4))) + k);
    test::writeFile(path, test::base64Encode(saltedStream(true, plain, "DefPass1", salt), 64));
    auto r = recognise(path, "", kSettings);
    ASSERT_TRUE(r) << r.error().text();
    if (r->verdict != Recognition::Verdict::kOne) tie = *r;
  }
  ASSERT_TRUE(tie) << "no salt made a wrong key's pad bytes check";
  EXPECT_EQ(tie->verdict, Recognition::Verdict::kSeveral);
  EXPECT_EQ(tie->candidates.front()->key, "aes_decrypt");
  EXPECT_NE(tie->evidence.find("; the head decrypts to nothing known under any of them"), std::string::npos)
      << tie->evidence;
}

TEST(Recognise, DefaultsDecideBetweenTheBlowfishTypes) {
  ORVANE_NEEDS_PEERS();
  const std::string text = saltedText(kBlowfish, 1000, "Shared-1");
  struct Case {
    std::string name;
    Settings settings;
    std::string want;
  } cases[] = {
      {"only the Tamrel default fits", {"DefPass1", "Shared-1"}, "one tamrel_bf_decrypt"},
      {"only the other default fits", {"Shared-1", "TamPass2"}, "one bf_decrypt"},
      {"both defaults are the same", {"Shared-1", "Shared-1"}, "one bf_decrypt alike tamrel_bf_decrypt"},
      {"no default configured", {}, "several aes_decrypt bf_decrypt tamrel_bf_decrypt"},
      {"only the Tamrel default configured", {std::nullopt, "Shared-1"}, "one tamrel_bf_decrypt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(recogniseContent(text, "", c.settings)), c.want);
  }
}

// The decoded length comes from the text's size and its ends alone: lines of
// 64 or 76 characters with LF or CR LF, one line with or without a line
// end, every length of the last line and every '=' padding, files cut
// inside a line.
TEST(Recognise, DecodedLengthFromTheEnds) {
  ORVANE_NEEDS_PEERS();
  std::vector<size_t> sizes;
  for (size_t c = 0; c < 50; ++c) sizes.push_back(c);
  for (size_t c = 9000; c < 9048; ++c) sizes.push_back(c);
  for (size_t c : sizes) {
    const std::string stream = "Salted__12345678" + test::randomBytes(c, static_cast<uint32_t>(c));
    const std::string expected = c % 8 == 0 ? "; " + std::to_string(c) + " ciphertext bytes"
                                            : "; " + std::to_string(c) + " bytes after the salt header";
    struct Layout {
      const char* name;
      std::string text;
    } layouts[] = {
        {"openssl, lines of 64", opensslBase64(stream)},
        {"openssl -A", opensslBase64(stream, true)},
        {"one line and LF", test::base64Encode(stream) + "\n"},
        {"lines of 76, CR LF", test::base64Encode(stream, 76, "\r\n")},
        {"lines of 64, no last line end", test::base64Encode(stream, 64).substr(0, test::base64Encode(stream, 64).size() - 1)},
    };
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(c) + " bytes");
      Recognition r = recogniseContent(layout.text);
      EXPECT_NE(r.evidence.find(expected), std::string::npos) << r.evidence;
    }
  }
  // Cut inside a line: the decoder drops an incomplete last group.
  const std::string text = opensslBase64("Salted__12345678" + test::randomBytes(20000, 3));
  for (size_t cut : {9001, 9002, 9003, 9004, 9050, 12000, 12064, 12065}) {
    std::string part = text.substr(0, cut);
    size_t chars = part.size() - static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
    int64_t ciphertext = static_cast<int64_t>(chars / 4 * 3) - 16;
    Recognition r = recogniseContent(part);
    EXPECT_NE(r.evidence.find("; " + std::to_string(ciphertext) + " "), std::string::npos) << cut << ": " << r.evidence;
  }
}

// Each form, made as large as the file system lets a sparse file be: the
// middle is a hole that recognition never reads. A hole of whole lines (or,
// in one line, of 64 characters) keeps the text's last blocks and the
// ciphertext length modulo 16.
TEST(Recognise, ReadsOnlyTheEndsOfALargeFile) {
  ORVANE_NEEDS_PEERS();
  const int64_t kLines = (3LL << 30) / 65;
  auto sparse = [](const std::string& path, const std::string& head, int64_t hole, const std::string& tail) {
    test::writeFile(path, head);
    std::filesystem::resize_file(test::toFsPath(path), head.size() + static_cast<uint64_t>(hole));
    std::ofstream(test::toFsPath(path), std::ios::binary | std::ios::app) << tail;
  };
  const std::string aes = saltedText(kAes, 20000, "DefPass1");
  const std::string aesLine = saltedText(kAes, 20000, "DefPass1", true);
  const std::string bf = saltedText(kBlowfish, 20000, "TamPass2");
  std::string trailer("\0\0\0\1\0\0\0\0", 8);
  const int64_t payload = (3LL << 30) - 8;  // length = payload - 3, so 3 bytes of padding
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<char>(((payload - 3) >> (24 - 8 * i)) & 0xFF);
  const std::string tgz = tarGz("m.enc", test::randomBytes(20000, 1));
  struct Case {
    std::string name, head;
    int64_t hole;
    std::string tail, want, evidence;
  } cases[] = {
      {"AES, lines of 64", aes.substr(0, 65), kLines * 65, aes.substr(65), "one aes_decrypt",
       std::to_string(20016 + kLines * 48) + " ciphertext bytes"},
      {"AES, one line", aesLine.substr(0, 64), kLines * 64, aesLine.substr(64), "one aes_decrypt",
       std::to_string(20016 + kLines * 48) + " ciphertext bytes"},
      {"Blowfish, lines of 64", bf.substr(0, 65), kLines * 65, bf.substr(65), "one tamrel_bf_decrypt",
       std::to_string(20008 + kLines * 48) + " ciphertext bytes"},
      {"uploader file", test::randomBytes(4096, 2), payload - 4096, trailer, "one bfw_decrypt",
       "length " + std::to_string(payload - 3)},
      {"legacy archive", tgz.substr(0, 5000), 3LL << 30, tgz.substr(5000), "one oldApp_decrypt", "gzip magic"},
      {"nothing known", test::randomBytes(4096, 2), 3LL << 30, test::randomBytes(4096, 3), "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    sparse(dir.file("big"), c.head, c.hole, c.tail);
    const auto path = test::toFsPath(dir.file("big"));
    const auto sizeBefore = std::filesystem::file_size(path);
    const auto timeBefore = std::filesystem::last_write_time(path);
    ASSERT_GT(sizeBefore, 2ULL << 30);
    ReadCounter counter;
    auto r = recognise(dir.file("big"), "", kSettings);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(summary(*r), c.want) << r->evidence;
    EXPECT_NE(r->evidence.find(c.evidence), std::string::npos) << r->evidence;
    EXPECT_LE(counter.bytes(), static_cast<int64_t>(2 * kRecogniseEdge));
    EXPECT_LE(counter.reads(), 2);
    // Nothing written: the file and its directory are as they were.
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
    EXPECT_TRUE(std::filesystem::last_write_time(path) == timeBefore);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"big"});
  }
}

TEST(Recognise, AFileThatCannotBeReadFails) {
  test::ScratchDir dir;
  auto r = recognise(dir.file("missing.enc"), "", kSettings);
  ASSERT_FALSE(r);
  // The system's words for it: "No such file or directory", "File not found".
  const std::string prefix = "open " + dir.file("missing.enc") + ": ";
  EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
  EXPECT_GT(r.error().text().size(), prefix.size() + 3) << r.error().text();
  EXPECT_EQ(describeMismatch(dir.file("missing.enc"), *findDecrypterType("aes_decrypt"), kSettings), "");
}

// A request of every type on a file of every form: the right type decrypts
// it; a wrong one fails with its own text followed by what the file looks
// like, named by the wizard's answers.
// A salted stream in binary form is none of the forms, and says what it is.
TEST(Recognise, BinarySaltedStreamGetsAHint) {
  ORVANE_NEEDS_PEERS();
  for (const std::string& cipher : {kAes, kBlowfish}) {
    SCOPED_TRACE(cipher);
    Recognition r = recogniseContent(test::fixedSaltStream(cipher, test::randomBytes(1000, 5), "DefPass1"));
    EXPECT_EQ(summary(r), "none");
    EXPECT_EQ(r.hint,
              "looks like a salted stream in binary form; this program reads the base64 form (openssl base64 -in FILE "
              "-out FILE.b64 converts it)");
  }
  EXPECT_EQ(recogniseContent(test::randomBytes(5000, 9)).hint, "");
}

// What a stream's head allows before the rest of it is read: every form
// (or the chosen type's), a refusal with its reason, and the size bound of
// a stream that can only be an uploader file.
TEST(Recognise, StreamHeads) {
  ORVANE_NEEDS_PEERS();
  const int64_t kUploaderBound = (int64_t{1} << 32) + 8;
  const std::string kNone(kNotAForm);
  const std::string zeros(kRecogniseEdge, '\0');
  const std::string random = test::randomBytes(kRecogniseEdge, 4);
  std::string text;
  while (text.size() < kRecogniseEdge) text += "2026-12-16 12:00:00 a line of some log " + std::to_string(text.size()) + "\n";
  text.resize(kRecogniseEdge);
  const std::string salted = saltedText(kAes, 5000, "DefPass1").substr(0, kRecogniseEdge);
  const std::string binary = test::fixedSaltStream(kAes, test::randomBytes(5000, 5), "DefPass1").substr(0, kRecogniseEdge);
  const std::string gzip = tarGz("m.enc", test::randomBytes(20000, 1)).substr(0, kRecogniseEdge);
  // An uploader file of a plaintext with repeated blocks: repeated, never zero, ciphertext.
  const std::string repeated = test::uploaderFile(std::string(8000, 'x'), "DefPass1").substr(0, kRecogniseEdge);
  const std::string binaryHint =
      "looks like a salted stream in binary form; this program reads the base64 form (openssl base64 -in FILE -out "
      "FILE.b64 converts it)";
  struct Case {
    std::string name, head, chosen;
    bool possible;
    std::string why;
    int64_t maxSize = -1;
  } cases[] = {
      {"zeros", zeros, "", false, kNone},
      {"a log", text, "", false, kNone},
      {"random bytes: maybe an uploader file", random, "", true, "", kUploaderBound},
      {"uploader ciphertext of repeated blocks", repeated, "", true, "", kUploaderBound},
      {"base64 of a salted stream", salted, "", true, ""},
      {"gzip", gzip, "", true, ""},
      {"binary salted", binary, "", false, "this file " + binaryHint},
      {"a head shorter than the check reads", zeros.substr(0, 100), "", true, ""},
      {"zeros as an uploader file", zeros, "bfw_decrypt", false, "this file is not a Windows uploader file"},
      {"random bytes as an uploader file", random, "bfw_decrypt", true, "", kUploaderBound},
      {"base64 salted as AES", salted, "aes_decrypt", true, ""},
      {"base64 salted as Blowfish", salted, "bf_decrypt", true, ""},
      {"gzip as AES", gzip, "aes_decrypt", false, "this file is not a salted AES stream"},
      {"random bytes as the legacy archive", random, "oldApp_decrypt", false,
       "this file is not a legacy appliance archive"},
      {"binary salted as Blowfish", binary, "tamrel_bf_decrypt", false,
       "this file is not a salted Blowfish stream; it " + binaryHint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadCheck check = checkHead(c.head, c.chosen.empty() ? nullptr : findDecrypterType(c.chosen));
    EXPECT_EQ(check.possible, c.possible);
    EXPECT_EQ(check.why, c.why);
    EXPECT_EQ(check.maxSize, c.maxSize);
  }
}

TEST(WrongType, TheFailureNamesTheRightForm) {
  ORVANE_NEEDS_PEERS();
  const std::map<std::string, std::string> hints = {
      {"aes_decrypt", " — this file looks like a salted AES stream (Appliance › Trelvik › 8.5.x and newer)"},
      {"bf_decrypt",
       " — this file looks like a salted Blowfish stream (Appliance › Ossido; Appliance › Trelvik › 8.3.x or 8.4.x; "
       "Linux › Pellix)"},
      {"tamrel_bf_decrypt", " — this file looks like a salted Blowfish stream (Linux › Tamrel)"},
      {"bfw_decrypt", " — this file looks like a Windows uploader file (Windows)"},
      {"oldApp_decrypt", " — this file looks like a legacy appliance archive (Appliance › Trelvik › 8.2.x or earlier)"},
      {"", " — this file is not one of the encrypted forms this program reads"},
      {"plain", " — this file is a plain tar.gz: nothing to decrypt"},
  };
  struct Form {
    std::string type, content;
  } forms[] = {
      {"aes_decrypt", saltedText(kAes, 1000, "DefPass1")},
      {"bf_decrypt", saltedText(kBlowfish, 1010, "DefPass1")},
      {"tamrel_bf_decrypt", saltedText(kBlowfish, 1000, "TamPass2")},
      {"bfw_decrypt", test::uploaderFile(test::randomBytes(1000, 3), "DefPass1")},
      {"oldApp_decrypt", tarGz("m.enc", test::opensslBlowfish("member", "DefPass1"))},
      {"", test::randomBytes(5000, 9)},
      {"", "a plain text file\n"},
      {"plain", gnuTarGz({{"logs/app.log", "2026-12-16 12:00:00 INFO started\n"}})},
  };
  MessageHandler handler(kSettings);
  for (const auto& form : forms) {
    for (const auto& type : decrypterTypes()) {
      SCOPED_TRACE(form.type + " file as " + std::string(type.key));
      test::ScratchDir dir;
      test::writeFile(dir.file("in.enc"), form.content);
      HandlerResult r = handler.handleMessages(
          "msg_payload", Json{{"type", type.key}, {"path", dir.file("in.enc")}, {"password", ""}}.dump());
      if (type.key == form.type) {
        EXPECT_FALSE(r.error) << r.error.text();
        continue;
      }
      ASSERT_TRUE(r.error);
      const std::string& hint = hints.at(form.type);
      const std::string& text = r.error.text();
      ASSERT_GT(text.size(), hint.size()) << text;
      EXPECT_EQ(text.substr(text.size() - hint.size()), hint) << text;
      EXPECT_EQ(*r.payload, Json(text).dump());
      EXPECT_EQ(test::fileExists(dir.file("decrypted_in.tar.gz")), false);
    }
  }
}

// The right type with a wrong password fails in words, and no hint points
// elsewhere; an error of the system gets no hint.
TEST(WrongType, NoHintForAWrongPasswordOrASystemError) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(kSettings);
  test::ScratchDir dir;
  test::writeFile(dir.file("in.enc"), saltedText(kAes, 1000, "DefPass1"));
  auto request = [&](const std::string& type, const std::string& path, const std::string& password) {
    return handler.handleMessages("msg_payload", Json{{"type", type}, {"path", path}, {"password", password}}.dump());
  };
  HandlerResult wrong = request("aes_decrypt", dir.file("in.enc"), "a wrong one");
  ASSERT_TRUE(wrong.error);
  EXPECT_EQ(wrong.error.text().rfind("Wrong password or damaged file (", 0), 0u) << wrong.error.text();
  EXPECT_EQ(wrong.error.text().find(" — "), std::string::npos) << wrong.error.text();
  HandlerResult missing = request("bfw_decrypt", dir.file("missing.enc"), "");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error.text().find(" — "), std::string::npos) << missing.error.text();
}

TEST(RecogniseJson, AnswersForThePage) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(kSettings);
  test::ScratchDir dir;
  test::writeFile(dir.file("aes.enc"), saltedText(kAes, 1000, "DefPass1"));
  test::writeFile(dir.file("bf.enc"), saltedText(kBlowfish, 1000, "typed"));
  Json one = Json::parse(handler.recogniseJson(dir.file("aes.enc"), ""));
  EXPECT_EQ(one["verdict"], "one");
  EXPECT_EQ(one["types"], Json::array({"aes_decrypt"}));
  EXPECT_EQ(one["answers"], Json::array({"Appliance › Trelvik › 8.5.x and newer"}));
  EXPECT_EQ(one["alike"], Json::array());
  EXPECT_NE(one["evidence"].get<std::string>().find("Salted__ after base64"), std::string::npos);

  Json several = Json::parse(handler.recogniseJson(dir.file("bf.enc"), ""));
  EXPECT_EQ(several["verdict"], "several");
  EXPECT_EQ(several["types"], Json::array({"aes_decrypt", "bf_decrypt", "tamrel_bf_decrypt"}));
  EXPECT_EQ(several["answers"].size(), 3u);
  Json typed = Json::parse(handler.recogniseJson(dir.file("bf.enc"), "typed"));
  EXPECT_EQ(typed["verdict"], "one");
  EXPECT_EQ(typed["types"], Json::array({"bf_decrypt"}));
  EXPECT_EQ(typed["alike"], Json::array({"tamrel_bf_decrypt"}));

  test::writeFile(dir.file("text"), "plain\n");
  Json none = Json::parse(handler.recogniseJson(dir.file("text"), ""));
  EXPECT_EQ(none["verdict"], "none");
  EXPECT_FALSE(none.contains("hint"));
  test::writeFile(dir.file("binary"), test::fixedSaltStream(kAes, test::randomBytes(100, 5), "DefPass1"));
  Json binary = Json::parse(handler.recogniseJson(dir.file("binary"), ""));
  EXPECT_EQ(binary["verdict"], "none");
  EXPECT_EQ(binary["hint"].get<std::string>().rfind("looks like a salted stream in binary form; ", 0), 0u);
  test::writeFile(dir.file("logs.tgz"), gnuTarGz({{"logs/app.log", "2026-12-16 12:00:00 INFO started\n"}}));
  Json plain = Json::parse(handler.recogniseJson(dir.file("logs.tgz"), ""));
  EXPECT_EQ(plain["verdict"], "plain");
  EXPECT_EQ(plain["types"], Json::array());
  EXPECT_EQ(plain["hint"], "a plain tar.gz: nothing to decrypt");
  Json error = Json::parse(handler.recogniseJson(dir.file("missing"), ""));
  EXPECT_NE(error["error"].get<std::string>().find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace orvane
