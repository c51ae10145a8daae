// The salted AES and Blowfish decrypters and the uploader decrypter, on
// inputs made by openssl and pycryptodome.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/blowfish_paths.h"
#include "tests/decrypt_fixtures.h"
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/table.h"
#include "tests/testutil.h"

namespace orvane {
namespace {


// What one decrypter call left behind: its error, the output file's content if that file exists,
// and the directory listing.
struct Outcome {
  Error err;
  std::string output;
  bool outputExists;
  std::vector<std::string> left;  // what the directory holds afterwards
};

// Writes input as in.enc in dir, decrypts it to out with Durability::kSynced, then inspects dir.
// The aggregate initialiser runs the call first, so the later fields see its effect.
Outcome runDecrypter(Decrypter fn, test::ScratchDir& dir, const std::string& input, const std::string& password) {
  test::writeFile(dir.file("in.enc"), input);
  Outcome r{fn(dir.file("in.enc"), dir.file("out"), password, Durability::kSynced), "", false, {}};
  r.outputExists = test::fileExists(dir.file("out"));
  if (r.outputExists) r.output = test::readFile(dir.file("out"));
  r.left = dir.list();
  return r;
}

// Turns a brace list into a vector so that it can be compared with Outcome::left.
std::vector<std::string> names(std::initializer_list<std::string> n) { return n; }

TEST(SaltedDecrypters, OpensslRoundTripsAcrossChunkBoundaries) {
  ORVANE_NEEDS_PEERS();
  struct Scheme {
    const char* name;
    Decrypter fn;
    std::string (*make)(const std::string&, const std::string&, bool);
    std::vector<size_t> sizes;
  } schemes[] = {
      {"aes", aesDecrypt, test::opensslAes, {0, 1, 15, 16, 1599, 1600, 1601, 3200, 70000}},
      {"blowfish", bfDecrypt, test::opensslBlowfish, {0, 1, 7, 8, 799, 800, 801, 1600, 70001}},
  };
  // The sizes straddle the block size (16 for AES, 8 for Blowfish) and the chunk size, which is
  // 1600 and 800 bytes as the wrong-password cases show. They also include 0 and inputs spanning
  // many chunks.
  for (const auto& s : schemes) {
    // Blowfish on each of its paths; AES has one.
    const auto paths = s.fn == bfDecrypt ? test::blowfishPaths() : std::vector<test::BlowfishPath>{{"", false}};
    for (const auto& path : paths) {
      test::UseBlowfishPath use(path);
      for (size_t size : s.sizes) {
        // Both the wrapped base64 and the single-line -A form must decode.
        for (bool oneLine : {false, true}) {
          SCOPED_TRACE(std::string(s.name) + " " + path.name + " size " + std::to_string(size) +
                       (oneLine ? " -A" : ""));
          test::ScratchDir dir;
          std::string plain = test::randomBytes(size, static_cast<uint32_t>(size));
          Outcome r = runDecrypter(s.fn, dir, s.make(plain, "pw", oneLine), "pw");
          ASSERT_FALSE(r.err) << r.err.text();
          EXPECT_EQ(r.output, plain);
          // Nothing is left but the input and the output, so no temporary file stays behind.
          EXPECT_EQ(r.left, names({"in.enc", "out"}));
          struct stat st {};
          ASSERT_EQ(::stat(dir.file("out").c_str(), &st), 0);
          // The output must be readable and writable by its owner only.
          EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
      }
    }
  }
}

TEST(SaltedDecrypters, RewrappedBase64DecodesTheSame) {
  ORVANE_NEEDS_PEERS();
  std::string plain = test::randomBytes(5000, 3);
  std::string flat = test::opensslAes(plain, "pw", true);
  std::string raw;
  {
    // Undo openssl's base64 to re-wrap the same bytes.
    auto r = test::run({"openssl", "base64", "-d", "-A"}, flat);
    // The raw salted stream, which base64Encode then wraps again in different ways.
    raw = r.out;
  }
  // Line widths of 64 and 76 with CRLF or LF ends, plus a width of 0, must all decode to the same
  // plaintext.
  for (auto [wrap, eol] : {std::pair<size_t, std::string>{64, "\r\n"}, {76, "\r\n"}, {76, "\n"}, {0, ""}}) {
    test::ScratchDir dir;
    Outcome r = runDecrypter(aesDecrypt, dir, test::base64Encode(raw, wrap, eol), "pw");
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.output, plain) << wrap;
  }
}

TEST(SaltedDecrypters, PasswordsAreTakenAsTheirBytes) {
  ORVANE_NEEDS_PEERS();
  std::string plain = "configuration\n";
  // A one-byte, a space-only, a 56-byte and a non-ASCII password; each must give the key that
  // openssl derives from the same bytes.
  for (std::string pw : std::vector<std::string>{"a", " ", std::string(56, 'k'), "p\xc3\xa4ss\xe2\x82\xac"}) {
    test::ScratchDir dir;
    Outcome aes = runDecrypter(aesDecrypt, dir, test::opensslAes(plain, pw), pw);
    ASSERT_FALSE(aes.err) << aes.err.text();
    EXPECT_EQ(aes.output, plain);
    Outcome bf = runDecrypter(bfDecrypt, dir, test::opensslBlowfish(plain, pw), pw);
    ASSERT_FALSE(bf.err) << bf.err.text();
    EXPECT_EQ(bf.output, plain);
  }
}

// With a fixed salt a wrong password always gives the same last block, so
// each outcome below is fixed. A last chunk longer than any pad count leaves
// the pad check to catch the scrambled bytes; a last chunk of one block is
// shorter than the count that the scrambled last byte gives.
TEST(SaltedDecrypters, WrongPasswordIsCaughtByThePadBytes) {
  ORVANE_NEEDS_PEERS();
  const std::string aes = "-aes-256-cbc -md sha256";
  const std::string blowfish = "-bf-ecb -md md5 -provider legacy -provider default";
  struct Case {
    const char* name;
    Decrypter fn;
    std::string cipher;
    size_t size;
    std::string error;
  } cases[] = {
      {"aes, last chunk 1408 bytes", aesDecrypt, aes, 3000, "Wrong password or damaged file"},
      {"aes, last chunk one block", aesDecrypt, aes, 1600, "Padding truncation is larger than data read"},
      {"blowfish, last chunk 608 bytes", bfDecrypt, blowfish, 3000, "Wrong password or damaged file"},
      {"blowfish, last chunk one block", bfDecrypt, blowfish, 800, "Padding truncation is larger than data read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Worked numbers: 3000 bytes pad to 3008. With 1600-byte AES chunks the last chunk is 3008 -
    // 1600 = 1408 bytes, and with 800-byte Blowfish chunks it is 3008 - 2400 = 608. Inputs of 1600
    // and 800 bytes pad to 1616 and 808, one block past a chunk boundary.
    std::string plain = test::randomBytes(c.size, 11);
    test::ScratchDir dir;
    // Output written earlier must survive a failed call.
    test::writeFile(dir.file("out"), "earlier output");
    std::string stream = test::fixedSaltStream(c.cipher, plain, "right");
    Outcome wrong = runDecrypter(c.fn, dir, test::base64Encode(stream, 64), "wrong");
    // The pad check's own text follows the verdict, for support.
    ASSERT_TRUE(wrong.err);
    // rfind at 0 is a starts-with check: the verdict comes first and the pad check's detail
    // follows it.
    EXPECT_EQ(wrong.err.text().rfind("Wrong password or damaged file (", 0), 0u) << wrong.err.text();
    EXPECT_NE(wrong.err.text().find(c.error), std::string::npos) << wrong.err.text();
    EXPECT_EQ(wrong.output, "earlier output");  // a failed call leaves the old output alone
    EXPECT_EQ(wrong.left, names({"in.enc", "out"}));
    // The same stream decodes with the right password, so the failure above came from the password
    // alone.
    Outcome right = runDecrypter(c.fn, dir, test::base64Encode(stream, 64), "right");
    ASSERT_FALSE(right.err) << right.err.text();
    EXPECT_EQ(right.output, plain);
  }
}

// Six wrong passwords on a small file, as a new user tries them: each is
// refused in words, with what proved it after them.
TEST(SaltedDecrypters, WrongPasswordsOnASmallFile) {
  ORVANE_NEEDS_PEERS();
  struct Scheme {
    Decrypter fn;
    std::string cipher;
  } schemes[] = {{aesDecrypt, "-aes-256-cbc -md sha256"},
                 {bfDecrypt, "-bf-ecb -md md5 -provider legacy -provider default"}};
  for (const auto& [fn, cipher] : schemes) {
    // The 5-byte plaintext pads to a single block, so every wrong password is judged on that one
    // block.
    std::string text = test::base64Encode(test::fixedSaltStream(cipher, "short", "right"));
    for (std::string pw : {"wrong", "Right", "right ", "", "12345678", "right1"}) {
      SCOPED_TRACE(pw);
      test::ScratchDir dir;
      Outcome r = runDecrypter(fn, dir, text, pw);
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.text().rfind("Wrong password or damaged file (", 0), 0u) << r.err.text();
      // The reason is given in parentheses at the end of the message.
      EXPECT_EQ(r.err.text().back(), ')');
      // No out file existed before, and none may be created.
      EXPECT_FALSE(r.outputExists);
    }
  }
}

// The start of a tar encrypted by openssl and cut after 512 bytes of
// ciphertext: its last decrypted block is the tar header's zero tail, a
// last byte of 0, which openssl refuses ("bad decrypt") and so does this.
TEST(SaltedDecrypters, TruncatedStreamIsNoSuccess) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir src;
  test::writeFile(src.file("a.txt"), test::randomBytes(5000, 4));
  std::string tar = test::run({"tar", "-C", src.path(), "-cf", "-", "a.txt"}).out;
  std::string stream = test::opensslEnc({"-aes-256-cbc", "-md", "sha256", "-salt", "-pass", "pass:pw123456"}, tar);
  // 528 bytes are the 16-byte Salted__ header with its salt plus 512 bytes of ciphertext. They are
  // base64-encoded so that the decrypter and openssl read the same text.
  std::string cut = test::run({"base64"}, stream.substr(0, 528)).out;
  auto openssl = test::run({"openssl", "enc", "-d", "-aes-256-cbc", "-md", "sha256", "-a", "-pass", "pass:pw123456"}, cut);
  // openssl itself refuses the cut stream, and the decrypter must do the same.
  EXPECT_NE(openssl.status, 0);
  test::ScratchDir dir;
  test::writeFile(dir.file("out"), "earlier output");
  Outcome r = runDecrypter(aesDecrypt, dir, cut, "pw123456");
  ASSERT_TRUE(r.err);
  // The last decrypted byte is 0, outside the valid pad range of 1 to 16, so the failure is
  // reported as a wrong password or damage.
  EXPECT_EQ(r.err.text(), "Wrong password or damaged file (pad count 0 outside 1 to 16)");
  EXPECT_EQ(r.output, "earlier output");
  EXPECT_EQ(r.left, names({"in.enc", "out"}));
}

TEST(SaltedDecrypters, BadStreams) {
  using namespace std::string_literals;
  // Eight bytes of magic and eight of salt, with no ciphertext after them.
  std::string onlyHeader = "Salted__12345678"s;
  struct Case {
    std::string name, input, error;
    bool outputExists;
  } cases[] = {
      {"header only", test::base64Encode(onlyHeader), "", true},
      {"10 bytes", test::base64Encode("Salted__12"), "EOF", false},
      {"lower-case magic", test::base64Encode("salted__12345678" + std::string(16, 'x')), "Salt header was not found",
       false},
      {"not base64", "Salted__ this is text\n", "illegal base64 data at input byte 6", false},
      {"partial block", test::base64Encode(onlyHeader + std::string(17, 'x')),
       "Ciphertext is not a whole number of cipher blocks", false},
      {"empty file", "", "EOF", false},
  };
  // A header with no ciphertext decrypts to an empty output; every other case fails and creates no
  // output. "Salted__12" holds only 2 of the 8 salt bytes, so reading ends early. In the text case
  // byte 6 is the '_' of the magic, which base64 does not accept. 17 bytes of ciphertext are not a
  // whole number of 8- or 16-byte blocks.
  for (const auto& c : cases) {
    for (Decrypter fn : {aesDecrypt, bfDecrypt}) {
      SCOPED_TRACE(c.name);
      test::ScratchDir dir;
      Outcome r = runDecrypter(fn, dir, c.input, "pw");
      // An empty string stands for success in the table.
      EXPECT_EQ(r.err ? r.err.text() : "", c.error);
      EXPECT_EQ(r.outputExists, c.outputExists);
      if (c.outputExists) {
        EXPECT_EQ(r.output, "");
      }
      EXPECT_EQ(r.left, c.outputExists ? names({"in.enc", "out"}) : names({"in.enc"}));
    }
  }
}

// The base64 text is decoded while it is decrypted: damage near the start is
// found before the output is opened, damage further in part-way through.
// Either way the call fails with the decoder's error, logged as a decoding
// failure, and leaves the earlier output as it was.
TEST(SaltedDecrypters, DamagedBase64AnywhereFailsAsDecoding) {
  ORVANE_NEEDS_PEERS();
  const std::string text = test::opensslBlowfish(test::randomBytes(400000, 9), "pw");
  struct Case {
    size_t at;
    bool outputOpened;
  } cases[] = {{10, false}, {300000, true}, {text.size() - 30, true}};
  // Damage at byte 10 is found before the output is opened. Damage at 300000, or 30 bytes from the
  // end, is found after the output has been opened.
  for (const auto& c : cases) {
    size_t at = c.at;
    while (text[at] == '\n') ++at;
    SCOPED_TRACE(at);
    std::string damaged = text;
    damaged[at] = '*';
    test::ScratchDir dir;
    test::writeFile(dir.file("out"), "earlier output");
    test::LogCapture log;
    Outcome r = runDecrypter(bfDecrypt, dir, damaged, "pw");
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.text(), "illegal base64 data at input byte " + std::to_string(at));
    EXPECT_TRUE(log.contains("Failed to base64 decode " + dir.file("in.enc") + ": illegal base64 data"));
    // A decoding failure must not also be logged as a decryption failure.
    EXPECT_FALSE(log.contains("Decryption failed"));
    EXPECT_EQ(log.contains("Opening new file to write decrypted contents to"), c.outputOpened);
    // Even when the output was opened, its earlier content stays.
    EXPECT_EQ(r.output, "earlier output");
    EXPECT_EQ(r.left, names({"in.enc", "out"}));
  }
}

