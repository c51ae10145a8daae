// Inputs that must be refused before anything is written, and requests that
// must be kept apart: paths no file name can hold, inputs that are no
// regular file, output names at the file system's limit, oversized request
// lines, and two processes on one output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "decrypter/message.h"
#include "decrypter/platform/output.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;

const std::string kBin = ORVANE_DECRYPT_BIN;
const std::string kPw = "pw123456";

std::string request(const std::string& path, const std::string& type = "aes_decrypt") {
  nlohmann::json payload = {{"type", type}, {"path", path}, {"password", kPw}};
  return nlohmann::json({{"name", "msg_payload"}, {"payload", payload}}).dump();
}

class RefusalTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  MessageHandler handler{Settings{}};
  std::string plain = test::randomBytes(3000, 7);
};

// The text up to a NUL names another file than the whole text derives as
// the output: such a request must touch neither.
TEST_F(RefusalTest, PathsNoFileNameCanHold) {
  ORVANE_NEEDS_PEERS();
  test::writeFile(dir.file("b.enc"), test::opensslAes(plain, kPw));
  test::writeFile(dir.file("decrypted_b.enc"), "earlier output");
  for (const std::string& path : {dir.file("b.enc") + std::string("\0zzz", 4), std::string("\0", 1),
                                  dir.file(std::string("b\0.enc", 6))}) {
    auto reply = handler.handleEnvelope(request(path));
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, HasSubstr("Invalid path: it holds a NUL byte")) << *reply;
    EXPECT_THAT(*reply, HasSubstr("\"name\":\"error\""));
  }
  EXPECT_EQ(test::readFile(dir.file("decrypted_b.enc")), "earlier output");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"b.enc", "decrypted_b.enc"}));
}

// A FIFO without a writer must not hold a worker: its request fails at
// once, and a valid request behind two of them is answered.
TEST_F(RefusalTest, FifosAndDirectoriesAreRefusedAtOnce) {
#ifdef _WIN32
  ORVANE_NEEDS_PEERS();
#else
  ASSERT_EQ(::mkfifo(dir.file("first.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("second.fifo").c_str(), 0600), 0);
  test::writeFile(dir.file("ok.enc"), test::opensslAes(plain, kPw));
  std::string lines = request(dir.file("first.fifo")) + "\n" + request(dir.file("second.fifo"), "bfw_decrypt") + "\n" +
                      request(dir.path(), "oldApp_decrypt") + "\n" + request(dir.file("ok.enc")) + "\n";
  auto r = test::run({kBin, "--messages"}, lines);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("decrypted_ok.tar.gz"));
  EXPECT_EQ(test::readFile(dir.file("decrypted_ok.tar.gz")), plain);
  size_t refused = 0;
  for (size_t at = 0; (at = r.out.find("not a regular file", at)) != std::string::npos; ++at) ++refused;
  EXPECT_EQ(refused, 3u) << r.out;  // the two FIFOs and the directory
#endif
}

// Every output name the file system takes works, although the temporary
// name beside it adds 15 bytes.
TEST_F(RefusalTest, OutputNamesUpToTheLimit) {
  ORVANE_NEEDS_PEERS();
  std::string cipher = test::opensslAes(plain, kPw);
  for (size_t outputLength : {241u, 245u, 250u, 254u, 255u}) {
    // "decrypted_" + base - 3 + "tar.gz" = base + 13 bytes.
    std::string base = std::string(outputLength - 13 - 4, 'n') + ".enc";
    SCOPED_TRACE(outputLength);
    test::ScratchDir sub;
    test::writeFile(sub.file(base), cipher);
    HandlerResult result = handler.handleMessages("msg_payload", nlohmann::json({{"type", "aes_decrypt"},
                                                                                 {"path", sub.file(base)},
                                                                                 {"password", kPw}})
                                                                     .dump());
    ASSERT_FALSE(result.error) << result.error.text();
    std::string output = outputPath(sub.file(base));
    EXPECT_EQ(output.size() - sub.path().size() - 1, outputLength);
    EXPECT_EQ(test::readFile(output), plain);
    EXPECT_EQ(sub.list().size(), 2u);  // the input and the output, nothing else
  }
}

TEST_F(RefusalTest, OversizedRequestLine) {
  ORVANE_NEEDS_PEERS();
  std::string huge = request(dir.file("x.enc")) ;
  huge.insert(huge.size() - 2, ",\"pad\":\"" + std::string(16 << 20, 'a') + "\"");
  auto reply = handler.handleEnvelope(huge);
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, HasSubstr("Request too large")) << reply->substr(0, 200);

  // Through orvane-decrypt, which does not hold the line, the same reply;
  // and the next line is still answered.
  test::writeFile(dir.file("ok.enc"), test::opensslAes(plain, kPw));
  auto r = test::run({kBin, "--messages"}, huge + "\n" + request(dir.file("ok.enc")) + "\n");
  EXPECT_THAT(r.out, HasSubstr(*reply + "\n"));
  EXPECT_THAT(r.out, HasSubstr("decrypted_ok.tar.gz"));
}

// The lock that one process holds on an output keeps another process off
// it, with the text the handler gives two requests of one process.
TEST_F(RefusalTest, TwoProcessesOnOneOutput) {
  ORVANE_NEEDS_PEERS();
  test::writeFile(dir.file("site.enc"), test::opensslAes(plain, kPw));
  test::writeFile(dir.file("decrypted_site.tar.gz"), "earlier output");
  {
    auto lock = OutputLock::acquire(dir.file("decrypted_site.tar.gz"));
    ASSERT_TRUE(lock) << lock.error().text();
    auto r = test::run({kBin, "--force", "--type", "aes_decrypt", "--pass", "pass:" + kPw, dir.file("site.enc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Another decryption is already writing " + dir.file("decrypted_site.tar.gz")));
    EXPECT_EQ(test::readFile(dir.file("decrypted_site.tar.gz")), "earlier output");

    auto again = OutputLock::acquire(dir.file("decrypted_site.tar.gz"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::kBusy));
  }
  // Released: the lock file is gone and the next run writes the output.
  EXPECT_FALSE(test::fileExists(dir.file(".decrypted_site.tar.gz.lock")));
  auto r = test::run({kBin, "--force", "--type", "aes_decrypt", "--pass", "pass:" + kPw, dir.file("site.enc")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir.file("decrypted_site.tar.gz")), plain);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"decrypted_site.tar.gz", "site.enc"}));
}

}  // namespace
}  // namespace orvane
