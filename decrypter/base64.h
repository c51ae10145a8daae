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
#include <string>

#include "error.h"

namespace orvane {

class Base64Decoder {
 public:
  // Decodes `n` more input bytes, appending whole groups to `out`. After an
  // error the decoder stays failed.
  Error feed(const char* data, size_t n, std::string& out);
  // Ends the input. Drops an incomplete final group.
  Error finish();

 private:
  Error fail(int64_t offset);

  uint8_t quad_[4] = {};
  int have_ = 0;          // characters of the current group
  int pads_ = 0;          // '=' seen in the current group
  bool done_ = false;     // a padded group ended the data
  int64_t offset_ = 0;    // input bytes consumed so far
  Error error_;
};

}  // namespace orvane
