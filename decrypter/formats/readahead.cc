/*
 * A producer thread started by the constructor runs produce(), which fills buffers from the source
 * and appends them to a mutex-guarded queue. read() on the caller's thread copies from the front
 * of that queue and hands each drained buffer back through spare_ for reuse. The one condition
 * variable, changed_, wakes both sides: the producer when the queue drops below buffers_ entries
 * or stop_ is set, the consumer when anything is queued. An entry with no bytes marks the source's
 * end or failure and is never popped, so every later read meets it again. If no thread could be
 * started, read() goes straight to the source.
 */
#include "decrypter/formats/readahead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace orvane {

ReadAhead::ReadAhead(Reader& source, size_t bufferSize, size_t buffers, std::function<int64_t()> sample,
                     std::function<void(int64_t)> onTake)
    : source_(source),
      bufferSize_(std::max<size_t>(bufferSize, 1)),
      buffers_(std::max<size_t>(buffers, 1)),
      sample_(std::move(sample)),
      onTake_(std::move(onTake)) {
  try {
    thread_ = std::thread(&ReadAhead::produce, this);
  } catch (const std::system_error&) {
    // No thread to be had: read() reads the source itself.
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    // Setting stop_ under the lock means a producer between its predicate check and its wait
    // cannot miss the notify that follows.
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::produce() {
  for (;;) {
    std::vector<std::byte> bytes;
    {
      std::unique_lock lock(mutex_);
      // The producer blocks here while buffers_ filled entries wait, which is what bounds memory.
      changed_.wait(lock, [&] { return stop_ || queue_.size() < buffers_; });
      if (stop_) return;
      if (!spare_.empty()) {
        bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // One buffer full, or what came before the source's end or failure.
    bytes.resize(bufferSize_);
    size_t have = 0;
    Error err;
    bool ended = false;
    while (have < bytes.size() && !ended && !err) {
      auto n = source_.read(Bytes(bytes).subspan(have));
      if (!n) {
        err = std::move(n).error();
      } else if (*n == 0) {
        ended = true;
      } else {
        have += *n;
      }
    }
    bytes.resize(have);
    const bool done = ended || err;
    const int64_t sample = sample_ ? sample_() : 0;
    {
      std::lock_guard lock(mutex_);
      // A failure after a partial buffer becomes a second, empty entry, so the consumer gets those
      // bytes first and the error on its next read.
      if (have > 0) queue_.push_back(Filled{std::move(bytes), Error(), sample});
      if (done) queue_.push_back(Filled{{}, std::move(err), sample});
    }
    changed_.notify_all();
    if (done) return;
  }
}

Result<size_t> ReadAhead::read(Bytes buf) {
  if (buf.empty()) return size_t{0};
  if (!thread_.joinable()) return source_.read(buf);
  std::unique_lock lock(mutex_);
  // This wait always ends: produce() finishes every run by queueing an empty end or failure entry.
  changed_.wait(lock, [&] { return !queue_.empty(); });
  size_t copied = 0;
  bool freed = false;
  std::optional<int64_t> begun;  // the sample of the last buffer started on
  Error err;
  while (copied < buf.size() && !queue_.empty()) {
    Filled& front = queue_.front();
    if (front.bytes.empty()) {
      if (copied > 0) break;  // the end or the failure comes with the next read
      // The end counts as started once, so the last reading is passed on.
      if (!front.err && front.taken == 0) begun = front.sample;
      front.taken = 1;
      err = front.err;
      break;
    }
    if (front.taken == 0) begun = front.sample;
    const size_t n = std::min(buf.size() - copied, front.bytes.size() - front.taken);
    std::memcpy(buf.data() + copied, front.bytes.data() + front.taken, n);
    front.taken += n;
    copied += n;
    if (front.taken == front.bytes.size()) {
      spare_.push_back(std::move(front.bytes));
      queue_.pop_front();
      freed = true;
    }
  }
  lock.unlock();
  // Notifying only after unlocking lets the woken producer take the mutex at once.
  if (freed) changed_.notify_all();
  if (begun && onTake_) onTake_(*begun);
  if (err) return err;
  return copied;
}

}  // namespace orvane
