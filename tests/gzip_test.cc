// The gzip reader against streams made by gzip (and by Python's zlib for the
// header fields gzip never writes); the gzip writer, over each of its deflate
// back ends, checked by gzip itself.
#include "decrypter/formats/gzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "decrypter/formats/gzip_parallel.h"
#include "decrypter/formats/stream.h"
#include "decrypter/workers.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Passed as the chunk size when the whole input should be offered at once; no string in these
// tests is longer than the largest size_t.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

// gzip's -n leaves out the original name and timestamp, so each member's header is exactly ten
// bytes; the damage cases below depend on this when they index into the stream.
std::string gzipOf(const std::string& data) {
  auto r = test::run({"gzip", "-c", "-n"}, data);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The line counter wraps at 977, so the text repeats and compresses well; resize cuts the last
// line so the result is exactly n bytes.
std::string compressible(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size() % 977) + " of the config\n";
  s.resize(n);
  return s;
}

// Each optional header field alone, plus 0x1e, which is all four of FHCRC, FEXTRA, FNAME and
// FCOMMENT together.
const int kHeaderFlagSets[] = {0x00, 0x02, 0x04, 0x08, 0x10, 0x1e};

// Gzip members of compressible(5000) with the optional header fields of
// each flag set (FHCRC 0x02, FEXTRA 0x04, FNAME 0x08, FCOMMENT 0x10), built
// by Python's zlib in one run: gzip itself never writes most of them.
const std::map<int, std::string>& headerFieldFixtures() {
  // The function-local static runs the lambda once per process, so Python is started only once for
  // every test that asks for a fixture.
  static const std::map<int, std::string> fixtures = [] {
    const char* script = R"(
import struct, sys, zlib
data = sys.stdin.buffer.read()
for flags in map(int, sys.argv[2:]):
    h = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1234567890) + b'\x00\x03'
    if flags & 4: h += struct.pack('<H', 300) + bytes(range(256)) + b'x' * 44
    if flags & 8: h += b'name.tar\x00'
    if flags & 16: h += b'a comment \xe9\x00'
    if flags & 2: h += struct.pack('<H', zlib.crc32(h) & 0xffff)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    with open('%s/%d.gz' % (sys.argv[1], flags), 'wb') as f:
        f.write(h + body + struct.pack('<II', zlib.crc32(data), len(data)))
)";
    // The directory only needs to live until every file has been read back into `made`.
    test::ScratchDir dir;
    // The script reads the output directory from argv[1] and one flag set from each argument after
    // it.
    std::vector<std::string> argv = {"python3", "-c", script, dir.path()};
    for (int flags : kHeaderFlagSets) argv.push_back(std::to_string(flags));
    // compressible(5000) goes in on stdin and becomes the body of every member.
    auto r = test::run(argv, compressible(5000));
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, std::string> made;
    for (int flags : kHeaderFlagSets)
      made[flags] = test::readFile(dir.file(std::to_string(flags) + ".gz"));
    return made;
  }();
  return fixtures;
}

// gzip -t exits with 0 only when it finds the whole stream valid.
bool gzipAccepts(const std::string& gz) { return test::run({"gzip", "-t"}, gz).status == 0; }

// Decompresses `gz` with our reader, its input arriving `chunk` bytes at a
// time and read into a buffer of `bufSize` bytes.
Result<std::string> gunzip(const std::string& gz, size_t chunk = kWhole, size_t bufSize = 4096) {
  MemoryReader in(gz, chunk);
  auto reader = GzipReader::open(in);
  if (!reader) return std::move(reader).error();
  std::string out;
  std::string buf(bufSize, '\0');
  // Reads until a read returns 0. An error is returned as soon as it appears, and any output
  // gathered before it is dropped.
  for (;;) {
    auto n = (*reader)->read(asWritableBytes(buf));
    if (!n) return std::move(n).error();
    if (*n == 0) return out;
    out.append(buf, 0, *n);
  }
}

