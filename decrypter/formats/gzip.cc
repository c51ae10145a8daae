#include "decrypter/formats/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

namespace orvane {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

constexpr uint8_t kId1 = 0x1f;
constexpr uint8_t kId2 = 0x8b;
constexpr uint8_t kMethodDeflate = 8;
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xe0;
constexpr uint8_t kOsUnknown = 255;

uint32_t crc32Of(uint32_t crc, const void* data, size_t n) {
  auto p = static_cast<const Bytef*>(data);
  while (n > 0) {
    auto chunk = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    crc = static_cast<uint32_t>(crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

uint32_t loadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// UTF-8 to ISO 8859-1: each character U+0001..U+00FF becomes one byte.
// Returns nothing for NUL, a character above U+00FF or malformed UTF-8.
std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x01 && b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    // Only the lead bytes C2 and C3 encode U+0080..U+00FF (C0 and C1 are
    // overlong forms); every other lead byte is invalid or too high.
    if ((b != 0xc2 && b != 0xc3) || i + 1 >= text.size()) return std::nullopt;
    auto c = static_cast<uint8_t>(text[++i]);
    if ((c & 0xc0) != 0x80) return std::nullopt;
    out.push_back(static_cast<char>(((b & 0x1f) << 6) | (c & 0x3f)));
  }
  return out;
}

}  // namespace

// ---- GzipReader -------------------------------------------------------------

struct GzipReader::State {
  enum class Phase { kMember, kTrailer, kDone };