TEST(SaltedDecrypters, MissingInputLeavesNothingBehind) {
  test::ScratchDir dir;
  test::LogCapture log;
  // Called without a Durability argument, so its default applies. No peers are needed because the
  // input never exists.
  Error err = bfDecrypt(dir.file("missing.enc"), dir.file("out"), "pw");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("open " + dir.file("missing.enc") + ": ", 0), 0u) << err.text();
#ifndef _WIN32
  EXPECT_NE(err.text().find("No such file"), std::string::npos) << err.text();
#endif
  // Both the open failure and the decoding failure it causes are logged.
  EXPECT_TRUE(log.contains("Failed to open " + dir.file("missing.enc") + ": "));
  EXPECT_TRUE(log.contains("Failed to base64 decode " + dir.file("missing.enc") + ": "));
  EXPECT_FALSE(log.contains("Closing decrypted file"));
  // Neither an output nor any temporary file is created.
  EXPECT_TRUE(dir.list().empty());
}

TEST(SaltedDecrypters, BlowfishLogsItsStepsInOrder) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  test::writeFile(dir.file("in.enc"), test::opensslBlowfish("hello", "pw"));
  test::LogCapture log;
  ASSERT_FALSE(bfDecrypt(dir.file("in.enc"), dir.file("out"), "pw"));
  // The exact debug lines, in this order, with nothing else logged.
  std::vector<std::string> want = {"debug Decoding file",
                                   "debug Extracting the salt",
                                   "debug Calculating key based on password and salt",
                                   "debug Opening new file to write decrypted contents to",
                                   "debug Seeking through b64 decoded file",
                                   "debug Creating blowfish cypher",
                                   "debug Decrypting file",
                                   "debug Closing decrypted file"};
  EXPECT_EQ(log.lines(), want);
}