TEST(GzipReader, ReadsWhatGzipWrote) {
  ORVANE_NEEDS_PEERS();
  const std::vector<std::string> inputs = {"", "hello\n", test::randomBytes(200000, 7),
                                           compressible(1 << 20)};
  struct Reading {
    size_t chunk;
    size_t bufSize;
  };
  for (const auto& data : inputs) {
    const std::string gz = gzipOf(data);
    // Small chunks split the header and the deflate data across input reads. Buffers of 1 or 3
    // bytes make each read return only a few bytes of output.
    for (Reading how : {Reading{kWhole, 65536}, Reading{7, 1}, Reading{1, 4096}, Reading{513, 3}}) {
      // Of these inputs, only the 1 MiB compressible one is larger than 300000 bytes, so only it
      // skips the 1- and 3-byte buffers.
      if (how.bufSize < 4 && data.size() > 300000) continue;  // one byte per call is slow
      auto out = gunzip(gz, how.chunk, how.bufSize);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(*out, data) << "size " << data.size() << " chunk " << how.chunk;
    }
  }
}

TEST(GzipReader, SkipsOptionalHeaderFields) {
  ORVANE_NEEDS_PEERS();
  const std::string data = compressible(5000);
  for (int flags : kHeaderFlagSets) {
    const std::string& gz = headerFieldFixtures().at(flags);
    // Checking the fixture with gzip first means a failure below points at our reader, not at the
    // fixture.
    ASSERT_TRUE(gzipAccepts(gz)) << "fixture flags " << flags;
    // A chunk of 1 makes every header field, including the 300-byte extra field, arrive one byte
    // at a time.
    for (size_t chunk : {kWhole, size_t{1}}) {
      auto out = gunzip(gz, chunk);
      ASSERT_TRUE(out) << "flags " << flags << ": " << out.error().text();
      EXPECT_EQ(*out, data) << "flags " << flags;
    }
  }
}

TEST(GzipReader, RefusesWrongHeaderCrc) {
  ORVANE_NEEDS_PEERS();
  std::string gz = headerFieldFixtures().at(0x1e);  // FHCRC after FEXTRA, FNAME, FCOMMENT
  // Nine bytes past the start of "name.tar" is just past its NUL, which is the first byte of the
  // comment. Changing that byte makes the CRC computed over the header differ from the stored
  // FHCRC value.
  const size_t crcAt = gz.find("name.tar") + 9;
  gz[crcAt] = static_cast<char>(gz[crcAt] ^ 1);
  EXPECT_FALSE(gzipAccepts(gz));
  auto out = gunzip(gz);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), std::string(kGzipInvalidHeaderChecksum));
}

TEST(GzipReader, ReadsConcatenatedMembersAsOneStream) {
  ORVANE_NEEDS_PEERS();
  const std::string big = test::randomBytes(70000, 3);
  // The empty member adds no bytes to the output. The last member carries every optional header
  // field, so header parsing must restart cleanly at each member boundary.
  const std::string gz = gzipOf("abc") + gzipOf("") + gzipOf(big) + headerFieldFixtures().at(0x1e);
  const std::string expected = "abc" + big + compressible(5000);
  ASSERT_EQ(test::run({"gzip", "-dc"}, gz).out, expected);
  // A chunk of 10 splits reads across the joins between members.
  for (size_t chunk : {kWhole, size_t{1}, size_t{10}}) {
    auto out = gunzip(gz, chunk);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, expected);
  }
}

