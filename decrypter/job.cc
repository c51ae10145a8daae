/*
 * Keeps the job and the innermost progress range bound to each thread in thread-local pointers;
 * JobScope and ProgressRange push themselves on construction and restore the previous pointer on
 * destruction, so they must end in reverse order of creation. reportProgress maps a report through
 * every live range, then throttles what reaches the job's callback, and JobReader checks for
 * cancellation before each read and reports the bytes read so far.
 */
#include "decrypter/job.h"

namespace orvane {
namespace {

constexpr int64_t kReportEvery = 256 * 1024;
thread_local Job* tCurrent = nullptr;
thread_local ProgressRange* tRange = nullptr;

}  // namespace

JobScope::JobScope(Job& job) : previous_(tCurrent) { tCurrent = &job; }
JobScope::~JobScope() { tCurrent = previous_; }

Job* currentJob() { return tCurrent; }

ProgressRange::ProgressRange(int64_t offset, int64_t span, int64_t passTotal)
    : offset_(offset), span_(span), passTotal_(passTotal), previous_(tRange) {
  tRange = this;
}
ProgressRange::~ProgressRange() { tRange = previous_; }

void reportProgress(int64_t done, int64_t total) {
  Job* job = tCurrent;
  if (job == nullptr || !job->onProgress_) return;
  // Innermost range first, each level turning (done, total) into a place in its own pass: with
  // offset 100, span 50 and passTotal 400, a report of 30 of 60 gives part 0.5, done 125, total
  // 400.
  for (const ProgressRange* r = tRange; r != nullptr; r = r->previous_) {
    // In floating point: done × span overflows 64 bits for large files.
    double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    done = r->offset_ + static_cast<int64_t>(part * static_cast<double>(r->span_));
    total = r->passTotal_;
  }
  if (done < job->lastReported_) job->lastReported_ = -1;  // a new phase starts from 0
  // Only the first report, one at least 256 KiB past the last, or one that reaches total goes
  // through.
  if (job->lastReported_ >= 0 && done - job->lastReported_ < kReportEvery && done != total) return;
  job->lastReported_ = done;
  job->onProgress_(done, total);
}

Error checkCancelled() {
  Job* job = tCurrent;
  if (job != nullptr && job->isCancelled()) return Error::cancelled();
  return {};
}

Result<size_t> JobReader::read(Bytes buf) {
  TRY(checkCancelled());
  TRY_ASSIGN(size_t n, in_.read(buf));
  consumed_ += static_cast<int64_t>(n);
  // The cancel check before the read means a cancelled job reads nothing more.
  if (total_ && n > 0) reportProgress(consumed_, *total_);
  return n;
}

}  // namespace orvane
