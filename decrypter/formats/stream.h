// Small streaming interfaces shared by the format modules (gzip, tar) and
// the decrypters, with adapters over File and over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "decrypter/error.h"
#include "decrypter/platform/file.h"

namespace orvane {

// A source of bytes.
class Reader {
 public:
  virtual ~Reader();
  // Delivers up to buf.size() bytes into `buf` and returns the count. May
  // deliver fewer than asked; returns 0 only at the end of the stream (or
  // when `buf` is empty). On failure returns the cause.
  virtual Result<size_t> read(Bytes buf) = 0;
};

// A sink of bytes.
class Writer {
 public:
  virtual ~Writer();
  // Writes every byte of `buf` or returns the cause of the failure.
  virtual Error write(ConstBytes buf) = 0;
};

// Reads until `buf` is full or the stream ends. Returns the count, smaller
// than buf.size() only when the stream ended; on failure the reader's error.
Result<size_t> readFull(Reader& in, Bytes buf);

// Copies everything from `in` to `out` through a fixed buffer. Returns the
// number of bytes copied; on failure the reader's or writer's error
// unchanged (what was copied before stays written).
Result<int64_t> copyStream(Reader& in, Writer& out);

// Reads from a File at its current position. The file must outlive it.
class FileReader final : public Reader {
 public:
  explicit FileReader(File& file) : file_(file) {}
  Result<size_t> read(Bytes buf) override;

 private:
  File& file_;
};

// Writes to a File at its current position. The file must outlive it.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(File& file) : file_(file) {}
  Error write(ConstBytes buf) override;

 private:
  File& file_;
};

// Reads from memory that outlives it, delivering at most `maxChunk` bytes
// per call (tests use small chunks to exercise short reads).
class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(ConstBytes data, size_t maxChunk = std::numeric_limits<size_t>::max());
  explicit MemoryReader(std::string_view data,
                        size_t maxChunk = std::numeric_limits<size_t>::max());
  Result<size_t> read(Bytes buf) override;

 private:
  ConstBytes data_;
  size_t maxChunk_;
};

// Collects everything written into a string.
class StringWriter final : public Writer {
 public:
  Error write(ConstBytes buf) override;
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// Views of strings as bytes.
inline ConstBytes asBytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
inline Bytes asWritableBytes(std::string& s) {
  return {reinterpret_cast<std::byte*>(s.data()), s.size()};
}

}  // namespace orvane