TEST(GzipReader, OpenRefusesWhatIsNotGzip) {
  ORVANE_NEEDS_PEERS();
  std::string methodStored = gzipOf("x");
  // Byte 2 is the compression method, and 8 (deflate) is the only one accepted.
  methodStored[2] = 7;
  std::string reservedFlag = gzipOf("x");
  // 0x20 is one of the flag bits that RFC 1952 leaves reserved.
  reservedFlag[3] = 0x20;
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  } cases[] = {
      {"empty", "", std::string(kGzipInvalidHeader)},
      {"text", "Salted__ not really\n", std::string(kGzipInvalidHeader)},
      {"first magic byte only", "\x1f", std::string(kGzipUnexpectedEof)},
      {"second magic byte wrong", "\x1f\x8c\x08\x00", std::string(kGzipInvalidHeader)},
      {"header cut short", gzipOf("x").substr(0, 6), std::string(kGzipUnexpectedEof)},
      {"zip", "PK\x03\x04rest", std::string(kGzipInvalidHeader)},
      {"other method", methodStored, std::string(kGzipUnsupportedMethod)},
      {"reserved flag", reservedFlag, std::string(kGzipInvalidHeader)},
  };
  // An empty input gives an invalid-header error, but a lone 0x1f gives an unexpected-EOF error,
  // because the input ends before the reader can tell a wrong second byte from a cut one.
  for (const auto& c : cases) {
    MemoryReader in(c.input);
    auto reader = GzipReader::open(in);
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().text(), c.error) << c.name;
  }
}

TEST(GzipReader, ReportsDamagedStreams) {
  ORVANE_NEEDS_PEERS();
  const std::string data = test::randomBytes(100000, 11);
  const std::string gz = gzipOf(data);
  const size_t n = gz.size();
  auto flip = [&](size_t at) {
    std::string s = gz;
    // XOR with 0x40 changes exactly one bit of the chosen byte.
    s[at] = static_cast<char>(s[at] ^ 0x40);
    return s;
  };
  // A first deflate byte whose block type is the reserved 3.
  std::string badBlockType = gz;
  // Because the header is ten bytes, byte 10 is the first deflate byte. 0x07 sets BFINAL in bit 0,
  // and bits 1 and 2 give block type 3.
  badBlockType[10] = static_cast<char>(0x07);
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  } cases[] = {
      {"crc", flip(n - 6), std::string(kGzipInvalidChecksum)},
      {"length", flip(n - 2), std::string(kGzipInvalidLength)},
      {"cut inside the data", gz.substr(0, n / 2), std::string(kGzipUnexpectedEof)},
      {"cut before the trailer", gz.substr(0, n - 8), std::string(kGzipUnexpectedEof)},
      {"cut inside the trailer", gz.substr(0, n - 3), std::string(kGzipUnexpectedEof)},
      {"bad block type", badBlockType, std::string(kGzipInvalidData)},
      {"damaged second member", gz + gz.substr(0, n - 1), std::string(kGzipUnexpectedEof)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(gzipAccepts(c.input)) << "gzip accepts the fixture " << c.name;
    // A chunk of 5 makes the trailer and the cuts fall across reads.
    for (size_t chunk : {kWhole, size_t{5}}) {
      auto out = gunzip(c.input, chunk);
      ASSERT_FALSE(out) << c.name;
      EXPECT_THAT(out.error().text(), StartsWith(c.error)) << c.name;
    }
  }
}

TEST(GzipReader, NulPaddingAfterTheLastMemberIsIgnoredOtherBytesAreNot) {
  ORVANE_NEEDS_PEERS();
  const std::string gz = gzipOf("content");
  const std::string padded = gz + std::string(10000, '\0');
  // The 10000 NULs span many 999-byte reads, and all of them must be skipped.
  EXPECT_TRUE(gzipAccepts(padded));
  auto out = gunzip(padded, 999);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "content");

  // Each tail makes the reader report trailing garbage, never an invalid header, even when the
  // tail starts like a magic number. The 600 NULs run past one 512-byte read before the 'x'
  // appears, so NUL padding alone cannot end the check.
  for (const std::string& tail : {std::string("garbage"), std::string("\x1f"),
                                  std::string("\x1f\x8c"), std::string(600, '\0') + "x"}) {
    // gzip warns (status 2) or fails (status 1).
    EXPECT_NE(test::run({"gzip", "-dc"}, gz + tail).status, 0);
    auto bad = gunzip(gz + tail, 512);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), std::string(kGzipTrailingGarbage));
  }
}

