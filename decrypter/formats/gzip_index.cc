/*
 * Collects access points of one gzip stream under a single mutex and uses them to start reading at
 * any decompressed offset. add() keeps points sorted by appending only those at least `spacing_`
 * past the last one, so several readers passing the same place add it once. openGzipAt() opens its
 * own file and resumes from pointBefore(offset), or opens from the start when there is none. It
 * makes the index the reader's point sink, then inflates and drops bytes up to the offset.
 */
#include "decrypter/formats/gzip_index.h"

#include <algorithm>
#include <vector>

#include "decrypter/platform/file.h"

namespace orvane {

int64_t GzipIndex::nextWanted() const {
  std::lock_guard lock(mutex_);
  return points_.empty() ? spacing_ : points_.back()->out + spacing_;
}

int64_t GzipIndex::add(GzipAccessPoint point) {
  auto shared = std::make_shared<const GzipAccessPoint>(std::move(point));
  std::lock_guard lock(mutex_);
  const int64_t wanted = points_.empty() ? spacing_ : points_.back()->out + spacing_;
  // The target is recomputed under the lock because another reader may have appended since
  // nextWanted(). With an 8 MiB spacing and a last point at 8.1 MiB, a point at 16.0 MiB is
  // dropped and 16.1 MiB is returned.
  if (shared->out < wanted) return wanted;  // another reader was there first
  points_.push_back(std::move(shared));
  return points_.back()->out + spacing_;
}

std::shared_ptr<const GzipAccessPoint> GzipIndex::pointBefore(int64_t out) const {
  std::lock_guard lock(mutex_);
  // upper_bound finds the first point past `out`, so the one before it is the last at or before
  // `out`; this relies on add() keeping points sorted.
  auto after = std::upper_bound(points_.begin(), points_.end(), out,
                                [](int64_t value, const auto& point) { return value < point->out; });
  if (after == points_.begin()) return nullptr;
  return *std::prev(after);
}

size_t GzipIndex::pointCount() const {
  std::lock_guard lock(mutex_);
  return points_.size();
}

std::optional<int64_t> GzipIndex::length() const {
  std::lock_guard lock(mutex_);
  return length_;
}

void GzipIndex::setLength(int64_t length) {
  std::lock_guard lock(mutex_);
  length_ = length;
}

namespace {

// The decompressed stream of a file from an access point on; the members
// refer to one another, so it lives on the heap and never moves.
class IndexedGzipReader final : public Reader {
 public:
  // `in_` takes `file_` by reference, so `file_` must be declared before it.
  IndexedGzipReader(File file, GzipIndex& index) : file_(std::move(file)), in_(file_), index_(index) {}

  Error start(const GzipAccessPoint* point) {
    if (point != nullptr) {
      TRY(file_.seek(point->in, Whence::kSet));
      TRY_ASSIGN(gzip_, GzipReader::resume(in_, *point));
    } else {
      TRY_ASSIGN(gzip_, GzipReader::open(in_));
    }
    gzip_->recordPoints(index_);
    return {};
  }

  // Inflates and drops what comes before `offset`.
  Error skipTo(int64_t offset) {
    std::vector<std::byte> scratch(64 * 1024);
    while (gzip_->position() < offset) {
      // Each read is capped at the scratch size: 100 KiB to skip goes as 64 KiB, then 36 KiB.
      const auto want = static_cast<size_t>(std::min<int64_t>(offset - gzip_->position(), scratch.size()));
      TRY_ASSIGN(const size_t n, read(Bytes(scratch.data(), want)));
      if (n == 0) break;
    }
    return {};
  }

  Result<size_t> read(Bytes buf) override {
    TRY_ASSIGN(const size_t n, gzip_->read(buf));
    // Only a non-empty buffer counts here, since GzipReader also returns 0 for an empty one.
    if (n == 0 && !buf.empty()) index_.setLength(gzip_->position());
    return n;
  }

 private:
  File file_;
  FileReader in_;
  GzipIndex& index_;
  std::unique_ptr<GzipReader> gzip_;
};

}  // namespace

Result<std::unique_ptr<Reader>> openGzipAt(const std::string& path, GzipIndex& index, int64_t offset) {
  TRY_ASSIGN(File file, File::openRead(path));
  auto reader = std::make_unique<IndexedGzipReader>(std::move(file), index);
  const auto point = index.pointBefore(offset);
  TRY(reader->start(point.get()));
  TRY(reader->skipTo(offset));
  return std::unique_ptr<Reader>(std::move(reader));
}

}  // namespace orvane
