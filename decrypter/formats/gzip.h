// Gzip streams (RFC 1952) over the streaming interfaces, compressed and
// decompressed through zlib with fixed buffers: memory use never depends on
// the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

// Error texts, so callers and tests can match them.
inline constexpr std::string_view kGzipInvalidHeader = "gzip: invalid header";
inline constexpr std::string_view kGzipUnsupportedMethod = "gzip: unsupported compression method";
inline constexpr std::string_view kGzipInvalidHeaderChecksum = "gzip: invalid header checksum";
inline constexpr std::string_view kGzipInvalidData = "gzip: invalid compressed data";
inline constexpr std::string_view kGzipInvalidChecksum = "gzip: invalid checksum";
inline constexpr std::string_view kGzipInvalidLength = "gzip: invalid length";
inline constexpr std::string_view kGzipUnexpectedEof = "gzip: unexpected EOF";
inline constexpr std::string_view kGzipTrailingGarbage = "gzip: trailing garbage after compressed data";
inline constexpr std::string_view kGzipNotLatin1 = "gzip: non-Latin-1 header string";
inline constexpr std::string_view kGzipClosed = "gzip: writer already closed";
inline constexpr std::string_view kGzipInternal = "gzip: compressor failure";

// A place in a gzip stream where decompression can start again without
// the data before it: a deflate block boundary, with the state that raw
// inflate needs there (the bits of a block that starts inside a byte, and
// the 32 KiB window its back-references may reach into), and the member's
// checksum so far, so that a reader started here still checks the member's
// trailer.
struct GzipAccessPoint {
  int64_t in = 0;               // offset in the compressed stream of the first whole byte of the next block
  int bits = 0;                 // how many bits of the byte before `in` belong to that block (0 to 7)
  uint8_t bitValue = 0;         // those bits, in the low bits
  int64_t out = 0;              // offset in the decompressed stream (over all members)
  uint32_t crc = 0;             // CRC-32 of the member's data before `out`
  uint32_t isize = 0;           // its length modulo 2^32
  std::vector<uint8_t> window;  // the last (up to 32 KiB) bytes of the member before `out`
};

// Takes the access points a GzipReader passes (see recordPoints()).
class GzipPointSink {
 public:
  virtual ~GzipPointSink() = default;
  // The decompressed offset from which the next point is wanted.
  virtual int64_t nextWanted() const = 0;
  // Takes a point at or beyond nextWanted() (or drops it when another
  // reader got there first); returns the offset from which the next one is
  // wanted.
  virtual int64_t add(GzipAccessPoint point) = 0;
};

// Decompresses a gzip stream read from `in`. Concatenated members are read
// as one stream; each member's CRC-32 and length are checked at its end.
// After the last member only NUL bytes may follow (tape padding, ignored as
// gzip does); anything else is refused with kGzipTrailingGarbage once the
// data before it has been delivered. Errors are sticky: after a failure
// every read returns the same error.
class GzipReader final : public Reader {
 public:
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Reads and checks the first member's header (FEXTRA, FNAME, FCOMMENT and
  // FHCRC are skipped, the header CRC checked). A stream that does not start
  // with a gzip header (also an empty one) gives kGzipInvalidHeader; a header
  // cut short kGzipUnexpectedEof; a reader error comes back unchanged.
  static Result<std::unique_ptr<GzipReader>> open(Reader& in);
  // Starts in the middle of a stream, at an access point that a reader of
  // the same stream recorded: `in` delivers the compressed stream from
  // point.in on. Reads on as a reader from the start would (later members
  // and trailers included, the current member's CRC-32 and length checked).
  // Fails only when zlib refuses the point's state (kGzipInternal).
  static Result<std::unique_ptr<GzipReader>> resume(Reader& in, const GzipAccessPoint& point);

  // From now on, offers `sink` an access point at the first deflate block
  // boundary at or after each offset it asks for. While a point is near,
  // inflate stops at every block boundary (zlib's Z_BLOCK), which costs a
  // little speed. `sink` must outlive the reader.
  void recordPoints(GzipPointSink& sink);

