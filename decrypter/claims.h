// The registry of running requests: which outputs are being written, and
// which job runs for which input path, within one process.
//
// A request claims its output first; a second claim on the same output
// (by outputKey) is refused while the first lives. The claim then tracks
// the request's job, so that cancel() reaches it by the input path. An
// OutputClaim releases itself: when it ends, the output is free again, the
// job is no longer reachable, and waitIdle() re-checks whether any runs.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "decrypter/job.h"

namespace orvane {

class RunningRequests;

// A claim on an output. Move-only; released in its destructor.
class [[nodiscard]] OutputClaim {
 public:
  OutputClaim(OutputClaim&& other) noexcept;
  OutputClaim& operator=(OutputClaim&&) = delete;
  OutputClaim(const OutputClaim&) = delete;
  ~OutputClaim();

  // Makes `job` the running job for `inFile` until the claim ends. One job
  // per input path: while one is tracked, another for the same path is not
  // reachable, and the first claim to end untracks the path.
  void track(const std::string& inFile, Job& job);

 private:
  friend class RunningRequests;
  OutputClaim(RunningRequests* registry, std::string key) : registry_(registry), key_(std::move(key)) {}
  RunningRequests* registry_;
  std::string key_;
  std::optional<std::string> inFile_;  // set once a job is tracked
};

class RunningRequests {
 public:
  RunningRequests() = default;
  RunningRequests(const RunningRequests&) = delete;
  RunningRequests& operator=(const RunningRequests&) = delete;

  // Claims `outputPath` for writing; nullopt while another claim holds it.
  // Thread-safe.
  std::optional<OutputClaim> claim(const std::string& outputPath);
  // Cancels the running job for this input path; false when none runs.
  bool cancel(const std::string& inFile);
  // Cancels every running job.
  void cancelAll();
  // Blocks until no claim tracks a job.
  void waitIdle();

 private:
  friend class OutputClaim;
  void release(const OutputClaim& claim);

  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string> writing_;        // keys of the outputs being written now
  std::map<std::string, Job*> running_;  // input path -> its job
};

}  // namespace orvane
