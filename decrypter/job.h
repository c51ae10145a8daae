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
#include <optional>
#include <string_view>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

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
// (and always for the last byte). A report with `done` below the last one
// starts a new pass over the data.
void reportProgress(int64_t done, int64_t total);

// "Decryption cancelled" when the current job was cancelled, else no error.
Error checkCancelled();

// Makes one step's progress a part of a larger pass for the scope's life:
// while it lives, a report of (done, total) on this thread counts as
// offset + span × done / total of `passTotal`. A decrypter that runs another
// one (the archive's members) maps the member's reports into its own pass.
class [[nodiscard]] ProgressRange {
 public:
  ProgressRange(int64_t offset, int64_t span, int64_t passTotal);
  ~ProgressRange();
  ProgressRange(const ProgressRange&) = delete;
  ProgressRange& operator=(const ProgressRange&) = delete;

 private:
  friend void reportProgress(int64_t done, int64_t total);
  int64_t offset_, span_, passTotal_;
  ProgressRange* previous_;
};

// Reads through `in` for the current job: fails with "Decryption cancelled"
// once the job is cancelled, and, given a total, reports the bytes read so
// far against it. Loops that read through one stop at their next read.
class JobReader final : public Reader {
 public:
  explicit JobReader(Reader& in, std::optional<int64_t> total = std::nullopt) : in_(in), total_(total) {}
  Result<size_t> read(Bytes buf) override;
  int64_t consumed() const { return consumed_; }

 private:
  Reader& in_;
  std::optional<int64_t> total_;
  int64_t consumed_ = 0;
};

}  // namespace orvane
