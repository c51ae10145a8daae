// The output of a decrypter. It is written to a new temporary file beside
// the output path ("." + output name + ".part" + nine digits, owner
// read/write; the name part shortened where the whole would pass 255 bytes)
// and renamed over the output path only on success, so a failed or
// interrupted call never leaves a partial output under the output's name
// and never touches a file already there.
#pragma once

#include <optional>
#include <string>

#include "decrypter/error.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/temp.h"

namespace orvane {

// An advisory lock on an output path, across processes: a lock file "." +
// output name + ".lock" beside the output, held for the lock's life and
// removed with it.
class OutputLock {
 public:
  // Takes the lock. Fails with kind ErrorKind::kBusy when another holder has it, or
  // with the cause when the lock file cannot be made.
  static Result<OutputLock> acquire(const std::string& outputPath);

  OutputLock(OutputLock&& other) noexcept;
  OutputLock& operator=(OutputLock&&) = delete;
  OutputLock(const OutputLock&) = delete;
  ~OutputLock();

 private:
  OutputLock(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  File file_;
  std::string path_;
};

// Whether a committed output must be on disk when commit() returns. A
// scratch output (an intermediate file in a private temporary directory,
// deleted or copied elsewhere by its caller) skips the flushes: nothing of
// the user's depends on it surviving a crash.
enum class Durability { kSynced, kScratch };

class PendingOutput {
 public:
  // Creates the temporary file. On failure returns the cause; nothing exists.
  static Result<PendingOutput> create(const std::string& outputPath, Durability durability = Durability::kSynced);

  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  PendingOutput(const PendingOutput&) = delete;
  ~PendingOutput();  // closes and removes the temporary file unless committed

  File& file() { return temp_.file(); }
  const std::string& tempPath() const { return temp_.path(); }

  // Flushes the data to disk (unless scratch), closes the file and renames
  // it over the output path. On failure returns the cause and removes the
  // temporary file.
  Error commit();
  // Closes and removes the temporary file unless committed; the destructor
  // does it too.
  void discard();

 private:
  PendingOutput(TempFile temp, std::string outputPath, Durability durability)
      : temp_(std::move(temp)), outputPath_(std::move(outputPath)), durability_(durability) {}

  TempFile temp_;
  std::string outputPath_;
  Durability durability_;
  bool done_ = false;
};

}  // namespace orvane