  // The decompressed offset of the next byte read() delivers.
  int64_t position() const;

  // Delivers decompressed bytes; 0 only at the end of the last member. On
  // failure: kGzipInvalidData (with zlib's detail), kGzipInvalidChecksum,
  // kGzipInvalidLength, kGzipUnexpectedEof (truncated stream), the header
  // errors of open() for a later member, kGzipTrailingGarbage, or the
  // reader's error unchanged.
  Result<size_t> read(Bytes buf) override;

 private:
  struct State;
  explicit GzipReader(Reader& in);
  void offerPoint();
  // The steps of read(), which keeps their errors.
  Result<size_t> readSome(Bytes buf);
  Error readHeader();
  Error readTrailer();
  Error startNextMember();
  Result<size_t> inflateSome(Bytes buf);
  Result<bool> fill();
  Error readExact(uint8_t* dst, size_t n, bool addToHeaderCrc);
  Error skipUntilNul();

  Reader& in_;
  std::unique_ptr<State> s_;
};

struct GzipOptions {
  std::string name;     // FNAME, UTF-8; written only when not empty
  std::string comment;  // FCOMMENT, UTF-8; written only when not empty
  uint32_t mtime = 0;   // MTIME, seconds since 1970
  int level = -1;       // zlib level; -1 is the default (6)
};

// The member header that GzipWriter writes: XFL 0, OS 255, FLG with
// FNAME/FCOMMENT as present, name and comment in ISO 8859-1. Fails with
// kGzipNotLatin1 (see GzipWriter).
Result<std::string> gzipHeader(const GzipOptions& options);

// Compresses into one gzip member written to `out`. The header (XFL 0,
// OS 255, FLG with FNAME/FCOMMENT as present) is written at the first write
// or at close. Name and comment are stored in ISO 8859-1: each character
// U+0001..U+00FF as one byte; any other character (or invalid UTF-8) makes
// that first write or close fail with kGzipNotLatin1 and nothing is
// written. Errors are sticky.
//
// The writer keeps the member: header, trailer, sticky error and close. The
// deflate data comes from a back end, a Deflater: open() takes zlib's
// streaming compressor on the calling thread; ParallelGzipWriter
// (gzip_parallel.h) compresses blocks on the shared workers.
class GzipWriter : public Writer {
 public:
  // Makes one raw deflate stream (RFC 1951) of the bytes it takes and
  // writes it to the writer it is given.
  class Deflater {
   public:
    virtual ~Deflater() = default;
    // Takes `buf`, writing to `out` whatever compressed data is ready. On
    // failure kGzipInternal or out's error unchanged.
    virtual Error write(ConstBytes buf, Writer& out) = 0;
    // Compresses what is left and ends the stream. Same failures.
    virtual Error finish(Writer& out) = 0;
    // The CRC-32 of every byte taken, once finish() has succeeded.
    virtual uint32_t crc() const = 0;
  };

  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses through zlib. Fails only when zlib cannot set up its
  // compressor (kGzipInternal).
  static Result<std::unique_ptr<GzipWriter>> open(Writer& out, GzipOptions options = {});

  // Compresses `buf`. On failure: kGzipNotLatin1, kGzipClosed, kGzipInternal
  // or the writer's error unchanged.
  Error write(ConstBytes buf) final;
  // Finishes the deflate data and writes CRC-32 and length (little-endian).
  // Same failures as write(); a second close gives kGzipClosed.
  Error close();

 protected:
  GzipWriter(Writer& out, GzipOptions options, std::unique_ptr<Deflater> deflater);

 private:
  // The steps of write() and close(), which keep their errors.
  Error writeData(ConstBytes buf);
  Error finishMember();
  Error writeHeaderOnce();

  Writer& out_;
  GzipOptions options_;
  std::unique_ptr<Deflater> deflater_;
  bool headerWritten_ = false;
  bool closed_ = false;
  uint32_t isize_ = 0;  // the length of the data modulo 2^32
  Error failed_;
};

}  // namespace orvane
