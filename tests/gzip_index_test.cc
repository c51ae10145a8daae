// Random access into streams made by gzip: reads from any offset give the
// bytes gzip -d gives, start at the nearest access point instead of the
// beginning (counted through the file layer), cross member boundaries, and
// keep checking a member's trailer after starting in its middle.
#include "decrypter/formats/gzip_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decrypter/formats/gzip.h"
#include "decrypter/platform/file.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using test::run;
using test::ScratchDir;

// Small enough that a few MiB hold dozens of points.
constexpr int64_t kSpacing = 64 * 1024;

std::string numberedLines(size_t bytes, const std::string& tag) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += tag + " line " + std::to_string(i * 7919 % 100003) + "\n";
  return s;
}

std::string gzipOf(const std::string& data, const std::string& level = "-6") {
  auto r = run({"gzip", "-c", level}, data);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The bytes from `offset` (at most `n`) read through a fresh reader.
std::string readAt(const std::string& path, GzipIndex& index, int64_t offset, size_t n) {
  auto in = openGzipAt(path, index, offset);
  EXPECT_TRUE(in) << in.error().text();
  if (!in) return {};
  std::string out(n, '\0');
  auto got = readFull(**in, asWritableBytes(out));
  EXPECT_TRUE(got) << got.error().text();
  out.resize(got ? *got : 0);
  return out;
}

struct Stream {
  const char* what;
  std::string plain;
  std::string gzip;
};

std::vector<Stream> streams() {
  const std::string a = numberedLines(3 << 20, "first");
  const std::string b = numberedLines(1 << 20, "second");
  const std::string c(300 * 1024, 'z');  // long stretches of stored-back references
  return {
      {"one member", a, gzipOf(a)},
      {"fastest level", a, gzipOf(a, "-1")},
      {"three members", a + b + c, gzipOf(a) + gzipOf(b, "-9") + gzipOf(c)},
  };
}

TEST(GzipIndexTest, ReadsFromAnyOffsetWhatGzipDecompresses) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.what);
    const std::string path = dir.file("data.gz");
    test::writeFile(path, s.gzip);
    ASSERT_EQ(run({"gzip", "-dc", path}).out, s.plain);
    GzipIndex index(kSpacing);
    // The first pass reads it all and leaves points behind.
    EXPECT_EQ(readAt(path, index, 0, s.plain.size() + 1), s.plain);
    EXPECT_EQ(index.length(), static_cast<int64_t>(s.plain.size()));
    // A point is made at the first block boundary past each spacing, so
    // they lie further apart where blocks are long.
    EXPECT_GE(index.pointCount(), 5u);
    for (auto point = index.pointBefore(int64_t{1} << 40); point != nullptr;) {
      auto before = index.pointBefore(point->out - 1);
      EXPECT_GE(point->out - (before ? before->out : 0), kSpacing);
      point = before;
    }
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i) {
      const int64_t at = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(s.plain.size()))(random);
      ReadCounter counter;
      ASSERT_EQ(readAt(path, index, at, 3000), s.plain.substr(static_cast<size_t>(at), 3000)) << at;
      // Never more than a few gaps' worth of compressed input.
      EXPECT_LT(counter.bytes(), 256 * 1024) << at;
    }
    EXPECT_EQ(readAt(path, index, static_cast<int64_t>(s.plain.size()) + 10, 10), "");
  }
}

TEST(GzipIndexTest, PointsAreAddedByWhicheverReadGoesFurthest) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string plain = numberedLines(2 << 20, "lazy");
  const std::string path = dir.file("lazy.gz");
  test::writeFile(path, gzipOf(plain));
  GzipIndex index(kSpacing);
  EXPECT_EQ(index.pointBefore(int64_t{1} << 40), nullptr);
  // A read in the middle inflates up to it and leaves points on the way,
  const int64_t middle = static_cast<int64_t>(plain.size() / 2);
  EXPECT_EQ(readAt(path, index, middle, 100), plain.substr(static_cast<size_t>(middle), 100));
  const size_t made = index.pointCount();
  EXPECT_GE(made, 2u);
  EXPECT_FALSE(index.length());
  auto last = index.pointBefore(middle);
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->out, middle);
  EXPECT_GT(last->out, middle - 2 * kSpacing);
  // so that a read before it starts close by; reading it again adds none.
  {
    ReadCounter counter;
    EXPECT_EQ(readAt(path, index, middle - 1000, 100), plain.substr(static_cast<size_t>(middle - 1000), 100));
    EXPECT_LT(counter.bytes(), 256 * 1024);
  }
  EXPECT_EQ(index.pointCount(), made);
  // A read beyond goes on from the last point and adds more.
  const int64_t late = static_cast<int64_t>(plain.size()) - 50;
  EXPECT_EQ(readAt(path, index, late, 100), plain.substr(static_cast<size_t>(late)));
  EXPECT_GT(index.pointCount(), made);
  EXPECT_EQ(index.length(), static_cast<int64_t>(plain.size()));
}

// A reader started at a point carries the member's CRC-32 on, so damage to
// the data or to the trailer after the point is still found.
TEST(GzipIndexTest, ReadsFromAPointStillCheckTheMember) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string plain = numberedLines(2 << 20, "checked");
  const std::string good = gzipOf(plain);
  const std::string path = dir.file("checked.gz");
  test::writeFile(path, good);
  GzipIndex index(kSpacing);
  ASSERT_EQ(readAt(path, index, 0, plain.size()), plain);
  const auto point = index.pointBefore(static_cast<int64_t>(plain.size()) - 1);
  ASSERT_NE(point, nullptr);
  ASSERT_GT(point->out, 0);

  struct Case {
    const char* what;
    size_t at;  // the byte of the compressed stream flipped
    std::string_view error;
  } cases[] = {
      {"trailer CRC", good.size() - 8, kGzipInvalidChecksum},
      {"trailer length", good.size() - 2, kGzipInvalidLength},
      {"deflate data after the point", static_cast<size_t>(point->in) + (good.size() - point->in) / 2,
       kGzipInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad[c.at] = static_cast<char>(bad[c.at] ^ 0x55);
    test::writeFile(path, bad);
    auto in = openGzipAt(path, index, point->out);
    ASSERT_TRUE(in) << in.error().text();
    StringWriter sink;
    auto copied = copyStream(**in, sink);
    ASSERT_FALSE(copied);
    // Flipped deflate bits may also surface as a checksum mismatch.
    EXPECT_TRUE(copied.error().text().starts_with(c.error) ||
                (c.error == kGzipInvalidData && copied.error().text() == kGzipInvalidChecksum))
        << copied.error().text();
  }
}

}  // namespace
}  // namespace orvane
