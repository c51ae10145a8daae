/*
 * Keeps the registry's two sets under one mutex: claim() adds an output key to writing_, track()
 * maps an input path to its job in running_, and release() (from a live claim's destructor)
 * removes both, then wakes waitIdle() to re-check whether running_ is empty.
 */
#include "decrypter/claims.h"

#include "decrypter/output_path.h"

namespace orvane {

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : registry_(other.registry_), key_(std::move(other.key_)), inFile_(std::move(other.inFile_)) {
  // Nulling the source makes its destructor release nothing, so the key is freed once.
  other.registry_ = nullptr;
}

OutputClaim::~OutputClaim() {
  if (registry_ != nullptr) registry_->release(*this);
}

void OutputClaim::track(const std::string& inFile, Job& job) {
  std::lock_guard lock(registry_->mu_);
  // emplace keeps an existing entry, so a second job for the same path stays unreachable.
  registry_->running_.emplace(inFile, &job);
  inFile_ = inFile;
}

std::optional<OutputClaim> RunningRequests::claim(const std::string& outputPath) {
  std::string key = outputKey(outputPath);
  std::lock_guard lock(mu_);
  if (!writing_.insert(key).second) return std::nullopt;
  return OutputClaim(this, std::move(key));
}

void RunningRequests::release(const OutputClaim& claim) {
  {
    std::lock_guard lock(mu_);
    if (claim.inFile_) running_.erase(*claim.inFile_);
    writing_.erase(claim.key_);
  }
  // Notified after unlocking, so woken waiters can take mu_ at once.
  idle_.notify_all();
}

bool RunningRequests::cancel(const std::string& inFile) {
  std::lock_guard lock(mu_);
  auto it = running_.find(inFile);
  if (it == running_.end()) return false;
  it->second->cancel();
  return true;
}

void RunningRequests::cancelAll() {
  std::lock_guard lock(mu_);
  for (auto& [path, job] : running_) job->cancel();
}

void RunningRequests::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_.empty(); });
}

}  // namespace orvane