TEST(SaltedDecrypters, AesLogsNothingOnSuccess) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  test::writeFile(dir.file("in.enc"), test::opensslAes("hello", "pw"));
  test::LogCapture log;
  ASSERT_FALSE(aesDecrypt(dir.file("in.enc"), dir.file("out"), "pw"));
  // AES logs no line at all on success, unlike Blowfish.
  EXPECT_EQ(log.joined(), "");
}

TEST(SaltedDecrypters, InputWithoutDirectoryWritesInTheWorkingDirectory) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir work, tmp;
  test::writeFile(work.file("cfg.enc"), test::opensslAes("abc", "pw"));
  std::string cwd = std::filesystem::current_path().string();
  // Relative names resolve against work, and TMPDIR points at a scratch directory so the test can
  // check whether anything is left there.
  std::filesystem::current_path(work.path());
  test::setEnv("TMPDIR", tmp.path());
  Error err = aesDecrypt("cfg.enc", "decrypted_cfg.tar.gz", "pw");
  // The environment and working directory are restored before any ASSERT, which would return from
  // the test and skip restoring them.
  test::unsetEnv("TMPDIR");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(test::readFile(work.file("decrypted_cfg.tar.gz")), "abc");
  // The output lands beside the relative input, and the temporary directory stays empty.
  EXPECT_TRUE(tmp.list().empty());
}

