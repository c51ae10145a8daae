#include "decrypter/formats/gzip_parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "decrypter/workers.h"

namespace orvane {
namespace {

constexpr int kDefaultLevel = 6;  // the level zlib takes Z_DEFAULT_COMPRESSION for
constexpr size_t kScanBufferSize = 64 * 1024;

// zlib counts bytes in uInt, uLong and z_off_t, 32 bits on Windows. Every
// length handed to it here is one block's, or what deflate made of one block
// (at most its bound, a little more than the block), so the casts below
// cannot truncate.
static_assert(ParallelGzipWriter::kBlockSize <= std::numeric_limits<uInt>::max() / 2 &&
              ParallelGzipWriter::kBlockSize <= std::numeric_limits<z_off_t>::max() / 2);

ConstBytes bytesOf(const std::vector<uint8_t>& v) { return {reinterpret_cast<const std::byte*>(v.data()), v.size()}; }

struct Block {
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  bool failed = false;
};

// Where the last deflate block of a whole raw deflate stream starts and
// where the stream's data ends, in bits from its first byte.
struct StreamEnds {
  size_t lastHeaderBit = 0;
  size_t endBit = 0;
};

// One worker's tools, reused for every block it takes: libdeflate's
// compressor, zlib's inflate to find the ends of what it made, and zlib's
// deflate for a block libdeflate's output cannot be joined from.
struct Compressor {
  libdeflate_compressor* ld = nullptr;
  z_stream scan{};
  bool scanReady = false;
  std::vector<uint8_t> scanBuffer;
  z_stream z{};
  bool zReady = false;

  // Called by the deflater's destructor: a Compressor holds its resources
  // for the deflater's whole life.
  void release() {
    if (ld != nullptr) libdeflate_free_compressor(ld);
    if (scanReady) inflateEnd(&scan);
    if (zReady) deflateEnd(&z);
  }

  // Inflates `stream`, one raw deflate stream, block by block (zlib stops
  // at each block boundary with Z_BLOCK and tells the bits it has not used
  // of the last byte it took): the bit where its last block's header
  // starts and the bit after that block's end code. Fails unless the stream
  // inflates to exactly `length` bytes and fills its bytes to the last.
  std::optional<StreamEnds> findEnds(const std::vector<uint8_t>& stream, size_t length) {
    if (!scanReady) {
      if (inflateInit2(&scan, -MAX_WBITS) != Z_OK) return std::nullopt;
      scanReady = true;
      scanBuffer.resize(kScanBufferSize);
    } else if (inflateReset(&scan) != Z_OK) {
      return std::nullopt;
    }
    scan.next_in = const_cast<uint8_t*>(stream.data());
    scan.avail_in = static_cast<uInt>(stream.size());
    StreamEnds ends;
    for (;;) {
      scan.next_out = scanBuffer.data();
      scan.avail_out = static_cast<uInt>(scanBuffer.size());
      if (inflate(&scan, Z_BLOCK) != Z_OK) return std::nullopt;
      if ((scan.data_type & 128) == 0) continue;  // mid-block: the buffer filled
      const size_t bit = (stream.size() - scan.avail_in) * 8 - static_cast<size_t>(scan.data_type & 7);
      if ((scan.data_type & 64) == 0) {
        ends.lastHeaderBit = bit;
        continue;
      }
      ends.endBit = bit;
      break;
    }
    if (scan.total_out != length || (ends.endBit + 7) / 8 != stream.size()) return std::nullopt;
    return ends;
  }
};

// Ends the raw deflate stream in `out` so that another can follow it: its
// last block loses its final flag, and an empty stored block (what zlib's
// sync flush writes) takes it to a byte boundary.
void makeJoinable(std::vector<uint8_t>& out, const StreamEnds& ends) {
  out[ends.lastHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (ends.lastHeaderBit % 8)));
  if (ends.endBit % 8 != 0) out[ends.endBit / 8] &= static_cast<uint8_t>((1u << (ends.endBit % 8)) - 1);
  const size_t headerEnd = ends.endBit + 3;  // BFINAL 0, BTYPE 00: stored
  out.resize((headerEnd + 7) / 8, 0);
  const uint8_t lengths[] = {0x00, 0x00, 0xff, 0xff};  // LEN 0, NLEN its complement
  out.insert(out.end(), std::begin(lengths), std::end(lengths));
}

// The input cut into blocks of kBlockSize bytes, a batch of them
// compressed at once on the workers and written in order.
class ParallelDeflater final : public GzipWriter::Deflater {
 public:
  static constexpr size_t kBlockSize = ParallelGzipWriter::kBlockSize;

