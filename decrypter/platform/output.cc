#include "decrypter/platform/output.h"

#include "decrypter/platform/temp.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

// Output reaches the disk while it is being written, not all at the end.
constexpr int64_t kFlushEvery = 8 << 20;
constexpr int kLockAttempts = 100;

// A bare name lies in the working directory, not the temporary one: the
// rename must stay on one file system.
std::string dirOf(const PathParts& parts) { return parts.dir.empty() ? "." : parts.dir; }

}  // namespace

Result<OutputLock> OutputLock::acquire(const std::string& outputPath) {
  PathParts parts = splitPath(outputPath);
  std::string path = joinPath(dirOf(parts), besideName(parts.base, ".lock", 0));
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto file = File::createNew(path, 0600);
    if (!file && file.error().is(ErrorKind::kExists)) file = File::openRead(path);
    if (!file) return std::move(file).error();
    TRY(file->tryLock());
    // The holder before us may have removed the lock file between our open
    // and our lock: then we hold a lock on a name nobody else can find.
    TRY_ASSIGN(bool linked, file->isLinkedAt(path));
    if (linked) return OutputLock(std::move(file).value(), std::move(path));
  }
  return Error::make("lock " + path + ": removed under us too often");
}

OutputLock::OutputLock(OutputLock&& other) noexcept : file_(std::move(other.file_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

OutputLock::~OutputLock() {
  if (path_.empty()) return;
  // Removed while still held, so that whoever opens the name next makes a
  // new file and finds it free.
  (void)fs::remove(path_);
  (void)file_.close();
}

Result<PendingOutput> PendingOutput::create(const std::string& outputPath, Durability durability) {
  PathParts parts = splitPath(outputPath);
  TRY_ASSIGN(TempFile temp, TempFile::create(dirOf(parts), besideName(parts.base, ".part", kTempSuffixLength)));
  if (durability == Durability::kSynced) temp.file().setEarlyFlush(kFlushEvery);
  return PendingOutput(std::move(temp), outputPath, durability);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : temp_(std::move(other.temp_)),
      outputPath_(std::move(other.outputPath_)),
      durability_(other.durability_),
      done_(other.done_) {
  other.done_ = true;
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (done_) return;
  done_ = true;
  temp_.remove();
}

Error PendingOutput::commit() {
  const bool synced = durability_ == Durability::kSynced;
  Error err = synced ? file().sync() : Error();
  if (!err) err = file().close();
  if (!err) err = fs::rename(tempPath(), outputPath_);
  if (err) {
    discard();
    return err;
  }
  temp_.release();
  done_ = true;
  if (synced) (void)fs::syncDir(splitPath(outputPath_).dir);
  return {};
}

}  // namespace orvane
