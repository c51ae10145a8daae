/*
 * Implements the stream helpers and adapters. readFull and copyStream call Reader::read until it
 * returns 0. The File adapters pass calls to the file, MemoryReader hands out chunks of a memory
 * view it consumes, and StringWriter appends to its string.
 */
#include "decrypter/formats/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvane {

namespace {
constexpr size_t kCopyBufferSize = 64 * 1024;
}  // namespace

Reader::~Reader() = default;
Writer::~Writer() = default;

Result<size_t> readFull(Reader& in, Bytes buf) {
  size_t done = 0;
  while (done < buf.size()) {
    TRY_ASSIGN(size_t n, in.read(buf.subspan(done)));
    // The span passed in is never empty inside this loop, so 0 means the stream ended, and the
    // short count is returned.
    if (n == 0) break;
    done += n;
  }
  return done;
}

Result<int64_t> copyStream(Reader& in, Writer& out) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBufferSize);
  Bytes buf(buffer.get(), kCopyBufferSize);
  int64_t total = 0;
  for (;;) {
    TRY_ASSIGN(size_t n, in.read(buf));
    if (n == 0) return total;
    TRY(out.write(buf.first(n)));
    total += static_cast<int64_t>(n);
  }
}

Result<size_t> FileReader::read(Bytes buf) { return file_.read(buf); }

Error FileWriter::write(ConstBytes buf) { return file_.write(buf); }

MemoryReader::MemoryReader(ConstBytes data, size_t maxChunk)
    : data_(data), maxChunk_(std::max<size_t>(maxChunk, 1)) {}

MemoryReader::MemoryReader(std::string_view data, size_t maxChunk)
    : MemoryReader(asBytes(data), maxChunk) {}

Result<size_t> MemoryReader::read(Bytes buf) {
  // E.g. buf 10, data 3, maxChunk 2 gives 2, and the view then drops those 2 bytes.
  size_t n = std::min({buf.size(), data_.size(), maxChunk_});
  if (n > 0) std::memcpy(buf.data(), data_.data(), n);
  data_ = data_.subspan(n);
  return n;
}

Error StringWriter::write(ConstBytes buf) {
  data_.append(reinterpret_cast<const char*>(buf.data()), buf.size());
  return {};
}

}  // namespace orvane
