// The gzip reader, fed the whole input at once and one byte at a time.
//
// Input: the gzip stream. Invariants:
// - both feeds give the same bytes and the same error (up to a cap of
//   decompressed bytes, beyond which only the bytes are compared);
// - what the reader accepts, zlib's own gzip decoder accepts too and gives
//   the same bytes;
// - what it accepts, the gzip writer compresses and the reader reads back.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "fuzz/support.h"

using namespace orvane;

namespace {

constexpr size_t kCap = 4 << 20;

struct Outcome {
  std::string data;
  std::string error;
  bool capped = false;
};

Outcome gunzip(std::string_view input, size_t inputChunk, size_t bufferSize) {
  Outcome o;
  MemoryReader reader(input, inputChunk);
  auto gz = GzipReader::open(reader);
  if (!gz) {
    o.error = gz.error().text();
    return o;
  }
  std::string buffer(bufferSize, '\0');
  for (;;) {
    auto n = (*gz)->read(asWritableBytes(buffer));
    if (!n) {
      o.error = n.error().text();
      return o;
    }
    if (*n == 0) return o;
    o.data.append(buffer, 0, *n);
    if (o.data.size() > kCap) {
      o.capped = true;
      return o;
    }
  }
}

// zlib's gzip decoding, member after member; NUL bytes may follow the last.
std::optional<std::string> zlibGunzip(std::string_view input) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fuzz::fail("inflateInit2");
  std::string out;
  auto* next = reinterpret_cast<const Bytef*>(input.data());
  size_t left = input.size();
  char buffer[16384];
  bool ok = false;
  for (;;) {
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = static_cast<uInt>(left);
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    int ret = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    next = z.next_in;
    left = z.avail_in;
    if (ret == Z_STREAM_END) {
      if (left == 0 || std::all_of(next, next + left, [](Bytef b) { return b == 0; })) {
        ok = true;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (ret != Z_OK && !(ret == Z_BUF_ERROR && left > 0)) break;
    if (ret == Z_OK && left == 0 && z.avail_out != 0) break;  // truncated
    if (out.size() > kCap) break;
  }
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Outcome whole = gunzip(input, input.size() + 1, 64 * 1024);
  const Outcome bytewise = gunzip(input, 1, 1 + size % 4099);

  const size_t common = std::min(whole.data.size(), bytewise.data.size());
  FUZZ_CHECK(whole.data.compare(0, common, bytewise.data, 0, common) == 0, "the feeds gave different bytes");
  if (whole.capped || bytewise.capped) return 0;
  FUZZ_CHECK(whole.data == bytewise.data && whole.error == bytewise.error,
             "whole [" + whole.error + "] vs byte by byte [" + bytewise.error + "]");
  if (!whole.error.empty()) return 0;

  auto reference = zlibGunzip(input);
  FUZZ_CHECK(reference && *reference == whole.data, "zlib disagrees with an accepted stream");

  StringWriter sink;
  GzipOptions options;
  options.level = 1;
  options.name = "fuzz.tar";
  options.comment = "round trip";
  auto writer = GzipWriter::open(sink, options);
  FUZZ_CHECK(writer, "writer open");
  FUZZ_CHECK(!(*writer)->write(asBytes(whole.data)) && !(*writer)->close(), "writer failed");
  const Outcome back = gunzip(sink.str(), 7, 1000);
  FUZZ_CHECK(back.error.empty() && back.data == whole.data, "round trip: " + back.error);
  return 0;
}
