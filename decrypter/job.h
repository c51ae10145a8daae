// A running request's observers: progress reports and cancellation.
//
// The request handler binds a Job to the thread that runs a decrypter
// (JobScope); the decrypters report the bytes of input they have consumed
// and check for cancellation between chunks through the free functions
// below, which do nothing when no job is bound. A cancelled decrypter
// returns "Decryption cancelled" and, like every failure, leaves no
// temporary file and nothing at the output path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "decrypter/error.h"

namespace orvane {

inline constexpr std::string_view kCancelled = "Decryption cancelled";

class Job {
 public:
  // Called on the decrypter's thread with the input bytes consumed so far
  // and the input's size (0 when unknown), a few times per MiB at most.
  using ProgressFn = std::function<void(int64_t done, int64_t total)>;

  Job() = default;
  explicit Job(ProgressFn onProgress) : onProgress_(std::move(onProgress)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Thread-safe; the decrypter stops at its next check.
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  friend void reportProgress(int64_t done, int64_t total);
  ProgressFn onProgress_;
  std::atomic<bool> cancelled_{false};
  int64_t lastReported_ = -1;
};

// Binds `job` to the calling thread for the scope's life.
class [[nodiscard]] JobScope {
 public:
  explicit JobScope(Job& job);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  Job* previous_;
};

// The job bound to the calling thread, or nullptr.
Job* currentJob();

// Reports progress to the current job, at most once per 256 KiB consumed
// (and always for the last byte).
void reportProgress(int64_t done, int64_t total);

// "Decryption cancelled" when the current job was cancelled, else no error.
Error checkCancelled();

}  // namespace orvane