  z_stream z{};
  bool zReady = false;
  std::array<uint8_t, kBufferSize> in{};
  size_t pos = 0;  // next unread byte of `in`
  size_t end = 0;  // end of the valid bytes of `in`
  bool inEof = false;
  Phase phase = Phase::kMember;
  uint32_t crc = 0;    // CRC-32 of the member's data so far
  uint32_t isize = 0;  // its length modulo 2^32
  bool hashing = false;
  uint32_t headerCrc = 0;
  Error failed;
  // Where the stream stands, for access points: the compressed offset at
  // which `in_` started, the bytes read from it, the decompressed offset,
  // and the last compressed byte inflate took (a block may start inside it).
  int64_t inBase = 0;
  int64_t inRead = 0;
  int64_t out = 0;
  uint8_t lastByte = 0;
  GzipPointSink* sink = nullptr;
  int64_t wanted = 0;  // the decompressed offset from which the sink wants a point
};

GzipReader::GzipReader(Reader& in) : in_(in), s_(std::make_unique<State>()) {}

GzipReader::~GzipReader() {
  if (s_->zReady) inflateEnd(&s_->z);
}

// Makes bytes available in the buffer. Returns false at the end of input.
Result<bool> GzipReader::fill() {
  State& s = *s_;
  if (s.pos < s.end) return true;
  if (s.inEof) return false;
  TRY_ASSIGN(const size_t n, in_.read(Bytes(reinterpret_cast<std::byte*>(s.in.data()), s.in.size())));
  s.pos = 0;
  s.end = n;
  s.inRead += static_cast<int64_t>(n);
  if (n == 0) s.inEof = true;
  return n > 0;
}

Error GzipReader::readExact(uint8_t* dst, size_t n, bool addToHeaderCrc) {
  State& s = *s_;
  while (n > 0) {
    TRY_ASSIGN(const bool more, fill());
    if (!more) return Error::make(kGzipUnexpectedEof);
    size_t take = std::min(n, s.end - s.pos);
    std::memcpy(dst, s.in.data() + s.pos, take);
    if (addToHeaderCrc) s.headerCrc = crc32Of(s.headerCrc, dst, take);
    s.pos += take;
    dst += take;
    n -= take;
  }
  return {};
}

Error GzipReader::skipUntilNul() {
  uint8_t b = 0;
  do {
    TRY(readExact(&b, 1, true));
  } while (b != 0);
  return {};
}

// Reads one member header, from ID1 on, and readies the inflater.
Error GzipReader::readHeader() {
  State& s = *s_;
  s.headerCrc = crc32Of(0, nullptr, 0);
  uint8_t h[10];
  TRY(readExact(h, 2, true));
  if (h[0] != kId1 || h[1] != kId2) return Error::make(kGzipInvalidHeader);
  TRY(readExact(h + 2, sizeof h - 2, true));
  if (h[2] != kMethodDeflate) return Error::make(kGzipUnsupportedMethod);
  const uint8_t flags = h[3];
  if (flags & kFlagsReserved) return Error::make(kGzipInvalidHeader);
  if (flags & kFlagExtra) {
    uint8_t len[2];
    TRY(readExact(len, 2, true));
    size_t remaining = size_t{len[0]} | size_t{len[1]} << 8;
    uint8_t scratch[256];
    while (remaining > 0) {
      size_t take = std::min(remaining, sizeof scratch);
      TRY(readExact(scratch, take, true));
      remaining -= take;
    }
  }
  if (flags & kFlagName) {
    TRY(skipUntilNul());
  }
  if (flags & kFlagComment) {
    TRY(skipUntilNul());
  }
  if (flags & kFlagHcrc) {
    const uint32_t expected = s.headerCrc & 0xffff;
    uint8_t stored[2];
    TRY(readExact(stored, 2, false));
    if ((uint32_t{stored[0]} | uint32_t{stored[1]} << 8) != expected) {
      return Error::make(kGzipInvalidHeaderChecksum);
    }
  }
  int ret = s.zReady ? inflateReset(&s.z) : inflateInit2(&s.z, -MAX_WBITS);
  if (ret != Z_OK) return Error::make(kGzipInternal);
  s.zReady = true;
  s.crc = crc32Of(0, nullptr, 0);
  s.isize = 0;
  s.phase = State::Phase::kMember;
  return {};
}

Error GzipReader::readTrailer() {
  State& s = *s_;
  uint8_t t[8];
  TRY(readExact(t, sizeof t, false));
  if (loadLe32(t) != s.crc) return Error::make(kGzipInvalidChecksum);
  if (loadLe32(t + 4) != s.isize) return Error::make(kGzipInvalidLength);
  return {};
}

// After a member: another member, NUL padding up to the end, or garbage.
Error GzipReader::startNextMember() {
  State& s = *s_;
  TRY_ASSIGN(const bool more, fill());
  if (more && s.in[s.pos] == kId1) {
    // Keep the two magic bytes together in the buffer to look at both.
    std::memmove(s.in.data(), s.in.data() + s.pos, s.end - s.pos);
    s.end -= s.pos;
    s.pos = 0;
    while (s.end < 2 && !s.inEof) {
      TRY_ASSIGN(const size_t n,
                 in_.read(Bytes(reinterpret_cast<std::byte*>(s.in.data() + s.end), s.in.size() - s.end)));
      if (n == 0) s.inEof = true;
      s.end += n;
      s.inRead += static_cast<int64_t>(n);
    }
    if (s.end >= 2 && s.in[1] == kId2) return readHeader();
  }
  for (;;) {
    TRY_ASSIGN(const bool rest, fill());
    if (!rest) break;
    const uint8_t* begin = s.in.data() + s.pos;
    const uint8_t* stop = s.in.data() + s.end;
    if (std::any_of(begin, stop, [](uint8_t b) { return b != 0; })) {
      return Error::make(kGzipTrailingGarbage);
    }
    s.pos = s.end;
  }
  s.phase = State::Phase::kDone;
  return {};
}

Result<std::unique_ptr<GzipReader>> GzipReader::open(Reader& in) {
  std::unique_ptr<GzipReader> r(new GzipReader(in));
  State& s = *r->s_;
  TRY_ASSIGN(const bool more, r->fill());
  if (!more || s.in[s.pos] != kId1) return Error::make(kGzipInvalidHeader);
  TRY(r->readHeader());
  return r;
}

Result<std::unique_ptr<GzipReader>> GzipReader::resume(Reader& in, const GzipAccessPoint& point) {
  std::unique_ptr<GzipReader> r(new GzipReader(in));
  State& s = *r->s_;
  if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return Error::make(kGzipInternal);
  s.zReady = true;
  if (point.bits > 0 && inflatePrime(&s.z, point.bits, point.bitValue) != Z_OK) return Error::make(kGzipInternal);
  if (!point.window.empty() &&
      inflateSetDictionary(&s.z, point.window.data(), static_cast<uInt>(point.window.size())) != Z_OK) {
    return Error::make(kGzipInternal);
  }
  s.crc = point.crc;
  s.isize = point.isize;
  s.inBase = point.in;
  s.out = point.out;
  s.phase = State::Phase::kMember;
  return r;
}

void GzipReader::recordPoints(GzipPointSink& sink) {
  s_->sink = &sink;
  s_->wanted = sink.nextWanted();
}

int64_t GzipReader::position() const { return s_->out; }

// Called where inflate stopped at a block boundary at or after the offset
// the sink wants: hands it the state needed to start there.
void GzipReader::offerPoint() {
  State& s = *s_;
  GzipAccessPoint point;
  point.in = s.inBase + s.inRead - static_cast<int64_t>(s.end - s.pos);
  point.bits = s.z.data_type & 7;
  point.bitValue = point.bits > 0 ? static_cast<uint8_t>(s.lastByte >> (8 - point.bits)) : 0;
  point.out = s.out;
  point.crc = s.crc;
  point.isize = s.isize;
  point.window.resize(32 * 1024);
  uInt have = 0;
  if (inflateGetDictionary(&s.z, point.window.data(), &have) != Z_OK) return;  // no point then
  point.window.resize(have);
  s.wanted = s.sink->add(std::move(point));
}

// Inflates into `buf` until some output is made or the member ends.
Result<size_t> GzipReader::inflateSome(Bytes buf) {
  State& s = *s_;
  const auto room = static_cast<uInt>(std::min<size_t>(buf.size(), UINT_MAX));
  for (;;) {
    TRY_ASSIGN(const bool more, fill());
    // At the end of the input the inflater may still hold output that did not
    // fit into the last buffer: the stream is cut short only when it has none.
    const auto avail = static_cast<uInt>(std::min<size_t>(s.end - s.pos, UINT_MAX));
    s.z.next_in = s.in.data() + s.pos;
    s.z.avail_in = avail;
    s.z.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.z.avail_out = room;
    // Inflate stops at block boundaries only while a wanted point may be
    // reached in this call.
    const bool nearPoint = s.sink != nullptr && s.out + static_cast<int64_t>(room) >= s.wanted;
    const int ret = inflate(&s.z, nearPoint ? Z_BLOCK : Z_NO_FLUSH);
    const size_t taken = avail - s.z.avail_in;
    s.pos += taken;
    if (taken > 0) s.lastByte = s.in[s.pos - 1];
    const size_t produced = room - s.z.avail_out;
    s.crc = crc32Of(s.crc, buf.data(), produced);
    s.isize += static_cast<uint32_t>(produced);
    s.out += static_cast<int64_t>(produced);
    // Bit 7 of data_type: stopped at the end of a block; bit 6: that block
    // was the member's last.
    if (nearPoint && ret == Z_OK && (s.z.data_type & 128) != 0 && (s.z.data_type & 64) == 0 && s.out >= s.wanted) {
      offerPoint();
    }
    if (ret == Z_STREAM_END) {
      s.phase = State::Phase::kTrailer;
      return produced;
    }
    if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
      std::string detail = s.z.msg != nullptr ? s.z.msg : "corrupt deflate data";
      Error err = Error::make(std::string(kGzipInvalidData) + ": " + detail);
      // Deliver the bytes inflated before the damage first, as a reader fed in
      // smaller pieces would; the error comes with the next read.
      if (produced == 0) return err;
      s.failed = std::move(err);
      return produced;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) return Error::make(kGzipInternal);
    if (produced > 0) return produced;
    if (!more) return Error::make(kGzipUnexpectedEof);
  }
}

