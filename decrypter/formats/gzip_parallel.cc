#include "decrypter/formats/gzip_parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "decrypter/workers.h"

namespace orvane {
namespace {

constexpr size_t kDictionarySize = 32 * 1024;  // deflate's window
constexpr size_t kBlocksPerWorker = 4;         // a batch keeps every worker busy for a while

void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

ConstBytes bytesOf(const std::vector<uint8_t>& v) { return {reinterpret_cast<const std::byte*>(v.data()), v.size()}; }

struct Block {
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  bool failed = false;
};

// One raw deflate stream, reset for every block it compresses.
struct Compressor {
  z_stream z{};
  bool ready = false;
};

}  // namespace

struct ParallelGzipWriter::State {
  std::vector<Block> blocks;  // one batch
  size_t full = 0;            // blocks[0, full) are full; blocks[full] is being filled
  std::vector<Compressor> compressors;
  std::vector<uint8_t> dictionary;  // the input's last 32 KiB before blocks[0]
  bool headerWritten = false;
  bool closed = false;
  uint32_t crc = 0;
  uint32_t isize = 0;
  Error failed;

  // Compresses blocks[i] into its `out`, the 32 KiB before it as dictionary;
  // the stream's last block ends it, every other one ends on a byte boundary.
  void compress(Compressor& c, size_t i, bool final, int level) {
    Block& b = blocks[i];
    if (!c.ready) {
      if (deflateInit2(&c.z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        b.failed = true;
        return;
      }
      c.ready = true;
    } else if (deflateReset(&c.z) != Z_OK) {
      b.failed = true;
      return;
    }
    const std::vector<uint8_t>& before = i == 0 ? dictionary : blocks[i - 1].in;
    const size_t dictLen = std::min(before.size(), kDictionarySize);
    if (dictLen > 0 &&
        deflateSetDictionary(&c.z, before.data() + before.size() - dictLen, static_cast<uInt>(dictLen)) != Z_OK) {
      b.failed = true;
      return;
    }
    b.crc = static_cast<uint32_t>(crc32(0, b.in.data(), static_cast<uInt>(b.in.size())));
    c.z.next_in = b.in.data();
    c.z.avail_in = static_cast<uInt>(b.in.size());
    b.out.resize(deflateBound(&c.z, b.in.size()) + 16);
    const int flush = final ? Z_FINISH : Z_SYNC_FLUSH;
    size_t have = 0;
    for (;;) {
      c.z.next_out = b.out.data() + have;
      c.z.avail_out = static_cast<uInt>(b.out.size() - have);
      const int ret = deflate(&c.z, flush);
      have = b.out.size() - c.z.avail_out;
      if (ret == Z_STREAM_ERROR) {
        b.failed = true;
        return;
      }
      if (final ? ret == Z_STREAM_END : c.z.avail_out != 0) break;
      b.out.resize(b.out.size() * 2);
    }
    b.out.resize(have);
  }
};

ParallelGzipWriter::ParallelGzipWriter(Writer& out, GzipOptions options)
    : out_(out), options_(std::move(options)), s_(std::make_unique<State>()) {
  s_->blocks.resize(kBlocksPerWorker * parallelism());
  s_->compressors.resize(parallelism());
  s_->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
}

ParallelGzipWriter::~ParallelGzipWriter() {
  for (Compressor& c : s_->compressors) {
    if (c.ready) deflateEnd(&c.z);
  }
}

Result<std::unique_ptr<ParallelGzipWriter>> ParallelGzipWriter::open(Writer& out, GzipOptions options) {
  return std::unique_ptr<ParallelGzipWriter>(new ParallelGzipWriter(out, std::move(options)));
}

Error ParallelGzipWriter::fail(Error err) {
  s_->failed = err;
  return err;
}

Error ParallelGzipWriter::writeHeader() {
  auto header = gzipHeader(options_);
  if (!header) return std::move(header).error();
  if (Error err = out_.write(asBytes(*header))) return err;
  s_->headerWritten = true;
  return {};
}

// Compresses the full blocks of the batch (and with `last` the one being
// filled, even when empty: it ends the stream), writes them in order and
// starts the next batch.
Error ParallelGzipWriter::compressBatch(bool last) {
  State& s = *s_;
  const size_t count = last ? s.full + 1 : s.full;
  const size_t parts = std::min(count, s.compressors.size());
  std::atomic<size_t> next{0};
  runParallel(parts, [&](size_t part) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      s.compress(s.compressors[part], i, last && i + 1 == count, options_.level);
    }
  });
  for (size_t i = 0; i < count; ++i) {
    Block& b = s.blocks[i];
    if (b.failed) return Error::make(kGzipInternal);
    if (Error err = out_.write(bytesOf(b.out))) return err;
    s.crc = static_cast<uint32_t>(crc32_combine(s.crc, b.crc, static_cast<z_off_t>(b.in.size())));
    s.isize += static_cast<uint32_t>(b.in.size());
  }
  const std::vector<uint8_t>& tail = s.blocks[count - 1].in;
  s.dictionary.assign(tail.end() - static_cast<ptrdiff_t>(std::min(tail.size(), kDictionarySize)), tail.end());
  for (size_t i = 0; i < count; ++i) s.blocks[i].in.clear();
  s.full = 0;
  return {};
}

Error ParallelGzipWriter::write(ConstBytes buf) {
  State& s = *s_;
  if (s.failed) return s.failed;
  if (s.closed) return Error::make(kGzipClosed);
  if (!s.headerWritten) {
    if (Error err = writeHeader()) return fail(std::move(err));
  }
  auto* p = reinterpret_cast<const uint8_t*>(buf.data());
  size_t left = buf.size();
  while (left > 0) {
    std::vector<uint8_t>& in = s.blocks[s.full].in;
    const size_t take = std::min(left, kBlockSize - in.size());
    in.insert(in.end(), p, p + take);
    p += take;
    left -= take;
    if (in.size() == kBlockSize && ++s.full == s.blocks.size()) {
      if (Error err = compressBatch(false)) return fail(std::move(err));
    }
  }
  return {};
}

Error ParallelGzipWriter::close() {
  State& s = *s_;
  if (s.failed) return s.failed;
  if (s.closed) return Error::make(kGzipClosed);
  if (!s.headerWritten) {
    if (Error err = writeHeader()) return fail(std::move(err));
  }
  if (Error err = compressBatch(true)) return fail(std::move(err));
  uint8_t trailer[8];
  storeLe32(trailer, s.crc);
  storeLe32(trailer + 4, s.isize);
  if (Error err = out_.write(ConstBytes(reinterpret_cast<const std::byte*>(trailer), sizeof trailer))) {
    return fail(std::move(err));
  }
  s.closed = true;
  return {};
}

}  // namespace orvane
