// The platform-neutral part of File: ownership moves and the closing
// destructor. The system calls live in file_posix.cc and file_win.cc.
#include "file.h"

namespace orvane {

File File::fromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

File::File(File&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), writebackEvery_(other.writebackEvery_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    writebackEvery_ = other.writebackEvery_;
    unflushed_ = 0;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

}  // namespace orvane
