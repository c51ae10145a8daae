#include "decrypter/platform/output.h"

#include "decrypter/platform/temp.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

// Output reaches the disk while it is being written, not all at the end.
constexpr int64_t kFlushEvery = 8 << 20;

}  // namespace

Result<PendingOutput> PendingOutput::create(const std::string& outputPath) {
  PathParts parts = splitPath(outputPath);
  // A bare name lies in the working directory, not the temporary one: the
  // rename must stay on one file system.
  std::string dir = parts.dir.empty() ? "." : parts.dir;
  TRY_ASSIGN(TempFile temp, createTempFile(dir, "." + parts.base + ".part"));
  temp.file.setEarlyFlush(kFlushEvery);
  return PendingOutput(std::move(temp.file), std::move(temp.path), outputPath);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : file_(std::move(other.file_)),
      tempPath_(std::move(other.tempPath_)),
      outputPath_(std::move(other.outputPath_)),
      done_(other.done_) {
  other.done_ = true;
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (done_) return;
  done_ = true;
  (void)file_.close();
  (void)fs::remove(tempPath_);
}

Error PendingOutput::commit() {
  Error err = file_.sync();
  if (!err) err = file_.close();
  if (!err) err = fs::rename(tempPath_, outputPath_);
  if (err) {
    discard();
    return err;
  }
  done_ = true;
  (void)fs::syncDir(splitPath(outputPath_).dir);
  return {};
}

}  // namespace orvane
