// Hostile inputs: what the fuzz targets found (one regression test each),
// the canary password through both front ends for every type and outcome,
// and the bounds of the formats (oversized records, overflowing sizes,
// lengths beyond the file, very many members).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "tests/decrypt_fixtures.h"
#include "decrypter/decrypters/decrypters.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/message.h"
#include "decrypter/formats/tar.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr size_t kWhole = std::numeric_limits<size_t>::max();
const std::string kBin = ORVANE_DECRYPT_BIN;
const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// Raw deflate data of `data`, ended with `flush` (Z_SYNC_FLUSH leaves the
// stream open, Z_FINISH ends it).
std::string rawDeflate(const std::string& data, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  out.resize(static_cast<size_t>(z.total_out));
  deflateEnd(&z);
  return out;
}

struct Gunzipped {
  std::string data;
  std::string error;
};

Gunzipped gunzip(const std::string& stream, size_t inputChunk, size_t bufferSize) {
  Gunzipped g;
  MemoryReader in(stream, inputChunk);
  auto gz = GzipReader::open(in);
  if (!gz) return {"", gz.error().text()};
  std::string buf(bufferSize, '\0');
  for (;;) {
    auto n = (*gz)->read(asWritableBytes(buf));
    if (!n) {
      g.error = n.error().text();
      return g;
    }
    if (*n == 0) return g;
    g.data.append(buf, 0, *n);
  }
}

// A tar header block with a correct checksum; `size` is the raw 12-byte field.
std::string tarHeader(const std::string& name, const std::string& size, char typeflag) {
  std::string b(512, '\0');
  b.replace(0, name.size(), name);
  b.replace(100, 8, "0000644", 8);
  b.replace(124, size.size(), size);
  b[156] = typeflag;
  b.replace(257, 8,
            std::string("ustar\0"
                        "00",
                        8));
  b.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  b.replace(148, 7, std::string(chk, 6) + '\0');
  return b;
}

std::string octal(uint64_t n) {
  char f[12];
  std::snprintf(f, sizeof f, "%011llo", static_cast<unsigned long long>(n));
  return std::string(f, 11) + '\0';
}

std::string tarEntry(const std::string& name, const std::string& content, char typeflag = '0') {
  std::string e = tarHeader(name, octal(content.size()), typeflag) + content;
  return e + std::string((512 - content.size() % 512) % 512, '\0');
}

const std::string kTarEnd(1024, '\0');

std::string gzipped(const std::string& data) {
  StringWriter out;
  auto gz = GzipWriter::open(out);
  EXPECT_TRUE(gz);
  EXPECT_FALSE((*gz)->write(asBytes(data)));
  EXPECT_FALSE((*gz)->close());
  return out.str();
}

// Runs oldAppDecrypt with a temporary directory of its own; on failure the
// earlier output must stand and nothing may be left in either directory.
class LegacyRun : public ::testing::Test {
 protected:
  void SetUp() override { test::setEnv("TMPDIR", tmp.path()); }
  void TearDown() override { test::unsetEnv("TMPDIR"); }

  Error decrypt(const std::string& tgz, const std::string& password = "pw") {
    test::writeFile(dir.file("case.tgz"), tgz);
    test::writeFile(dir.file("decrypted_case.tar.gz"), "earlier output");
    return oldAppDecrypt(dir.file("case.tgz"), dir.file("decrypted_case.tar.gz"), password);
  }
  void expectNothingChanged() {
    EXPECT_EQ(test::readFile(dir.file("decrypted_case.tar.gz")), "earlier output");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"case.tgz", "decrypted_case.tar.gz"}));
    EXPECT_TRUE(tmp.list().empty());
  }

  test::ScratchDir dir, tmp;
};

// ---- what the fuzz targets found ---------------------------------------------------