TEST(UploaderDecrypter, Lengths) {
  ORVANE_NEEDS_PEERS();
  std::string plain = test::randomBytes(2000, 5);  // 250 blocks
  struct Case {
    std::string name;
    int64_t length;
    std::string error;
    size_t outputSize;
  } cases[] = {
      {"length 0", 0, "", 0},
      {"shorter than the ciphertext", 1234, "", 1234},
      {"one chunk", 800, "", 800},
      {"equal to the ciphertext", 2000, "", 2000},
      {"into the trailer", 2005, "", 2005},
      {"whole file", 2008, "", 2008},
      {"beyond the file", 2100, "No more data to read from file, but expected more", 0},
  };
  for (const auto& path : test::blowfishPaths()) {
    test::UseBlowfishPath use(path);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", " + path.name);
      test::ScratchDir dir;
      test::LogCapture log;
      // The file is 2000 bytes of ciphertext plus an 8-byte trailer, 2008 bytes in all. Any length
      // up to 2008 is written out in full, running into the trailer after byte 2000. A length of
      // 2100 asks for 2100 - 2008 = 92 bytes more than the file holds, which is logged as "2100
      // 92".
      std::string file = test::uploaderFile(plain, "secret", 1, c.length);
      Outcome r = runDecrypter(bfwDecrypt, dir, file, "secret");
      EXPECT_EQ(r.err ? r.err.text() : "", c.error);
      if (c.error.empty()) {
        ASSERT_TRUE(r.outputExists);
        EXPECT_EQ(r.output.size(), c.outputSize);
        // Only the first 2000 bytes are plaintext and anything after them is trailer, so the
        // comparison stops there.
        EXPECT_EQ(r.output.substr(0, std::min<size_t>(c.outputSize, 2000)), plain.substr(0, c.outputSize));
      } else {
        // A failed call leaves no output.
        EXPECT_FALSE(r.outputExists);
        EXPECT_TRUE(log.contains("No more data to read from file, but expected more: 2100 92"));
      }
    }
  }
}

