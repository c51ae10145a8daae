// A reader that reads its source ahead on a thread of its own, so that
// producing the bytes (reading a file, decoding base64) and consuming them
// (decrypting, writing) run on different cores.
//
// At most `buffers` buffers of `bufferSize` bytes wait filled for the
// consumer (and one more is being filled), so memory stays bounded whatever
// the stream's length. The source's bytes, its end and its failure come out
// in the source's order: a failure reaches the consumer after every byte
// read before it, and then stays. The source belongs to the thread while the
// ReadAhead lives. Destroying a ReadAhead before the end (after a failure
// downstream, or a cancelled job) stops the thread after the read under way
// and waits for it; only then may the caller look at the source again.
//
// The thread has no job bound (decrypter/job.h): whatever the source would
// report or check there is the consumer's to do. `sample`, called on the
// thread after each buffer is filled, takes a reading of the source (such as
// how much input it has consumed); `onTake` gets that reading on the
// consumer's thread when the consumer starts on the buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

class ReadAhead final : public Reader {
 public:
  ReadAhead(Reader& source, size_t bufferSize, size_t buffers, std::function<int64_t()> sample = {},
            std::function<void(int64_t)> onTake = {});
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Delivers what the thread has read, waiting only while nothing is there.
  Result<size_t> read(Bytes buf) override;

 private:
  struct Filled {
    std::vector<std::byte> bytes;  // none: the source's end, or its failure
    Error err;
    int64_t sample = 0;
    size_t taken = 0;
  };
  void produce();

  Reader& source_;
  const size_t bufferSize_;
  const size_t buffers_;
  const std::function<int64_t()> sample_;
  const std::function<void(int64_t)> onTake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Filled> queue_;                   // in the source's order
  std::vector<std::vector<std::byte>> spare_;  // emptied buffers, for reuse
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvane
