// The requests' pool: no more threads than its bound, every task run once,
// and a thread the system will not give turns into a refusal, not a crash.
#include "decrypter/request_pool.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnavailable = "Resource temporarily unavailable";

// Holds every task until released, and records how many ran at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    peak_ = std::max(peak_, ++inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  // False when `count` tasks were not inside together within 10 s.
  bool waitForInside(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return inside_ == count; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  size_t peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  size_t inside_ = 0, peak_ = 0;
  bool open_ = false;
};

// A thread starter that gives `allowed` threads, then fails as the system
// does when it has none left.
RequestPool::ThreadStarter startAtMost(size_t allowed, std::atomic<size_t>& started) {
  return [allowed, &started](std::function<void()> body) -> Result<std::thread> {
    if (started.load() == allowed) return Error::make(kUnavailable, EAGAIN);
    ++started;
    return std::thread(std::move(body));
  };
}

TEST(RequestPool, RunsAtMostItsBoundAndEveryTaskOnce) {
  constexpr size_t kBound = 3, kTasks = 40;
  Gate gate;
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<size_t> started{0};
  {
    RequestPool pool(kBound, startAtMost(kTasks, started));
    for (size_t i = 0; i < kTasks; ++i) {
      ASSERT_FALSE(pool.submit([&, i] {
        gate.pass();
        runs[i].fetch_add(1);
      }));
    }
    // The bound is reached, and held while the rest wait.
    EXPECT_TRUE(gate.waitForInside(kBound));
    gate.open();
    pool.waitIdle();
    for (size_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
    // Tasks submitted after a wait reuse the threads.
    std::atomic<int> later{0};
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(pool.submit([&] { later.fetch_add(1); }));
    pool.waitIdle();
    EXPECT_EQ(later.load(), 5);
  }
  EXPECT_EQ(gate.peak(), kBound);
  EXPECT_EQ(started.load(), kBound);
}

// With no thread to be had, each task is refused with the system's cause;
// with some, the tasks wait for those and all run.
TEST(RequestPool, ThreadsTheSystemWillNotGive) {
  struct Case {
    size_t allowed;
    bool refused;
  } cases[] = {{0, true}, {1, false}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    Error expected;
    if (c.refused) expected = Error::make(fmt::format("{}{}", kNoThread, kUnavailable), EAGAIN);
    std::atomic<size_t> started{0};
    std::atomic<int> ran{0};
    {
      RequestPool pool(8, startAtMost(c.allowed, started));
      for (int i = 0; i < 20; ++i) {
        Error err = pool.submit([&] {
          std::this_thread::sleep_for(1ms);
          ran.fetch_add(1);
        });
        EXPECT_EQ(err, expected);
      }
    }
    EXPECT_EQ(ran.load(), c.refused ? 0 : 20);
  }
}

// The real starter gives real threads; the pool's destructor waits for the
// tasks still queued.
TEST(RequestPool, DestructionWaitsForQueuedTasks) {
  std::atomic<int> ran{0};
  {
    RequestPool pool(2);
    for (int i = 0; i < 10; ++i) {
      ASSERT_FALSE(pool.submit([&] {
        std::this_thread::sleep_for(2ms);
        ran.fetch_add(1);
      }));
    }
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace orvane