// Delivers `data`, then fails.
class FailingReader final : public Reader {
 public:
  // Members are built in the order they are declared, so data_ is filled before in_ is constructed
  // over it.
  explicit FailingReader(std::string data) : data_(std::move(data)), in_(data_) {}
  Result<size_t> read(Bytes buf) override {
    auto n = in_.read(buf);
    // Once the data is used up, this read and every later one fail with this error and code 5.
    if (n && *n == 0) return Error::make("read /cases/x.tgz: Input/output error", 5);
    return n;
  }

 private:
  std::string data_;
  MemoryReader in_;
};

TEST(GzipReader, ReaderErrorComesBackUnchangedAndStays) {
  ORVANE_NEEDS_PEERS();
  const Error cause = Error::make("read /cases/x.tgz: Input/output error", 5);
  FailingReader empty("");
  auto atOpen = GzipReader::open(empty);
  ASSERT_FALSE(atOpen);
  // The error must pass through equal to the reader's own error, not replaced by a gzip error
  // text.
  EXPECT_EQ(atOpen.error(), cause);

  const std::string gz = gzipOf(test::randomBytes(50000));
  FailingReader half(gz.substr(0, gz.size() / 2));
  auto reader = GzipReader::open(half);
  ASSERT_TRUE(reader);
  std::string buf(4096, '\0');
  // Starting at 1 makes the loop read at least once.
  Result<size_t> n = size_t{1};
  while (n && *n > 0) n = (*reader)->read(asWritableBytes(buf));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), cause);
  // Another read after the failure must give the same error.
  auto again = (*reader)->read(asWritableBytes(buf));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), cause);
}

// ---- writers ----
// GzipWriter over zlib and ParallelGzipWriter (libdeflate on the workers)
// are one member writer over two deflate back ends: every case runs on both.

template <typename W>
class GzipWriters : public ::testing::Test {};

struct WriterNames {
  template <typename W>
  static std::string GetName(int) {
    // The index argument is not used; the test names carry only the writer type.
    return std::is_same_v<W, ParallelGzipWriter> ? "Parallel" : "Zlib";
  }
};

using WriterTypes = ::testing::Types<GzipWriter, ParallelGzipWriter>;
TYPED_TEST_SUITE(GzipWriters, WriterTypes, WriterNames);

template <typename W>
Result<std::string> gzipWith(const GzipOptions& options, const std::vector<std::string>& writes) {
  StringWriter out;
  auto writer = W::open(out, options);
  if (!writer) return std::move(writer).error();
  for (const auto& w : writes) {
    // Each string becomes one separate write call. close() must succeed before the output is
    // returned.
    if (Error err = (*writer)->write(asBytes(w))) return err;
  }
  if (Error err = (*writer)->close()) return err;
  return out.str();
}

TYPED_TEST(GzipWriters, HeaderBytesAreExact) {
  ORVANE_NEEDS_PEERS();
  GzipOptions options;
  options.name = "decrypted_caf\xc3\xa9.tar.gz";  // "é" is U+00E9
  options.comment = "Decrypted by Orvane Decrypter Tool";
  options.mtime = 0x65a1b2c3;
  auto gz = gzipWith<TypeParam>(options, {"tar bytes"});
  ASSERT_TRUE(gz) << gz.error().text();
  // Magic 1f 8b, method 08, flags 0x18 (FNAME 0x08 | FCOMMENT 0x10), mtime 0x65a1b2c3 in
  // little-endian order (c3 b2 a1 65), XFL 00 and OS ff. The UTF-8 é (c3 a9) becomes the single
  // Latin-1 byte e9.
  const std::string expected = std::string("\x1f\x8b\x08\x18\xc3\xb2\xa1\x65\x00\xff", 10) +
                               "decrypted_caf\xe9.tar.gz" + std::string(1, '\0') +
                               "Decrypted by Orvane Decrypter Tool" + std::string(1, '\0');
  EXPECT_EQ(gz->substr(0, expected.size()), expected);
  EXPECT_TRUE(gzipAccepts(*gz));
  EXPECT_EQ(test::run({"gzip", "-dc"}, *gz).out, "tar bytes");
}