// The bytes inflated before damage in the deflate data came back when the
// stream arrived in small pieces but were dropped when it came whole.
TEST(FuzzFindings, GzipDeliversTheBytesBeforeDamageHoweverItIsRead) {
  const std::string data = test::randomBytes(3000, 5);
  const std::string stream = kGzipHeader + rawDeflate(data, Z_SYNC_FLUSH) + "\x07\x00\x00";
  for (auto [chunk, buffer] : {std::pair{kWhole, size_t{65536}}, {1, 7}, {3, 100000}}) {
    Gunzipped g = gunzip(stream, chunk, buffer);
    EXPECT_EQ(g.data, data) << chunk << " " << buffer;
    EXPECT_THAT(g.error, StartsWith(std::string(kGzipInvalidData))) << chunk << " " << buffer;
  }
}

// Output the inflater still held when the input ran out was lost: a stream
// cut short inside its deflate data (here one long match, the fuzz target's
// finding) gave fewer bytes through a small buffer than through a large one.
TEST(FuzzFindings, GzipDeliversPendingOutputWhenTheStreamIsCutShort) {
  const std::string stream = kGzipHeader + std::string("\x8b\x08\x17\x25\x00\x1f", 6);
  std::string expected = "X";  // what zlib gives for this data fed at once
  for (int i = 0; i < 16; ++i) expected += "W\x15";
  expected += "W";
  for (auto [chunk, buffer] : {std::pair{kWhole, size_t{65536}}, {1, 17}, {kWhole, 5}, {2, 3}}) {
    Gunzipped g = gunzip(stream, chunk, buffer);
    EXPECT_EQ(g.data, expected) << chunk << " " << buffer;
    EXPECT_EQ(g.error, std::string(kGzipUnexpectedEof)) << chunk << " " << buffer;
  }
}

std::string paxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) n = std::to_string(n).size() + body.size();
  return std::to_string(n) + body;
}

// A pax name holding NUL was taken: the file system then saw only the part
// before the NUL, a different name from the one that had been checked.
TEST(FuzzFindings, TarRefusesNamesHoldingNul) {
  for (std::string key : {"path", "linkpath"}) {
    std::string archive = tarEntry("PaxHeaders/x", paxRecord(key, std::string("..\0/x", 5)), 'x') +
                          tarEntry("x", "A") + std::string(kTarEnd);
    MemoryReader in(archive);
    TarReader tar(in);
    auto header = tar.next();
    ASSERT_FALSE(header) << key;
    EXPECT_EQ(header.error().text(), std::string(kTarInvalidPax) + ": " + key);
  }
}

TEST_F(LegacyRun, MemberNameHoldingNulLeavesNothing) {
  ORVANE_NEEDS_PEERS();
  std::string member = test::opensslBlowfish("secret config", "pw");
  std::string tar = tarEntry("PaxHeaders/x", paxRecord("path", std::string("cfg\0/../../x.enc", 16)), 'x') +
                    tarEntry("x.enc", member) + std::string(kTarEnd);
  Error err = decrypt(gzipped(tar));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), std::string(kTarInvalidPax) + ": path");
  expectNothingChanged();
}

const std::string kCanary = "Canary-Pw-4f1d9e";  // 16 bytes: also an uploader key as it stands

// The parser's description of a syntax error ended in the token it last
// read, which could be the password itself, and went into the log.
TEST(FuzzFindings, SyntaxErrorsDoNotLogThePassword) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(Settings{"Def-Pw-1", "Tam-Pw-2"});
  const std::string payloads[] = {
      "{\"type\":\"aes_decrypt\",\"password\":\"" + kCanary,              // unterminated
      "{\"type\":\"aes_decrypt\",\"password\":\"" + kCanary + "\x01\"}",  // control character
      "{\"type\":\"aes_decrypt\",\"password\":\"" + kCanary + "\xff\"}",  // invalid UTF-8
      "{\"type\":\"aes_decrypt\",\"password\":\"" + kCanary + "\\x\"}",   // invalid escape
      "{\"type\":\"aes_decrypt\",\"password\":" + kCanary + "}",          // not a string
  };
  for (const auto& payload : payloads) {
    test::LogCapture log;
    (void)handler.handleMessages("msg_payload", payload);
    (void)handler.handleEnvelope("{\"name\":\"msg_payload\",\"payload\":" + payload);
    (void)handler.handleEnvelope("{\"name\":\"msg_payload\",\"payload\":" + payload + "}");
    EXPECT_TRUE(log.contains("Failed to unmarshal json from web app: ")) << payload;
    EXPECT_FALSE(log.contains(kCanary)) << log.joined();
  }
}

// Masking the password for the log walked the document recursively and
// overflowed the stack on a deeply nested payload.
TEST(FuzzFindings, DeeplyNestedPayloads) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(Settings{"Def-Pw-1", "Tam-Pw-2"});
  const size_t depth = 1000000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects = "{\"password\":\"" + kCanary + "\",\"x\":";
  for (size_t i = 0; i < depth / 10; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth / 10 + 1, '}');
  for (const auto& payload : {arrays, objects}) {
    test::LogCapture log;
    HandlerResult result = handler.handleMessages("msg_payload", payload);
    EXPECT_TRUE(result.error);
    auto reply = handler.handleEnvelope("{\"name\":\"msg_payload\",\"payload\":" + payload + "}");
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, StartsWith(R"({"name":"error","payload":")"));
    EXPECT_FALSE(log.contains(kCanary));
  }
  EXPECT_THAT(maskPassword(objects), StartsWith("{\"********"));
}

// An envelope led by a UTF-8 byte-order mark passed the parser and was then
// refused with a description of something else.
TEST(FuzzFindings, EnvelopeLedByAByteOrderMark) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(Settings{"Def-Pw-1", "Tam-Pw-2"});
  test::ScratchDir dir;
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("bom", "pw"));
  nlohmann::json payload = {{"type", "aes_decrypt"}, {"path", dir.file("cfg.enc")}, {"password", "pw"}};
  test::LogCapture log;
  auto reply =
      handler.handleEnvelope("\xEF\xBB\xBF{\"name\":\"msg_payload\",\"payload\":" + payload.dump() + "}");
  ASSERT_TRUE(reply) << log.joined();
  EXPECT_EQ(nlohmann::json::parse(*reply)["name"], "msg_payload.callback");
  EXPECT_EQ(test::readFile(dir.file("decrypted_cfg.tar.gz")), "bom");
}

// The fault tests found that a failed write of the output path to standard
// output still gave exit status 0.
TEST(FaultFindings, CliReportsAFailedStandardOutput) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("saved", "pw"));
  auto r = test::run({"/bin/sh", "-c",
                      test::shellQuote(kBin) + " --type aes_decrypt --pass pass:pw " +
                          test::shellQuote(dir.file("cfg.enc")) + " >/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: cannot write to standard output: No space left on device"));
  EXPECT_EQ(test::readFile(dir.file("decrypted_cfg.tar.gz")), "saved");
}

// ---- the canary password ----------------------------------------------------------------

