#include "decrypter/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane {
namespace {

constexpr size_t kMostThreads = 4;

// One runParallel call: its parts go to whoever takes the next index.
struct Batch {
  Batch(const std::function<void(size_t)>& w, size_t n) : work(w), parts(n) {}

  const std::function<void(size_t)>& work;
  const size_t parts;
  std::atomic<size_t> next{0};
  size_t workersIn = 0;  // workers running parts of it; guarded by the pool's mutex
  std::condition_variable left;

  void runParts() {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < parts;) work(i);
  }
  bool open() const { return next.load(std::memory_order_relaxed) < parts; }
};

class Pool {
 public:
  void run(size_t parts, const std::function<void(size_t)>& work) {
    Batch batch(work, parts);
    {
      std::lock_guard lock(mutex_);
      startWorkers();
      queue_.push_back(&batch);
    }
    wake_.notify_all();
    batch.runParts();
    // No worker enters the batch once it is off the queue; wait for those in
    // it, which finish the parts they took.
    std::unique_lock lock(mutex_);
    std::erase(queue_, &batch);
    batch.left.wait(lock, [&] { return batch.workersIn == 0; });
  }

 private:
  // Under the mutex.
  void startWorkers() {
    if (started_) return;
    started_ = true;
    for (size_t i = 1; i < parallelism(); ++i) {
      try {
        std::thread(&Pool::workerLoop, this).detach();
      } catch (const std::system_error&) {
        break;  // fewer workers: the callers run the parts themselves
      }
    }
  }

  // Under the mutex: the oldest batch with parts left, dropping spent ones.
  Batch* openBatch() {
    std::erase_if(queue_, [](Batch* b) { return !b->open(); });
    return queue_.empty() ? nullptr : queue_.front();
  }

  void workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Batch* batch = nullptr;
      wake_.wait(lock, [&] { return (batch = openBatch()) != nullptr; });
      ++batch->workersIn;
      lock.unlock();
      batch->runParts();
      lock.lock();
      if (--batch->workersIn == 0) batch->left.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Batch*> queue_;
  bool started_ = false;
};

// The workers live as long as the process: the pool is never destroyed, so
// no thread can outlive the objects it waits on during exit.
Pool& pool() {
  static Pool& p = *new Pool;
  return p;
}

}  // namespace

size_t parallelism() {
  static const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
  return n;
}

void runParallel(size_t parts, const std::function<void(size_t)>& work) {
  if (parts <= 1 || parallelism() == 1) {
    for (size_t i = 0; i < parts; ++i) work(i);
    return;
  }
  pool().run(parts, work);
}

void runPieces(size_t parts, size_t pieces, const std::function<void(size_t part, size_t piece)>& work,
               const std::function<void()>& first) {
  std::atomic<size_t> next{0};
  runParallel(parts, [&](size_t part) {
    if (part == 0 && first) first();
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) work(part, i);
  });
}

}  // namespace orvane