TYPED_TEST(GzipWriters, OmitsNameAndCommentWhenEmpty) {
  ORVANE_NEEDS_PEERS();
  auto gz = gzipWith<TypeParam>({}, {"x"});
  ASSERT_TRUE(gz);
  // With no options, flags and mtime are zero and the name and comment are left out.
  EXPECT_EQ(gz->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_TRUE(gzipAccepts(*gz));
}

TYPED_TEST(GzipWriters, LatinOneBoundaries) {
  ORVANE_NEEDS_PEERS();
  GzipOptions options;
  // The two ends of the two-byte UTF-8 range that Latin-1 covers, each written as one byte.
  options.name = "\xc2\x80\xc3\xbf";  // U+0080 and U+00FF
  options.comment = "\x01~";
  auto gz = gzipWith<TypeParam>(options, {});
  ASSERT_TRUE(gz) << gz.error().text();
  EXPECT_EQ(gz->substr(3, 1), "\x18");
  // Right after the ten-byte header: 80 ff NUL for the name, then 01 ~ NUL for the comment.
  EXPECT_EQ(gz->substr(10, 6), std::string("\x80\xff\0\x01~\0", 6));
  EXPECT_TRUE(gzipAccepts(*gz));
}

TYPED_TEST(GzipWriters, RefusesHeaderStringsOutsideLatinOneAtFirstWrite) {
  struct Case {
    std::string name;
    std::string comment;
  } cases[] = {
      {"\xc4\x81.tar.gz", ""},        // U+0101
      {"price\xe2\x82\xac", ""},      // U+20AC
      {"emoji\xf0\x9f\x94\x91", ""},  // U+1F511
      {std::string("a\0b", 3), ""},   // NUL
      {"latin1 \xe9 as is", ""},      // not UTF-8
      {"overlong \xc0\xa9", ""},      // overlong form
      {"cut \xc3", ""},               // sequence cut short
      {"ok", "comment \xc4\x81"},     // the comment follows the same rule
  };
  for (const auto& c : cases) {
    // The error must appear at the first write, and also at a close() that has no write before it.
    for (bool writeFirst : {true, false}) {
      StringWriter out;
      auto writer = TypeParam::open(out, {c.name, c.comment, 0, -1});
      ASSERT_TRUE(writer);
      Error err = writeFirst ? (*writer)->write(asBytes("data")) : (*writer)->close();
      EXPECT_EQ(err.text(), std::string(kGzipNotLatin1)) << c.name << c.comment;
      // The header is refused before any byte of it is written.
      EXPECT_EQ(out.str(), "") << "nothing may be written";
      EXPECT_EQ((*writer)->close().text(), std::string(kGzipNotLatin1));
    }
  }
}

TYPED_TEST(GzipWriters, OutputDecompressesWithGzipAndOurReader) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    std::string data;
    size_t writeSize;
  } cases[] = {
      {"", 1},
      {"a", 1},
      {test::randomBytes(300000, 5), 65536},
      {test::randomBytes(100000, 9), 1},
      {compressible(3 << 20), 3 << 20},
  };
  for (const auto& c : cases) {
    std::vector<std::string> writes;
    for (size_t i = 0; i < c.data.size(); i += c.writeSize)
      writes.push_back(c.data.substr(i, c.writeSize));
    auto gz = gzipWith<TypeParam>({"out.tar.gz", "c", 7, -1}, writes);
    ASSERT_TRUE(gz) << gz.error().text();
    EXPECT_TRUE(gzipAccepts(*gz)) << c.data.size();
    EXPECT_EQ(test::run({"gzip", "-dc"}, *gz).out, c.data);
    auto back = gunzip(*gz, 1000);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.data);
  }
}

