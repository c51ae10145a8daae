// Streaming base64 decoding (RFC 4648, standard alphabet, '=' padding).
//
// Carriage returns and line feeds are dropped wherever they stand. Any other
// character outside the alphabet, and anything after a padded group, fails
// with "illegal base64 data at input byte N", N counting every input byte
// (line ends included). A trailing group of one to three characters at the
// very end of the input is dropped. The result does not depend on how the
// input is split into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

class Base64Decoder {
 public:
  // The most bytes that decoding `n` more input bytes can give.
  static size_t maxDecodedSize(size_t n) { return (n + 3) / 4 * 3; }

  // Decodes `n` more input bytes into `out`, which has room for
  // maxDecodedSize(n) bytes, and returns how many it wrote: every whole
  // group before the first illegal byte. After an illegal byte the decoder
  // stays failed; error() tells.
  size_t decode(const char* data, size_t n, uint8_t* out);
  // Ends the input. Drops an incomplete final group.
  Error finish();
  const Error& error() const { return error_; }

 private:
  void fail(int64_t offset);

  uint8_t quad_[4] = {};
  int have_ = 0;          // characters of the current group
  int pads_ = 0;          // '=' seen in the current group
  bool done_ = false;     // a padded group ended the data
  int64_t offset_ = 0;    // input bytes consumed so far
  Error error_;
};

// Reads the decoded bytes of base64 text. Large reads are decoded straight
// into the caller's buffer. Bytes decoded before an illegal character are
// delivered first; the error comes with the next read and every read after.
class Base64Reader final : public Reader {
 public:
  explicit Base64Reader(Reader& text);
  // Reads and decodes the first piece of the text ahead of any read, so that
  // text that is no base64 at all fails here, before anything else is done.
  Error start();
  Result<size_t> read(Bytes buf) override;
  // True once a read of the text or its decoding has failed.
  bool failed() const { return static_cast<bool>(error_); }

 private:
  // Reads up to `textBytes` more characters and decodes them into `out`.
  // Returns the decoded count; 0 with `ended_` set at the end of the text.
  Result<size_t> decodeMore(uint8_t* out, size_t textBytes);
  Result<size_t> fill();

  Reader& text_;
  Base64Decoder decoder_;
  std::unique_ptr<char[]> raw_;
  size_t rawSize_ = 0;
  size_t piece_;  // the most text read at once, growing with the text
  std::unique_ptr<uint8_t[]> pending_;  // decoded, not yet delivered
  size_t pendingAt_ = 0, pendingEnd_ = 0;
  bool ended_ = false;
  Error error_;
};

}  // namespace orvane
