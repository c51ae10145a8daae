// The threads that requests run on: a bounded number of them, started as
// requests come and kept until the pool goes; the requests beyond the bound
// wait in the order they came. The window's task pool keeps to the same
// bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "decrypter/error.h"

namespace orvane {

// How many requests of one process run at the same time: in the window
// (its QThreadPool) and in orvane-decrypt --messages (a RequestPool).
inline constexpr size_t kMaxRunningRequests = 16;

// A request that no thread can run is refused with this text and the
// system's cause.
inline constexpr std::string_view kNoThread = "cannot start a thread for the request: ";

class RequestPool {
 public:
  // Starts a thread that runs `body`, or returns why the system gave none.
  using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;
  static Result<std::thread> startThread(std::function<void()> body);

  explicit RequestPool(size_t maxThreads = kMaxRunningRequests, ThreadStarter start = startThread);
  // Waits until every task submitted has ended, then ends the threads.
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Runs `task` on a thread of the pool: a new one while no thread is free
  // and fewer than maxThreads exist, else the first to come free, the
  // tasks taken in the order they were submitted. When a thread cannot be
  // started the task waits for those that run; when none runs, the task is
  // dropped unrun and kNoThread followed by the cause is returned. `task`
  // must not throw.
  Error submit(std::function<void()> task);

  // Blocks until every task submitted has ended.
  void waitIdle();

 private:
  void workerLoop();

  const size_t maxThreads_;
  const ThreadStarter start_;
  std::mutex mu_;
  std::condition_variable wake_;  // a task was queued, or the pool stops
  std::condition_variable idle_;  // nothing queued and nothing running
  // Guarded by mu_:
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t free_ = 0;     // threads waiting for a task
  size_t running_ = 0;  // tasks running
  bool stopping_ = false;
  bool startFailed_ = false;  // said once in the log
};

}  // namespace orvane
