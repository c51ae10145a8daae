// The decrypters on inputs large enough that their work goes to the worker
// threads (cipher pieces of 256 KiB and more, deflate batches): the same
// outputs as the peers give, and failures part-way (the output's file
// refusing writes, damaged input far in) that come back as the same error
// and leave nothing behind.
#include <gtest/gtest.h>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/table.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

const std::string kBin = ORVANE_DECRYPT_BIN;
const std::string kPw = "Large-Pw-16bytes";  // 16 bytes: also the uploader's raw key
constexpr size_t kSize = (3 << 20) + 1003;

std::string logText(size_t n, uint32_t seed) {
  std::string s;
  for (uint32_t i = seed; s.size() < n; i = i * 1103515245 + 12345) {
    s += "2019-05-" + std::to_string(i % 28) + " host" + std::to_string(i % 40) +
         " route accept id=" + std::to_string(i % 99999) + "\n";
  }
  s.resize(n);
  return s;
}

struct Input {
  const char* type;
  Decrypter fn;
  std::string plain;
  std::string encrypted;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> made = [] {
    std::vector<Input> m = {
        {"aes_decrypt", aesDecrypt, test::randomBytes(kSize, 1), ""},
        {"bf_decrypt", bfDecrypt, test::randomBytes(kSize + 4, 2), ""},
        {"bfw_decrypt", bfwDecrypt, test::randomBytes(kSize + 5, 3), ""},
    };
    m[0].encrypted = test::opensslAes(m[0].plain, kPw);
    m[1].encrypted = test::opensslBlowfish(m[1].plain, kPw);
    m[2].encrypted = test::uploaderFile(m[2].plain, kPw);
    return m;
  }();
  return made;
}

TEST(LargeInputs, SameOutputsAsThePeers) {
  ORVANE_NEEDS_PEERS();
  for (const auto& in : inputs()) {
    SCOPED_TRACE(in.type);
    test::ScratchDir dir;
    test::writeFile(dir.file("in.enc"), in.encrypted);
    ASSERT_FALSE(in.fn(dir.file("in.enc"), dir.file("out"), kPw, Durability::kSynced));
    EXPECT_TRUE(test::readFile(dir.file("out")) == in.plain);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.enc", "out"}));
  }
}

TEST(LargeInputs, ArchiveOfLargeMembersReadsBackWithGzipAndTar) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir, members, tmp;
  test::setEnv("TMPDIR", tmp.path().c_str());
  const std::string text = logText(kSize, 4), random = test::randomBytes(2 << 20, 5);
  test::writeFile(members.file("a.cfg.enc"), test::opensslBlowfish(text, kPw));
  test::writeFile(members.file("b.bin.enc"), test::uploaderFile(random, kPw));
  auto tar = test::run({"tar", "-C", members.path(), "-czf", dir.file("bundle.tgz"), "a.cfg.enc", "b.bin.enc"});
  ASSERT_EQ(tar.status, 0) << tar.err;
  Error err = oldAppDecrypt(dir.file("bundle.tgz"), dir.file("out.tar.gz"), kPw);
  test::unsetEnv("TMPDIR");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(test::run({"gzip", "-t", dir.file("out.tar.gz")}).status, 0);
  EXPECT_EQ(test::run({"tar", "-tzf", dir.file("out.tar.gz")}).out, "a.cfg\nb.bin\n");
  EXPECT_TRUE(test::run({"tar", "-xzOf", dir.file("out.tar.gz"), "a.cfg"}).out == text);
  EXPECT_TRUE(test::run({"tar", "-xzOf", dir.file("out.tar.gz"), "b.bin"}).out == random);
  EXPECT_TRUE(tmp.list().empty());
}

// The output's file refuses writes past 1 MiB (a file size limit, with the
// signal that would kill the process ignored), while the cipher's pieces
// are on the workers.
TEST(LargeInputs, OutputThatStopsTakingWritesLeavesNothing) {
  ORVANE_NEEDS_PEERS();
  for (const auto& in : inputs()) {
    SCOPED_TRACE(in.type);
    test::ScratchDir dir;
    test::writeFile(dir.file("in.enc"), in.encrypted);
    const std::string command = "trap '' XFSZ; exec prlimit --fsize=1048576 " + test::shellQuote(kBin) + " --type " +
                                in.type + " --pass pass:" + kPw + " " + test::shellQuote(dir.file("in.enc"));
    auto r = test::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("in.enc") + ": Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.enc"});
  }
}

// Damage far into the base64 text is met by the decoder after many pieces
// have been decrypted and written: the decoder's error, nothing left.
TEST(LargeInputs, DamageFarInFailsWithTheDecodersError) {
  ORVANE_NEEDS_PEERS();
  for (const auto& in : inputs()) {
    if (std::string(in.type) == "bfw_decrypt") continue;  // raw bytes: no damage to find
    SCOPED_TRACE(in.type);
    std::string damaged = in.encrypted;
    size_t at = damaged.size() * 3 / 4;
    while (damaged[at] == '\n') ++at;
    damaged[at] = '*';
    test::ScratchDir dir;
    test::writeFile(dir.file("in.enc"), damaged);
    test::LogCapture log;
    Error err = in.fn(dir.file("in.enc"), dir.file("out"), kPw, Durability::kSynced);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "illegal base64 data at input byte " + std::to_string(at));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.enc"});
  }
}

}  // namespace
}  // namespace orvane