// Inputs of every type encrypted under the canary, damaged inputs, inputs
// made under another password, and missing ones; the canary is typed on
// standard input, so it is on no command line.
class CanaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_NEEDS_PEERS();
    test::writeFile(dir.file("settings.json"),
                    R"({"defaultPassword":"Def-Pw-1","tamrelDefaultPassword":"Tam-Pw-2"})");
    const std::string plain = test::randomBytes(5000, 3);
    test::writeFile(dir.file("aes.enc"), test::opensslAes(plain, kCanary));
    test::writeFile(dir.file("bf.enc"), test::opensslBlowfish(plain, kCanary));
    test::writeFile(dir.file("bfw.bin"), test::uploaderFile(plain, kCanary));
    // Under another password, with a fixed salt so that the outcome (a pad
    // check failure) cannot change from run to run.
    test::writeFile(
        dir.file("other-aes.enc"),
        test::base64Encode(test::fixedSaltStream("-aes-256-cbc -md sha256", plain, "another"), 64));
    const std::string otherBf = test::base64Encode(
        test::fixedSaltStream("-bf-ecb -md md5 -provider legacy -provider default", plain, "another"), 64);
    test::writeFile(dir.file("other-bf.enc"), otherBf);
    test::writeFile(dir.file("damaged.enc"), "U2FsdGVkX1+!!!!\n");
    // Version 1 and a length of 5000 after 4000 bytes.
    test::writeFile(dir.file("damaged.bin"), test::uploaderFile(plain, kCanary).substr(0, 4000) +
                                                 std::string("\0\0\0\1\0\0\x13\x88", 8));
    std::filesystem::create_directory(dir.file("m"));
    test::writeFile(dir.file("m/a.cfg.enc"), test::opensslBlowfish(plain, kCanary));
    test::writeFile(dir.file("m/b.bin"), test::uploaderFile(plain, kCanary));
    ASSERT_EQ(
        test::run({"tar", "-C", dir.file("m"), "-czf", dir.file("old.tgz"), "a.cfg.enc", "b.bin"}).status, 0);
    test::writeFile(dir.file("m/c.enc"), otherBf);
    ASSERT_EQ(test::run({"tar", "-C", dir.file("m"), "-czf", dir.file("other-old.tgz"), "c.enc"}).status, 0);
    test::writeFile(dir.file("damaged.tgz"), gzipped(std::string(700, 'x')));
  }

  struct Case {
    std::string type, input;
    bool succeeds;
  };
  std::vector<Case> cases() const {
    return {
        {"aes_decrypt", "aes.enc", true},         {"aes_decrypt", "other-aes.enc", false},
        {"aes_decrypt", "damaged.enc", false},    {"aes_decrypt", "nope.enc", false},
        {"bf_decrypt", "bf.enc", true},           {"bf_decrypt", "other-bf.enc", false},
        {"bf_decrypt", "damaged.enc", false},     {"bf_decrypt", "bfw.bin", false},
        {"tamrel_bf_decrypt", "bf.enc", true},    {"tamrel_bf_decrypt", "nope.enc", false},
        {"bfw_decrypt", "bfw.bin", true},         {"bfw_decrypt", "damaged.bin", false},
        {"bfw_decrypt", "aes.enc", false},        {"bfw_decrypt", "nope.bin", false},
        {"oldApp_decrypt", "old.tgz", true},      {"oldApp_decrypt", "other-old.tgz", false},
        {"oldApp_decrypt", "damaged.tgz", false}, {"oldApp_decrypt", "aes.enc", false},
    };
  }

  // Runs orvane-decrypt under strace when it is there, recording every path
  // handed to the file system, so temporary names are seen too.
  test::CommandResult run(std::vector<std::string> args, const std::string& input, std::string& paths) {
    args.insert(args.begin(), {kBin, "--settings", dir.file("settings.json"), "-vv", "--log-format", "json"});
    if (hasStrace) {
      args.insert(args.begin(), {"strace", "-f", "-qq", "-e", "trace=%file", "-o", dir.file("trace")});
    }
    // LeakSanitizer cannot run under ptrace; a sanitizer build checks leaks elsewhere.
    auto r = test::run(args, input, {"ASAN_OPTIONS=detect_leaks=0"});
    paths = hasStrace ? test::readFile(dir.file("trace")) : "";
    std::filesystem::remove(dir.file("trace"));
    return r;
  }

  void expectNoCanary(const test::CommandResult& r, const std::string& paths, const std::string& what) {
    EXPECT_EQ(r.err.find(kCanary), std::string::npos) << what << " logged it:\n" << r.err;
    EXPECT_EQ(r.out.find(kCanary), std::string::npos) << what << " printed it:\n" << r.out;
    EXPECT_EQ(paths.find(kCanary), std::string::npos) << what << " named a file after it";
    for (const auto& name : dir.list()) EXPECT_EQ(name.find(kCanary), std::string::npos) << name;
  }

  test::ScratchDir dir;
  const bool hasStrace = test::run({"strace", "-V"}).status == 0;
};

TEST_F(CanaryTest, CommandLine) {
  if (!hasStrace) std::cerr << "strace is missing: file names are checked only in the directory\n";
  for (const auto& c : cases()) {
    std::string paths;
    // --force: a case may write the output of an earlier one.
    auto r = run({"--force", "--type", c.type, "--pass", "stdin", dir.file(c.input)}, kCanary + "\n", paths);
    EXPECT_EQ(r.status, c.succeeds ? 0 : 1) << c.type << " " << c.input << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("\"level\":\"debug\"")) << "not at debug level";
    expectNoCanary(r, paths, c.type + " " + c.input);
  }
}