Result<size_t> GzipReader::read(Bytes buf) {
  State& s = *s_;
  if (s.failed) return s.failed;
  if (buf.empty()) return size_t{0};
  auto n = readSome(buf);
  if (!n) s.failed = n.error();
  return n;
}

Result<size_t> GzipReader::readSome(Bytes buf) {
  State& s = *s_;
  for (;;) {
    switch (s.phase) {
      case State::Phase::kDone:
        return size_t{0};
      case State::Phase::kTrailer:
        TRY(readTrailer());
        TRY(startNextMember());
        break;
      case State::Phase::kMember: {
        TRY_ASSIGN(const size_t n, inflateSome(buf));
        if (n > 0) return n;
        break;
      }
    }
  }
}

// ---- GzipWriter -------------------------------------------------------------

Result<std::string> gzipHeader(const GzipOptions& options) {
  auto name = utf8ToLatin1(options.name);
  auto comment = utf8ToLatin1(options.comment);
  if (!name || !comment) return Error::make(kGzipNotLatin1);
  uint8_t fixed[10] = {kId1, kId2, kMethodDeflate, 0, 0, 0, 0, 0, 0, kOsUnknown};
  if (!name->empty()) fixed[3] |= kFlagName;
  if (!comment->empty()) fixed[3] |= kFlagComment;
  storeLe32(fixed + 4, options.mtime);
  std::string header(reinterpret_cast<const char*>(fixed), sizeof fixed);
  if (!name->empty()) header.append(*name).push_back('\0');
  if (!comment->empty()) header.append(*comment).push_back('\0');
  return header;
}

