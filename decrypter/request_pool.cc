#include "decrypter/request_pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace orvane {

Result<std::thread> RequestPool::startThread(std::function<void()> body) {
  // The one exception std::thread throws: the system has no thread to give
  // (EAGAIN when out of memory or over a process limit).
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error::make(e.code().message(), e.code().value());
  }
}

RequestPool::RequestPool(size_t maxThreads, ThreadStarter start)
    : maxThreads_(std::max<size_t>(maxThreads, 1)), start_(std::move(start)) {}

RequestPool::~RequestPool() {
  waitIdle();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

Error RequestPool::submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (queue_.size() > free_ && threads_.size() < maxThreads_) {
    // The new thread takes the lock once this call lets it go.
    auto thread = start_([this] { workerLoop(); });
    if (thread) {
      threads_.push_back(std::move(thread).value());
    } else if (threads_.empty()) {
      queue_.pop_back();
      return Error::make(std::string(kNoThread) + thread.error().text(), thread.error().sysCode());
    } else if (!startFailed_) {
      startFailed_ = true;
      spdlog::warn("{}{}; requests wait for the {} threads there are", kNoThread, thread.error().text(),
                   threads_.size());
    }
  }
  lock.unlock();
  wake_.notify_one();
  return {};
}

void RequestPool::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void RequestPool::workerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++free_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --free_;
    if (queue_.empty()) return;  // stopping, and nothing is left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the pool counts it ended
    lock.lock();
    if (--running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

}  // namespace orvane