TEST_F(CanaryTest, Messages) {
  ORVANE_NEEDS_PEERS();
  std::string lines;
  for (const auto& c : cases()) {
    nlohmann::json payload = {{"type", c.type}, {"path", dir.file(c.input)}, {"password", kCanary}};
    lines += nlohmann::json({{"name", "msg_payload"}, {"payload", payload}}).dump() + "\n";
    // The same in other spellings and broken forms.
    lines += "{\"NAME\":\"msg_payload\",\"Payload\":{\"Type\":\"" + c.type + "\",\"PASSWORD\":\"" + kCanary +
             "\"}}\n";
    lines +=
        "{\"name\":\"msg_payload\",\"payload\":{\"type\":\"" + c.type + "\",\"password\":\"" + kCanary + "\n";
    lines += "{\"name\":\"msg_payload\",\"payload\":{\"password\":\"" + kCanary + "\",\"type\":5}}\n";
    lines += "[\"password\",{\"password\":\"" + kCanary + "\"}]\n";
  }
  std::string paths;
  auto r = run({"--messages"}, lines, paths);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5 * static_cast<long>(cases().size()));
  EXPECT_THAT(r.out, HasSubstr("msg_payload.callback"));
  expectNoCanary(r, paths, "--messages");
}

// ---- bounds -----------------------------------------------------------------------------

// Archives made by Python's tarfile (records and names beyond what the reader
// takes) or built here (numbers beyond 64 bits), each through the whole legacy
// decrypter: a clear error, the earlier output untouched, nothing left.
TEST_F(LegacyRun, OversizedRecordsAndNumbers) {
  ORVANE_NEEDS_PEERS();
  static const char* kScript = R"(
import io, sys, tarfile
kind, path = sys.argv[1], sys.argv[2]
big = 'n' * ((1 << 20) + 100)
fmt = tarfile.GNU_FORMAT if kind == 'longname' else tarfile.PAX_FORMAT
with tarfile.open(path, 'w', format=fmt) as tf:
    info = tarfile.TarInfo(big if kind == 'longname' else 'a.enc')
    if kind == 'pax':
        info.pax_headers = {'comment': big}
    info.size = 5
    tf.addfile(info, io.BytesIO(b'hello'))
)";
  auto python = [&](const std::string& kind) {
    auto r = test::run({"/usr/bin/python3", "-c", kScript, kind, dir.file("made.tar")});
    EXPECT_EQ(r.status, 0) << r.err;
    return test::readFile(dir.file("made.tar"));
  };
  const std::string base256Max = std::string("\x80", 1) + std::string(11, '\xff');
  struct Case {
    std::string name, tar, error;
  } cases[] = {
      {"pax record over 1 MiB", python("pax"), std::string(kTarHeaderTooLarge)},
      {"GNU long name over 1 MiB", python("longname"), std::string(kTarHeaderTooLarge)},
      {"base-256 size beyond 64 bits", tarHeader("a.enc", base256Max, '0') + std::string(kTarEnd), std::string(kTarInvalidNumber)},
      {"pax size beyond 64 bits",
       tarEntry("PaxHeaders/a", paxRecord("size", "99999999999999999999"), 'x') + tarEntry("a.enc", "") +
           kTarEnd,
       std::string(kTarInvalidPax)},
      {"size of 1 MiB in a small archive", tarHeader("a.enc", octal(1 << 20), '0') + "abc" + std::string(kTarEnd),
       std::string(kTarUnexpectedEof)},
      // Refused before anything is written: no file system has 2^60 bytes free.
      {"size of 2^60 bytes", tarHeader("a.enc", std::string("\x80\0\0\0\x10", 5) + std::string(7, '\0'), '0') +
                                 "abc" + std::string(kTarEnd),
       "No room in the temporary directory for member a.enc: 1152921504606846976 bytes declared, "},
  };
  std::filesystem::remove(dir.file("made.tar"));
  for (const auto& c : cases) {
    Error err = decrypt(gzipped(c.tar));
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.text(), StartsWith(c.error)) << c.name;
    expectNothingChanged();
  }
}