namespace {

// zlib's streaming compressor: output comes out in pieces of kBufferSize
// bytes as it fills, the rest at finish().
class ZlibDeflater final : public GzipWriter::Deflater {
 public:
  ~ZlibDeflater() override {
    if (zReady_) deflateEnd(&z_);
  }

  static Result<std::unique_ptr<ZlibDeflater>> open(int level) {
    auto d = std::make_unique<ZlibDeflater>();
    if (deflateInit2(&d->z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Error::make(kGzipInternal);
    }
    d->zReady_ = true;
    return d;
  }

  Error write(ConstBytes buf, Writer& out) override {
    crc_ = crc32Of(crc_, buf.data(), buf.size());
    return deflateInput(buf, Z_NO_FLUSH, out);
  }
  Error finish(Writer& out) override { return deflateInput({}, Z_FINISH, out); }
  uint32_t crc() const override { return crc_; }

 private:
  // Feeds `buf` to the compressor and writes whatever it produces; with
  // Z_FINISH, until the deflate data is complete.
  Error deflateInput(ConstBytes buf, int flush, Writer& out) {
    size_t offset = 0;
    for (;;) {
      const size_t chunk = std::min<size_t>(buf.size() - offset, UINT_MAX);
      const bool last = offset + chunk == buf.size();
      const int mode = last ? flush : Z_NO_FLUSH;
      z_.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(buf.data() + offset));
      z_.avail_in = static_cast<uInt>(chunk);
      int ret = Z_OK;
      do {
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        ret = deflate(&z_, mode);
        if (ret == Z_STREAM_ERROR) return Error::make(kGzipInternal);
        const size_t have = out_.size() - z_.avail_out;
        if (have > 0) TRY(out.write(ConstBytes(reinterpret_cast<const std::byte*>(out_.data()), have)));
      } while (z_.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
      offset += chunk;
      if (last) return {};
    }
  }

  z_stream z_{};
  bool zReady_ = false;
  std::array<uint8_t, kBufferSize> out_{};
  uint32_t crc_ = crc32Of(0, nullptr, 0);
};

}  // namespace

GzipWriter::GzipWriter(Writer& out, GzipOptions options, std::unique_ptr<Deflater> deflater)
    : out_(out), options_(std::move(options)), deflater_(std::move(deflater)) {}

GzipWriter::~GzipWriter() = default;

Result<std::unique_ptr<GzipWriter>> GzipWriter::open(Writer& out, GzipOptions options) {
  TRY_ASSIGN(auto deflater, ZlibDeflater::open(options.level));
  return std::unique_ptr<GzipWriter>(new GzipWriter(out, std::move(options), std::move(deflater)));
}

Error GzipWriter::write(ConstBytes buf) {
  if (failed_) return failed_;
  if (closed_) return Error::make(kGzipClosed);
  failed_ = writeData(buf);
  return failed_;
}

Error GzipWriter::close() {
  if (failed_) return failed_;
  if (closed_) return Error::make(kGzipClosed);
  failed_ = finishMember();
  return failed_;
}

// The header goes out before the first data, or at close when there is
// none.
Error GzipWriter::writeHeaderOnce() {
  if (headerWritten_) return {};
  TRY_ASSIGN(const std::string header, gzipHeader(options_));
  TRY(out_.write(asBytes(header)));
  headerWritten_ = true;
  return {};
}

Error GzipWriter::writeData(ConstBytes buf) {
  TRY(writeHeaderOnce());
  isize_ += static_cast<uint32_t>(buf.size());
  return deflater_->write(buf, out_);
}

Error GzipWriter::finishMember() {
  TRY(writeHeaderOnce());
  TRY(deflater_->finish(out_));
  uint8_t trailer[8];
  storeLe32(trailer, deflater_->crc());
  storeLe32(trailer + 4, isize_);
  TRY(out_.write(ConstBytes(reinterpret_cast<const std::byte*>(trailer), sizeof trailer)));
  closed_ = true;
  return {};
}

}  // namespace orvane