TEST(UploaderDecrypter, Refusals) {
  ORVANE_NEEDS_PEERS();
  std::string plain = "uploader configuration";
  struct Case {
    std::string name, file, password, error;
  } cases[] = {
      {"version 2", test::uploaderFile(plain, "pw12", 2), "pw12", "Received invalid or unsupported file"},
      {"little-endian 1", test::uploaderFile(plain, "pw12", 0x01000000), "pw12",
       "Received invalid or unsupported file"},
      {"empty password", test::uploaderFile(plain, "pw12"), "", "blowfish: invalid key size 0"},
      {"57-byte password", test::uploaderFile(plain, "pw12"), std::string(57, 'x'), "blowfish: invalid key size 57"},
      {"salted base64 text", test::opensslBlowfish(plain, "pw12"), "pw12", "Received invalid or unsupported file"},
      {"partial block", std::string(13, 'x') + std::string("\0\0\0\1\0\0\0\5", 8), "pw12",
       "Ciphertext is not a whole number of cipher blocks"},
  };
  // 0x01000000 is version 1 written little-endian; it is read as another version and refused. An
  // empty or 57-byte password falls outside Blowfish's key size range. 13 bytes of ciphertext are
  // not a multiple of Blowfish's 8-byte block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    Outcome r = runDecrypter(bfwDecrypt, dir, c.file, c.password);
    EXPECT_EQ(r.err ? r.err.text() : "", c.error);
    EXPECT_FALSE(r.outputExists);
    EXPECT_EQ(r.left, names({"in.enc"}));
  }
  test::ScratchDir dir;
  // A 7-byte file is shorter than the 8-byte trailer, and the error must mention the seek.
  Outcome shortFile = runDecrypter(bfwDecrypt, dir, "1234567", "pw12");
  ASSERT_TRUE(shortFile.err);
  EXPECT_NE(shortFile.err.text().find("seek"), std::string::npos) << shortFile.err.text();
}

