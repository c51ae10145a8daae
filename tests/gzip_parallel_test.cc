// The parallel gzip writer checked by gzip -t, GNU tar, zlib's own inflate
// (one member, read in one go) and our reader, for sizes around its block
// and batch boundaries and for each kind of deflate block that can end a
// compressed block (stored, fixed and dynamic Huffman codes). The contract
// it shares with the zlib back end (header, refusals, sticky errors, use
// after close) is checked on both in gzip_test.cc.
#include "decrypter/formats/gzip_parallel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/formats/tar.h"
#include "decrypter/workers.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

constexpr size_t kBlock = ParallelGzipWriter::kBlockSize;

// Log-like text with stretches of random bytes, so that blocks both find
// matches and hold incompressible runs.
std::string mixed(size_t n, uint32_t seed) {
  std::string s;
  uint32_t i = seed;
  while (s.size() < n) {
    i = i * 1103515245 + 12345;
    if (i % 7 == 0) {
      s += test::randomBytes(1 + i % 3000, i);
    } else {
      s += "2019-05-" + std::to_string(i % 28) + " host" + std::to_string(i % 40) + " vlan route accept\n";
    }
  }
  s.resize(n);
  return s;
}

Result<std::string> parallelGzip(const std::string& data, size_t writeSize, const GzipOptions& options = {}) {
  StringWriter out;
  auto writer = ParallelGzipWriter::open(out, options);
  if (!writer) return std::move(writer).error();
  for (size_t i = 0; i < data.size(); i += writeSize) {
    if (Error err = (*writer)->write(asBytes(std::string_view(data).substr(i, writeSize)))) return err;
  }
  if (Error err = (*writer)->close()) return err;
  return out.str();
}

// zlib's inflate over the whole stream in one member: it must end exactly
// where the input does.
std::string zlibInflate(const std::string& gz, bool& oneMember) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int ret = Z_OK;
  char buf[65536];
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    ret = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  oneMember = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

Result<std::string> ourGunzip(const std::string& gz) {
  MemoryReader in(gz);
  auto reader = GzipReader::open(in);
  if (!reader) return std::move(reader).error();
  StringWriter out;
  auto n = copyStream(**reader, out);
  if (!n) return std::move(n).error();
  return out.str();
}

TEST(ParallelGzipWriter, SizesAroundBlockAndBatchBoundaries) {
  ORVANE_NEEDS_PEERS();
  const size_t batch = kBlock * ParallelGzipWriter::kBlocksPerWorker * parallelism();
  const size_t sizes[] = {0,          1,         kBlock - 1, kBlock,    kBlock + 1,
                          3 * kBlock, batch - 1, batch,      batch + 1, 2 * batch + kBlock / 2 + 3};
  for (size_t size : sizes) {
    const std::string data = mixed(size, static_cast<uint32_t>(size));
    for (size_t writeSize : {size_t{65536}, size_t{100003}}) {
      SCOPED_TRACE("size " + std::to_string(size) + " written " + std::to_string(writeSize) + " at a time");
      auto gz = parallelGzip(data, writeSize, {"out.tar.gz", "c", 7, -1});
      ASSERT_TRUE(gz) << gz.error().text();
      EXPECT_EQ(test::run({"gzip", "-t"}, *gz).status, 0);
      EXPECT_TRUE(test::run({"gzip", "-dc"}, *gz).out == data);
      bool oneMember = false;
      EXPECT_TRUE(zlibInflate(*gz, oneMember) == data);
      EXPECT_TRUE(oneMember);
      auto back = ourGunzip(*gz);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_TRUE(*back == data);
    }
  }
}

TEST(ParallelGzipWriter, JoinsBlocksWhateverKindOfDeflateBlockEndsThem) {
  ORVANE_NEEDS_PEERS();
  // Random bytes end a compressed block with a stored block, zeros with a
  // tiny Huffman-coded one; text with dynamic codes after several blocks.
  struct Case {
    const char* kind;
    std::string data;
  };
  const Case cases[] = {
      {"random", test::randomBytes(3 * kBlock + 77, 11)},
      {"zeros", std::string(3 * kBlock + 5, '\0')},
      {"one byte repeated then random", std::string(kBlock - 10, 'a') + test::randomBytes(2 * kBlock, 12)},
      {"random then text", test::randomBytes(kBlock - 100, 13) + mixed(2 * kBlock, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto gz = parallelGzip(c.data, 65536);
    ASSERT_TRUE(gz) << gz.error().text();
    EXPECT_EQ(test::run({"gzip", "-t"}, *gz).status, 0);
    bool oneMember = false;
    EXPECT_TRUE(zlibInflate(*gz, oneMember) == c.data);
    EXPECT_TRUE(oneMember);
  }
  // Blocks do compress: zeros take a few hundred bytes per block, not a
  // stored copy.
  auto zeros = parallelGzip(std::string(8 * kBlock, '\0'), 65536);
  ASSERT_TRUE(zeros);
  EXPECT_LT(zeros->size(), 8 * 2048u);
}

TEST(ParallelGzipWriter, HeaderMatchesTheSingleStreamWriter) {
  ORVANE_NEEDS_PEERS();
  GzipOptions options;
  options.name = "decrypted_caf\xc3\xa9.tar.gz";
  options.comment = "Decrypted by Orvane Decrypter Tool";
  options.mtime = 0x65a1b2c3;
  auto header = gzipHeader(options);
  ASSERT_TRUE(header);
  auto gz = parallelGzip(mixed(3 * kBlock, 5), kBlock, options);
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->substr(0, header->size()), *header);
  EXPECT_EQ(test::run({"gzip", "-dc"}, *gz).out, mixed(3 * kBlock, 5));
}

TEST(ParallelGzipWriter, TarThroughItListsAndExtractsWithGnuTar) {
  ORVANE_NEEDS_PEERS();
  StringWriter out;
  auto gz = ParallelGzipWriter::open(out, {"bundle.tar.gz", "", 0, -1});
  ASSERT_TRUE(gz);
  TarWriter tar(**gz);
  const size_t sizes[] = {0, 1, kBlock - 512, kBlock, 5 * kBlock + 17, 100};
  std::string listing;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string name = "m" + std::to_string(i);
    ASSERT_FALSE(tar.writeHeader(name, static_cast<int64_t>(sizes[i])));
    ASSERT_FALSE(tar.write(asBytes(mixed(sizes[i], static_cast<uint32_t>(i)))));
    listing += name + "\n";
  }
  ASSERT_FALSE(tar.close());
  ASSERT_FALSE((*gz)->close());
  auto list = test::run({"tar", "-tzf", "-"}, out.str());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, listing);
  auto member = test::run({"tar", "-xzOf", "-", "m4"}, out.str());
  EXPECT_TRUE(member.out == mixed(sizes[4], 4));
}

}  // namespace
}  // namespace orvane