// Accepts `allowed` bytes, then fails.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(size_t allowed) : allowed_(allowed) {}
  // A write larger than the remaining allowance fails as a whole with code 28, and none of it is
  // counted.
  Error write(ConstBytes buf) override {
    if (buf.size() > allowed_)
      return Error::make("write /cases/out.tar.gz: No space left on device", 28);
    allowed_ -= buf.size();
    return {};
  }

 private:
  size_t allowed_;
};

TYPED_TEST(GzipWriters, WriterErrorsComeBackUnchangedAndStay) {
  const Error cause = Error::make("write /cases/out.tar.gz: No space left on device", 28);
  // An allowance of 0 fails while writing the header. An allowance of 100 passes the header but
  // fails on the incompressible body.
  for (size_t allowed : {size_t{0}, size_t{100}}) {
    FailingWriter out(allowed);
    auto writer = TypeParam::open(out, {"n", "c", 0, -1});
    ASSERT_TRUE(writer);
    Error err = (*writer)->write(asBytes(test::randomBytes(200000)));
    // A write may be buffered without failing, so close() is what flushes the rest and meets the
    // error.
    if (!err) err = (*writer)->close();
    EXPECT_EQ(err, cause);
    EXPECT_EQ((*writer)->write(asBytes("x")), cause);
    EXPECT_EQ((*writer)->close(), cause);
  }
  // Over several batches of the parallel writer's blocks: in the header, in
  // the first batch's blocks, in a later batch, in the trailer.
  const size_t block = ParallelGzipWriter::kBlockSize;
  // Two full batches plus 5 bytes, so the second batch is partly filled.
  const std::string data = test::randomBytes(block * ParallelGzipWriter::kBlocksPerWorker * parallelism() * 2 + 5, 3);
  // The header here is 14 bytes (10 + "n" + NUL + "c" + NUL) and the trailer is 8. Random data
  // does not shrink under deflate, so the output exceeds data.size() + 20 and the last allowance
  // still runs out.
  for (size_t allowed : {size_t{0}, size_t{100}, 2 * block, data.size() + 20}) {
    SCOPED_TRACE(allowed);
    FailingWriter out(allowed);
    auto writer = TypeParam::open(out, {"n", "c", 0, -1});
    ASSERT_TRUE(writer);
    Error err;
    // Stops at the first failed write; the checks below then compare that error.
    for (size_t i = 0; i < data.size() && !err; i += 65536) {
      err = (*writer)->write(asBytes(std::string_view(data).substr(i, 65536)));
    }
    if (!err) err = (*writer)->close();
    EXPECT_EQ(err, cause);
    EXPECT_EQ((*writer)->write(asBytes("x")), cause);
    EXPECT_EQ((*writer)->close(), cause);
  }
}

TYPED_TEST(GzipWriters, UseAfterCloseIsRefused) {
  StringWriter out;
  auto writer = TypeParam::open(out);
  ASSERT_TRUE(writer);
  ASSERT_FALSE((*writer)->close());
  const std::string closed = out.str();
  EXPECT_EQ((*writer)->write(asBytes("x")).text(), std::string(kGzipClosed));
  EXPECT_EQ((*writer)->close().text(), std::string(kGzipClosed));
  EXPECT_EQ(out.str(), closed);
  // Placed after the refusal checks so that those checks still run when gzip is missing.
  ORVANE_NEEDS_PEERS();
  // A member closed with no data decompresses to nothing.
  EXPECT_EQ(test::run({"gzip", "-dc"}, closed).out, "");
}

}  // namespace
}  // namespace orvane
