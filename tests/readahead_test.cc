// ReadAhead: the source's bytes, end and failure in the source's order,
// however the two sides cut their reads; never more than its buffers ahead
// of the consumer; stopped cleanly part-way.
#include "decrypter/formats/readahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

#include "decrypter/formats/stream.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// Delivers `data` in pieces of at most `chunk` bytes, then fails with
// `failure` (if any) instead of ending; counts what it delivered.
class CountingReader final : public Reader {
 public:
  CountingReader(std::string data, size_t chunk, Error failure = {})
      : data_(std::move(data)), chunk_(chunk), failure_(std::move(failure)) {}
  Result<size_t> read(Bytes buf) override {
    if (pos_ == data_.size() && failure_) return failure_;
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    delivered += n;
    return n;
  }
  std::atomic<size_t> delivered{0};

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  Error failure_;
};

// Reads everything through `in` in reads of `size`; stops at the first error.
std::pair<std::string, Error> drain(Reader& in, size_t size, const std::function<void(size_t)>& each = {}) {
  std::string out, buf(size, '\0');
  for (;;) {
    auto n = in.read(asWritableBytes(buf));
    if (!n) return {out, std::move(n).error()};
    if (*n == 0) return {out, Error()};
    out.append(buf, 0, *n);
    if (each) each(out.size());
  }
}

TEST(ReadAhead, SameBytesEndAndFailureInOrder) {
  const Error cause = Error::make("read /cases/in.enc: Input/output error", 5);
  for (size_t size : {0, 1, 4095, 4096, 4097, 100000}) {
    for (bool fails : {false, true}) {
      for (auto [chunk, bufferSize, readSize] :
           {std::tuple<size_t, size_t, size_t>{1000, 4096, 4096}, {7, 4096, 100}, {100000, 1000, 65536}, {3, 5, 2}}) {
        SCOPED_TRACE(std::to_string(size) + (fails ? " failing" : "") + " chunk " + std::to_string(chunk) + " buffer " +
                     std::to_string(bufferSize) + " read " + std::to_string(readSize));
        const std::string data = test::randomBytes(size, static_cast<uint32_t>(size));
        CountingReader source(data, chunk, fails ? cause : Error());
        ReadAhead ahead(source, bufferSize, 3);
        auto [got, err] = drain(ahead, readSize);
        EXPECT_TRUE(got == data);
        EXPECT_EQ(err, fails ? cause : Error());
        // The outcome stays.
        std::string more(8, '\0');
        auto again = ahead.read(asWritableBytes(more));
        if (fails) {
          ASSERT_FALSE(again);
          EXPECT_EQ(again.error(), cause);
        } else {
          ASSERT_TRUE(again);
          EXPECT_EQ(*again, 0u);
        }
      }
    }
  }
}

// The readings taken on the thread reach the consumer's thread in order,
// one per buffer started, the source's last reading included.
TEST(ReadAhead, ReadingsOfTheSourceReachTheConsumer) {
  for (size_t size : {1000, 4096, 40000}) {
    CountingReader source(test::randomBytes(size, 4), 700);
    std::vector<int64_t> seen;
    const auto consumer = std::this_thread::get_id();
    bool elsewhere = false;
    ReadAhead ahead(
        source, 4096, 2, [&] { return static_cast<int64_t>(source.delivered.load()); },
        [&](int64_t reading) {
          seen.push_back(reading);
          elsewhere |= std::this_thread::get_id() != consumer;
        });
    auto [got, err] = drain(ahead, 1000);
    EXPECT_EQ(got.size(), size);
    EXPECT_FALSE(elsewhere);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), static_cast<int64_t>(size)) << size;
    EXPECT_GE(seen.size(), (size + 4095) / 4096);
  }
}

TEST(ReadAhead, StaysWithinItsBuffersOfTheConsumer) {
  const size_t bufferSize = 4096, buffers = 3;
  CountingReader source(test::randomBytes(1 << 20, 3), 1000);
  ReadAhead ahead(source, bufferSize, buffers);
  size_t worst = 0;
  auto [got, err] = drain(ahead, 512, [&](size_t consumed) { worst = std::max(worst, source.delivered - consumed); });
  EXPECT_EQ(got.size(), size_t{1} << 20);
  // The filled buffers, and the one being filled.
  EXPECT_LE(worst, (buffers + 1) * bufferSize);
}

TEST(ReadAhead, StoppedPartWayWaitsForItsThread) {
  // A source far longer than what is read: the destructor must stop the
  // thread, which is blocked on full buffers, and return.
  CountingReader source(std::string(64 << 20, 'x'), 1 << 20);
  {
    ReadAhead ahead(source, 1 << 16, 2);
    std::string buf(100, '\0');
    ASSERT_TRUE(ahead.read(asWritableBytes(buf)));
  }
  EXPECT_LE(source.delivered, size_t{3} << 16);
}

}  // namespace
}  // namespace orvane
