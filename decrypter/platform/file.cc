// The platform-neutral part of File: ownership moves and the closing
// destructor. The system calls live in file_posix.cc and file_win.cc.
#include "decrypter/platform/file.h"

#include "decrypter/platform/paths.h"

namespace orvane {

File File::fromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

File::File(File&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      flushEvery_(other.flushEvery_),
      unflushed_(other.unflushed_),
      flusher_(std::move(other.flusher_)) {
  // Marks the source closed, so only this object closes the handle.
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the handle it then keeps; the old file's close result is
  // ignored, as in the destructor.
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    flushEvery_ = other.flushEvery_;
    unflushed_ = other.unflushed_;
    flusher_ = std::move(other.flusher_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

// As File's move, leaving the source with no handle to close.
Dir::Dir(Dir&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

Dir::~Dir() { close(); }

std::string Dir::pathOf(const std::string& name) const { return joinPath(path_, name); }

namespace {
// The thread's innermost live counter; constructors push themselves and destructors restore the
// previous one, so counters must end in reverse order.
thread_local ReadCounter* tReadCounter = nullptr;
}  // namespace

ReadCounter::ReadCounter() : previous_(tReadCounter) { tReadCounter = this; }
ReadCounter::~ReadCounter() { tReadCounter = previous_; }

void ReadCounter::add(size_t n) {
  // Reads made while no counter lives on this thread go uncounted.
  if (ReadCounter* counter = tReadCounter) {
    counter->bytes_ += static_cast<int64_t>(n);
    ++counter->reads_;
  }
}

Result<std::string> fs::readHead(const std::string& path, size_t limit) {
  auto file = File::openRead(path);
  if (!file) return std::move(file).error();
  // Sized to `limit` so one read fills it, then cut to what was read: a 10-byte file with limit 64
  // yields 10 bytes.
  std::string text(limit, '\0');
  auto n = file->read(std::as_writable_bytes(std::span(text)));
  if (!n) return std::move(n).error();
  text.resize(*n);
  return text;
}

}  // namespace orvane
