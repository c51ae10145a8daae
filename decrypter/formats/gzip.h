// Gzip streams (RFC 1952) over the streaming interfaces, compressed and
// decompressed through zlib with fixed buffers: memory use never depends on
// the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

  // Delivers decompressed bytes; 0 only at the end of the last member. On
  // failure: kGzipInvalidData (with zlib's detail), kGzipInvalidChecksum,
  // kGzipInvalidLength, kGzipUnexpectedEof (truncated stream), the header
  // errors of open() for a later member, kGzipTrailingGarbage, or the
  // reader's error unchanged.
  Result<size_t> read(Bytes buf) override;

 private:
  struct State;
  explicit GzipReader(Reader& in);
  Error readHeader();
  Error readTrailer();
  Error startNextMember();
  Result<size_t> inflateSome(Bytes buf);
  Result<bool> fill();
  Error readExact(uint8_t* dst, size_t n, bool addToHeaderCrc);
  Error skipUntilNul();
  Error fail(Error err);

  Reader& in_;
  std::unique_ptr<State> s_;
};

struct GzipOptions {
  std::string name;     // FNAME, UTF-8; written only when not empty
  std::string comment;  // FCOMMENT, UTF-8; written only when not empty
  uint32_t mtime = 0;   // MTIME, seconds since 1970
  int level = -1;       // zlib level; -1 is the default (6)
};

// The member header that GzipWriter and ParallelGzipWriter write: XFL 0,
// OS 255, FLG with FNAME/FCOMMENT as present, name and comment in ISO
// 8859-1. Fails with kGzipNotLatin1 (see GzipWriter).
Result<std::string> gzipHeader(const GzipOptions& options);

// Compresses into one gzip member written to `out`. The header (XFL 0,
// OS 255, FLG with FNAME/FCOMMENT as present) is written at the first write
// or at close. Name and comment are stored in ISO 8859-1: each character
// U+0001..U+00FF as one byte; any other character (or invalid UTF-8) makes
// that first write or close fail with kGzipNotLatin1 and nothing is
// written. Errors are sticky.
class GzipWriter final : public Writer {
 public:
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Fails only when zlib cannot set up its compressor (kGzipInternal).
  static Result<std::unique_ptr<GzipWriter>> open(Writer& out, GzipOptions options = {});

  // Compresses `buf`. On failure: kGzipNotLatin1, kGzipClosed, kGzipInternal
  // or the writer's error unchanged.
  Error write(ConstBytes buf) override;
  // Finishes the deflate data and writes CRC-32 and length (little-endian).
  // Same failures as write(); a second close gives kGzipClosed.
  Error close();

 private:
  struct State;
  GzipWriter(Writer& out, GzipOptions options);
  Error writeHeader();
  Error deflateInput(ConstBytes buf, int flush);
  Error fail(Error err);

  Writer& out_;
  GzipOptions options_;
  std::unique_ptr<State> s_;
};

}  // namespace orvane
