#include "decrypter/job.h"

namespace orvane {
namespace {

constexpr int64_t kReportEvery = 256 * 1024;
thread_local Job* tCurrent = nullptr;

}  // namespace

JobScope::JobScope(Job& job) : previous_(tCurrent) { tCurrent = &job; }
JobScope::~JobScope() { tCurrent = previous_; }

Job* currentJob() { return tCurrent; }

void reportProgress(int64_t done, int64_t total) {
  Job* job = tCurrent;
  if (job == nullptr || !job->onProgress_) return;
  if (done < job->lastReported_) job->lastReported_ = -1;  // a new phase starts from 0
  if (job->lastReported_ >= 0 && done - job->lastReported_ < kReportEvery && done != total) return;
  job->lastReported_ = done;
  job->onProgress_(done, total);
}

Error checkCancelled() {
  Job* job = tCurrent;
  if (job != nullptr && job->isCancelled()) return Error::make(kCancelled);
  return {};
}

}  // namespace orvane
