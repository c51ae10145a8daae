// Random access into the decompressed stream of a gzip file. While the
// stream is inflated, GzipIndex collects access points (gzip.h) about every
// `spacing` bytes of output; a later read at offset X starts raw inflate at
// the last point before X and inflates at most about `spacing` bytes to get
// there, instead of the whole stream before X. Points are made by whichever
// reader first passes the place (the walk that lists an archive, or the
// reads of a gzip of one file as they go further), so the index grows as
// far as the stream has been read.
//
// Each point holds a window of up to 32 KiB: about 4 MiB of memory per GiB
// of output at the default spacing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"

namespace orvane {

inline constexpr int64_t kGzipPointSpacing = int64_t{8} << 20;

// The access points of one gzip stream. Thread-safe: readers on several
// threads look points up and add new ones.
class GzipIndex final : public GzipPointSink {
 public:
  explicit GzipIndex(int64_t spacing = kGzipPointSpacing) : spacing_(spacing) {}

  // Points are kept in order, each at least `spacing` after the one before
  // (the start of the stream counts as the first).
  int64_t nextWanted() const override;
  int64_t add(GzipAccessPoint point) override;

  // The last point at or before `out`; null when there is none, so that
  // reading starts at the beginning of the stream.
  std::shared_ptr<const GzipAccessPoint> pointBefore(int64_t out) const;
  size_t pointCount() const;

  // The length of the decompressed stream, once a reader has reached its
  // end.
  std::optional<int64_t> length() const;
  void setLength(int64_t length);

 private:
  mutable std::mutex mutex_;
  const int64_t spacing_;
  std::vector<std::shared_ptr<const GzipAccessPoint>> points_;
  std::optional<int64_t> length_;
};

// Reads the decompressed stream of the gzip file at `path` from `offset`
// on: it opens the file (a File of its own, so that calls on several
// threads do not share a position), starts at index's last point before
// `offset` (the beginning when none) and inflates up to `offset`, adding to
// the index the points it passes beyond the known ones; at the end of the
// stream it records the stream's length. An offset beyond the end gives a
// reader at the end. Fails with File's errors or GzipReader's (on the way
// to `offset`, or later from read()).
Result<std::unique_ptr<Reader>> openGzipAt(const std::string& path, GzipIndex& index, int64_t offset);

}  // namespace orvane