TEST(UploaderDecrypter, KeyLengthsAndLogLines) {
  ORVANE_NEEDS_PEERS();
  std::string plain = test::randomBytes(2400, 9);  // three chunks
  // Keys of 1 to 4 bytes and the 56-byte maximum all decrypt.
  for (std::string pw : std::vector<std::string>{"a", "ab", "abc", "abcd", std::string(56, 'z')}) {
    test::ScratchDir dir;
    Outcome r = runDecrypter(bfwDecrypt, dir, test::uploaderFile(plain, pw), pw);
    ASSERT_FALSE(r.err) << pw.size() << ": " << r.err.text();
    EXPECT_EQ(r.output, plain) << pw.size();
  }
  test::ScratchDir dir;
  test::writeFile(dir.file("in"), test::uploaderFile(plain, "pw12"));
  test::LogCapture log;
  ASSERT_FALSE(bfwDecrypt(dir.file("in"), dir.file("out"), "pw12"));
  // 2400 bytes make three 800-byte chunks, hence three write lines between creating the cipher and
  // closing the output.
  std::vector<std::string> want = {
      "debug Reading encrypted file",      "debug Seeking through input file",
      "debug Reading binary file",         "debug Checking file version",
      "debug Seeking back to beginning of file", "debug Opening new file for decrypted output",
      "debug Creating blowfish cipher",    "debug Decrypting contents",
      "debug Writing decrypted output to file", "debug Writing decrypted output to file",
      "debug Writing decrypted output to file", "debug Closing output file",
      "debug Closing input file"};
  EXPECT_EQ(log.lines(), want);
}

TEST(Decrypters, CloseTheirFilesAfterAFailureIsLogged) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    std::string name;
    Decrypter fn;
    std::string file;
    std::vector<std::string> lastLines;
  } cases[] = {
      {"uploader, version 2",
       bfwDecrypt,
       test::uploaderFile("text", "pw12", 2),
       {"error Invalid or unsupported version: 2", "debug Closing input file"}},
      {"uploader, length beyond the file",
       bfwDecrypt,
       test::uploaderFile("text", "pw12", 1, 100),
       {"debug Writing decrypted output to file", "error No more data to read from file, but expected more: 100 84",
        "debug Closing output file", "debug Closing input file"}},
      {"blowfish, pad count 9",
       bfDecrypt,
       test::base64Encode(test::fixedSaltStream("-bf-ecb -md md5 -nopad -provider legacy -provider default",
                                                std::string(15, 'x') + "\t", "pw12")),
       {"error Wrong password or damaged file (pad count 9 outside 1 to 8)",
        "error Decryption failed: Wrong password or damaged file (pad count 9 outside 1 to 8)",
        "debug Closing decrypted file"}},
  };
  // A failure must be logged before the files are closed, so only the tail of the log is compared.
  // "text" pads to one 8-byte block, and with the 8-byte trailer the file is 16 bytes, so a length
  // of 100 lacks 100 - 16 = 84. The -nopad stream's last byte is a tab, 9, which is above
  // Blowfish's block size of 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    test::writeFile(dir.file("in"), c.file);
    test::LogCapture log;
    // Each call must fail.
    ASSERT_TRUE(c.fn(dir.file("in"), dir.file("out"), "pw12", Durability::kSynced));
    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), c.lastLines.size()) << log.joined();
    // The tail of the log, as long as the expected list, must match it exactly.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<ptrdiff_t>(c.lastLines.size()), lines.end()),
              c.lastLines);
  }
}

TEST(UploaderDecrypter, SaltedDecrypterRefusesAnUploaderFile) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  // The salted Blowfish decrypter refuses an uploader file and creates no output.
  Outcome r = runDecrypter(bfDecrypt, dir, test::uploaderFile("text", "pw12"), "pw12");
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.outputExists);
  EXPECT_EQ(r.left, names({"in.enc"}));
}

}  // namespace
}  // namespace orvane