TEST(Bounds, UploaderLengthBeyondTheFile) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  for (int64_t length : {int64_t{801}, int64_t{1} << 20, int64_t{0xFFFFFFFF}}) {
    test::writeFile(dir.file("up.bin"), test::uploaderFile(std::string(792, 'p'), "pw", 1, length));
    test::writeFile(dir.file("out"), "earlier output");
    Error err = bfwDecrypt(dir.file("up.bin"), dir.file("out"), "pw");
    ASSERT_TRUE(err) << length;
    EXPECT_EQ(err.text(), "No more data to read from file, but expected more");
    EXPECT_EQ(test::readFile(dir.file("out")), "earlier output");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out", "up.bin"}));
  }
}

// A gzip bomb: 2 MiB of gzip holding a tar whose one member declares 2 GiB
// of zeros, against a temporary directory of 16 MiB (a tmpfs of a mount
// namespace of its own). The member is refused before any of it is
// written, and the temporary directory is left empty.
TEST(Bounds, GzipBombOnASmallTemporaryDirectory) {
  if (!test::runsAsRoot() || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  test::ScratchDir dir;
  // Gzip members of zeros, joined: one stream to the reader.
  const std::string zeros = gzipped(std::string(64 << 20, '\0'));
  std::string bomb = gzipped(tarHeader("big.enc", octal(2LL << 30), '0'));
  for (int i = 0; i < 32; ++i) bomb += zeros;
  bomb += gzipped(std::string(kTarEnd));
  ASSERT_LT(bomb.size(), 4u << 20);
  test::writeFile(dir.file("bomb.tgz"), bomb);
  std::filesystem::create_directory(dir.file("tmp"));
  std::string script = "mount -t tmpfs -o size=16m tmpfs " + test::shellQuote(dir.file("tmp")) + " || exit 99; TMPDIR=" +
                       test::shellQuote(dir.file("tmp")) + " " + test::shellQuote(kBin) +
                       " --type oldApp_decrypt --pass pass:pw " + test::shellQuote(dir.file("bomb.tgz")) +
                       "; echo status $?; ls -A " + test::shellQuote(dir.file("tmp"));
  auto r = test::run({"/usr/bin/unshare", "-m", "sh", "-c", script});
  if (r.status == 99) GTEST_SKIP() << "cannot mount a tmpfs: " << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: No room in the temporary directory for member big.enc: 2147483648 bytes declared"));
  EXPECT_EQ(r.out, "status 1\n");  // and nothing listed in the temporary directory
  EXPECT_FALSE(test::fileExists(dir.file("decrypted_bomb.tar.gz")));
}

// 100 000 entries that are skipped (directories) around one member: the
// reader's loop and the file list do not depend on a bound of their own.
TEST_F(LegacyRun, HundredThousandEntries) {
  ORVANE_NEEDS_PEERS();
  static const char* kScript = R"(
import io, sys, tarfile
member = open(sys.argv[1], 'rb').read()
with tarfile.open(sys.argv[2], 'w:gz', compresslevel=1) as tf:
    for i in range(100000):
        info = tarfile.TarInfo('d%06d' % i)
        info.type = tarfile.DIRTYPE
        tf.addfile(info)
        if i == 50000:
            info = tarfile.TarInfo('config.xml.enc')
            info.size = len(member)
            tf.addfile(info, io.BytesIO(member))
)";
  test::writeFile(dir.file("member"), test::opensslBlowfish("the one member", "pw"));
  auto r = test::run({"/usr/bin/python3", "-c", kScript, dir.file("member"), dir.file("made.tgz")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tgz = test::readFile(dir.file("made.tgz"));
  std::filesystem::remove(dir.file("member"));
  std::filesystem::remove(dir.file("made.tgz"));
  Error err = decrypt(tgz, "pw");
  ASSERT_FALSE(err) << err.text();
  auto listing = test::run({"tar", "-xzOf", dir.file("decrypted_case.tar.gz")});
  EXPECT_EQ(listing.out, "the one member");
  EXPECT_TRUE(tmp.list().empty());
}

}  // namespace
}  // namespace orvane