  explicit ParallelDeflater(int level) : level_(level < 0 ? kDefaultLevel : level) {
    blocks_.resize(ParallelGzipWriter::kBlocksPerWorker * parallelism());
    compressors_.resize(parallelism());
  }
  ~ParallelDeflater() override {
    for (Compressor& c : compressors_) c.release();
  }

  Error write(ConstBytes buf, Writer& out) override {
    auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    size_t left = buf.size();
    while (left > 0) {
      std::vector<uint8_t>& in = blocks_[full_].in;
      const size_t take = std::min(left, kBlockSize - in.size());
      in.insert(in.end(), p, p + take);
      p += take;
      left -= take;
      if (in.size() == kBlockSize && ++full_ == blocks_.size()) TRY(compressBatch(false, out));
    }
    return {};
  }
  Error finish(Writer& out) override { return compressBatch(true, out); }
  uint32_t crc() const override { return crc_; }

 private:
  // Compresses the full blocks of the batch (and with `last` the one being
  // filled, even when empty: it ends the stream), writes them in order and
  // starts the next batch.
  Error compressBatch(bool last, Writer& out) {
    const size_t count = last ? full_ + 1 : full_;
    const size_t parts = std::min(count, compressors_.size());
    runPieces(parts, count, [&](size_t part, size_t i) { compress(compressors_[part], i, last && i + 1 == count); });
    for (size_t i = 0; i < count; ++i) {
      Block& b = blocks_[i];
      if (b.failed) return Error::make(kGzipInternal);
      TRY(out.write(bytesOf(b.out)));
      crc_ = static_cast<uint32_t>(crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.in.size())));
    }
    for (size_t i = 0; i < count; ++i) blocks_[i].in.clear();
    full_ = 0;
    return {};
  }

  // Compresses blocks_[i] into its `out`, on its own: the stream's last
  // block ends the deflate stream, every other one ends on a byte boundary.
  void compress(Compressor& c, size_t i, bool final) {
    Block& b = blocks_[i];
    b.crc = static_cast<uint32_t>(crc32(0, b.in.data(), static_cast<uInt>(b.in.size())));
    if (c.ld == nullptr) c.ld = libdeflate_alloc_compressor(level_);
    if (c.ld != nullptr) {
      b.out.resize(libdeflate_deflate_compress_bound(c.ld, b.in.size()));
      const size_t n = libdeflate_deflate_compress(c.ld, b.in.data(), b.in.size(), b.out.data(), b.out.size());
      if (n > 0) {
        b.out.resize(n);
        if (final) return;
        if (auto ends = c.findEnds(b.out, b.in.size())) {
          makeJoinable(b.out, *ends);
          return;
        }
      }
    }
    compressWithZlib(c, b, final, level_);
  }

  // The same with zlib, which ends a block on a byte boundary itself.
  static void compressWithZlib(Compressor& c, Block& b, bool final, int level) {
    if (!c.zReady) {
      if (deflateInit2(&c.z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        b.failed = true;
        return;
      }
      c.zReady = true;
    } else if (deflateReset(&c.z) != Z_OK) {
      b.failed = true;
      return;
    }
    c.z.next_in = b.in.data();
    c.z.avail_in = static_cast<uInt>(b.in.size());
    b.out.resize(deflateBound(&c.z, static_cast<uLong>(b.in.size())) + 16);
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

  const int level_;
  std::vector<Block> blocks_;  // one batch
  size_t full_ = 0;            // blocks_[0, full_) are full; blocks_[full_] is being filled
  std::vector<Compressor> compressors_;
  uint32_t crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
};

}  // namespace

Result<std::unique_ptr<ParallelGzipWriter>> ParallelGzipWriter::open(Writer& out, GzipOptions options) {
  auto deflater = std::make_unique<ParallelDeflater>(options.level);
  return std::unique_ptr<ParallelGzipWriter>(new ParallelGzipWriter(out, std::move(options), std::move(deflater)));
}

}  // namespace orvane
