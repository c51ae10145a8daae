#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#ifdef ORVANE_HAVE_LIBURING
#include <liburing.h>
#endif

#include "decrypter/platform/file.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

// Capture the cause first: nothing may run between the failing call and this.
Error sysError(const char* op, const std::string& path, int err) {
  return Error::make(std::string(op) + " " + shownPath(path) + ": " + std::system_category().message(err), err);
}

// The path for a system call; nullptr (errno EINVAL) when it holds a NUL
// byte, which would cut it short and name another file.
const char* osPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  return path.c_str();
}

// Returns the descriptor, or -1 with errno set.
int openFd(const std::string& path, int flags, unsigned mode) {
  if (osPath(path) == nullptr) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<File> File::openRead(const std::string& path) {
  // Opened without blocking, so that a FIFO without a writer cannot hold the
  // caller; only regular files are read.
  int fd = openFd(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return sysError("open", path, errno);
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::make("open " + shownPath(path) + ": " + std::string(kNotRegularFile));
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return sysError("open", path, errno);
  return file;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  int fd = openFd(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return sysError("open", path, errno);
  return File(fd, path);
}

Result<File> File::createNew(const std::string& path, unsigned mode) {
  int fd = openFd(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return sysError("open", path, errno);
  return File(fd, path);
}

bool File::isOpen() const { return handle_ >= 0; }

namespace {

// Reads until `buf` is full or the end of the file.
Result<size_t> readLoop(int fd, const std::string& path, Bytes buf) {
  if (fd < 0) return Error::make("read " + path + ": file already closed");
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

Result<size_t> File::read(Bytes buf) {
  auto n = readLoop(static_cast<int>(handle_), path_, buf);
  if (n) ReadCounter::add(*n);
  return n;
}

Error File::write(ConstBytes buf) {
  if (handle_ < 0) return Error::make("write " + path_ + ": file already closed");
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  unflushed_ += static_cast<int64_t>(buf.size());
  if (flushEvery_ > 0 && unflushed_ >= flushEvery_) startFlush();
  return {};
}

// An early flush is an fdatasync queued on an io_uring of the file's own:
// the kernel runs it while writing goes on. Flushing as the data comes
// spreads the disk's cache flush, which takes as long as the data is large,
// over the whole write instead of leaving it all to the final sync(). One
// flush is under way at a time; a failed one is kept for sync() to report.
// Without io_uring, dirty pages are only started on their way to the disk.
#ifdef ORVANE_HAVE_LIBURING
struct File::Flusher {
  io_uring ring{};
  bool running = false;
  Error failure;
};

void File::FlusherDeleter::operator()(Flusher* flusher) const {
  io_uring_queue_exit(&flusher->ring);
  delete flusher;
}

namespace {

// Takes the result of the flush under way: waiting for it when `wait`, else
// only when it has ended. Returns whether none is under way any more.
bool collectFlush(io_uring& ring, bool& running, Error& failure, const std::string& path, bool wait) {
  while (running) {
    io_uring_cqe* cqe = nullptr;
    int rc = wait ? io_uring_wait_cqe(&ring, &cqe) : io_uring_peek_cqe(&ring, &cqe);
    if (rc == -EINTR) continue;
    if (rc == -EAGAIN) return false;
    if (rc < 0) {
      if (!failure) failure = sysError("sync", path, -rc);
      running = false;
      break;
    }
    if (cqe->res < 0 && !failure) failure = sysError("sync", path, -cqe->res);
    io_uring_cqe_seen(&ring, cqe);
    running = false;
  }
  return true;
}

}  // namespace

void File::startFlush() {
  unflushed_ = 0;
  if (!flusher_) {
    auto flusher = std::unique_ptr<Flusher, FlusherDeleter>(new Flusher);
    if (io_uring_queue_init(2, &flusher->ring, 0) != 0) {
      delete flusher.release();  // no ring to tear down
      (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
      return;
    }
    flusher_ = std::move(flusher);
  }
  Flusher& f = *flusher_;
  if (!collectFlush(f.ring, f.running, f.failure, path_, false)) return;  // the last one still runs
  io_uring_sqe* sqe = io_uring_get_sqe(&f.ring);
  if (sqe == nullptr) return;
  io_uring_prep_fsync(sqe, static_cast<int>(handle_), IORING_FSYNC_DATASYNC);
  io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);  // it blocks: straight to a kernel worker
  f.running = io_uring_submit(&f.ring) == 1;
}

Error File::finishFlush() {
  if (!flusher_) return {};
  Flusher& f = *flusher_;
  collectFlush(f.ring, f.running, f.failure, path_, true);
  return std::exchange(f.failure, Error{});
}
#else
struct File::Flusher {};

void File::FlusherDeleter::operator()(Flusher* flusher) const { delete flusher; }

void File::startFlush() {
  unflushed_ = 0;
#ifdef __linux__
  (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Error File::finishFlush() { return {}; }
#endif

Result<int64_t> File::seek(int64_t offset, Whence whence) {
  if (handle_ < 0) return Error::make("seek " + path_ + ": file already closed");
  int w = whence == Whence::kSet ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), w);
  if (pos < 0) return sysError("seek", path_, errno);
  return static_cast<int64_t>(pos);
}

Result<int64_t> File::size() {
  if (handle_ < 0) return Error::make("stat " + path_ + ": file already closed");
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return sysError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Error File::setSize(int64_t size) {
  if (handle_ < 0) return Error::make("truncate " + path_ + ": file already closed");
  while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return sysError("truncate", path_, errno);
  }
  return {};
}

void File::allowHoles() {}

Error File::sync() {
  if (handle_ < 0) return Error::make("sync " + path_ + ": file already closed");
  if (Error err = finishFlush()) return err;
  if (::fsync(static_cast<int>(handle_)) != 0) return sysError("sync", path_, errno);
  return {};
}

Error File::tryLock() {
  if (handle_ < 0) return Error::make("lock " + path_ + ": file already closed");
  while (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Error::busy("lock " + shownPath(path_) + ": held by another decryption");
    return sysError("lock", path_, errno);
  }
  return {};
}

Result<bool> File::isLinkedAt(const std::string& path) {
  struct stat open {}, named {};
  if (::fstat(static_cast<int>(handle_), &open) != 0) return sysError("stat", path_, errno);
  const char* p = osPath(path);
  if (p == nullptr || ::stat(p, &named) != 0) {
    if (errno == ENOENT) return false;
    return sysError("stat", path, errno);
  }
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

Error File::close() {
  if (handle_ < 0) return {};
  (void)finishFlush();
  flusher_.reset();
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  // POSIX leaves the descriptor state unspecified after EINTR; Linux always
  // releases it, so the close is never retried.
  if (::close(fd) != 0 && errno != EINTR) return sysError("close", path_, errno);
  return {};
}

namespace fs {

Error rename(const std::string& from, const std::string& to) {
  const char* f = osPath(from);
  const char* t = f == nullptr ? nullptr : osPath(to);
  if (t == nullptr || ::rename(f, t) != 0) {
    int err = errno;
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + std::system_category().message(err), err);
  }
  return {};
}

Error remove(const std::string& path) {
  const char* p = osPath(path);
  if (p == nullptr || ::unlink(p) != 0) return sysError("remove", path, errno);
  return {};
}

Error checkPathText(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error::make(std::string(kPathHasNul));
  return {};
}

// A tree may hold directories without write permission for their owner
// (an unpacked archive's): where removing fails, the owner's rights are
// given back to every directory of the tree (never through a link) and
// the removal tried once more.
Error removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (!ec) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    (void)::chmod(path.c_str(), 0700);
    std::error_code walk;
    for (auto it = std::filesystem::recursive_directory_iterator(path, walk);
         !walk && it != std::filesystem::recursive_directory_iterator(); it.increment(walk)) {
      if (it->is_directory(walk) && !it->is_symlink(walk)) (void)::chmod(it->path().c_str(), 0700);
    }
    ec.clear();
    std::filesystem::remove_all(path, ec);
  }
  if (ec) return Error::make("remove " + path + ": " + ec.message(), ec.value());
  return {};
}

Error makeDirNew(const std::string& path, unsigned mode) {
  const char* p = osPath(path);
  if (p == nullptr || ::mkdir(p, static_cast<mode_t>(mode)) != 0) return sysError("mkdir", path, errno);
  return {};
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

Error setTimes(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  const char* p = osPath(path);
  if (p == nullptr || ::utimensat(AT_FDCWD, p, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("chtimes", path, errno);
  }
  return {};
}

Error syncDir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems refuse fsync on a directory; that is not a failure of ours.
  if (rc != 0 && err != EINVAL && err != EROFS) return sysError("sync", dir, err);
  return {};
}

Result<int64_t> freeSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return sysError("statvfs", path, errno);
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  const char* p = osPath(path);
  if (p == nullptr || ::lstat(p, &st) != 0) {
    if (errno == ENOENT) return EntryKind::kNone;
    return sysError("stat", path, errno);
  }
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// renameat2 refuses to replace in one step; file systems without it
// (EINVAL) get a check first, which leaves a moment for a race.
Error renameNoReplace(const std::string& from, const std::string& to) {
  const char* f = osPath(from);
  const char* t = f == nullptr ? nullptr : osPath(to);
  int rc = t == nullptr ? -1 : ::renameat2(AT_FDCWD, f, AT_FDCWD, t, RENAME_NOREPLACE);
  if (rc != 0 && t != nullptr && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st {};
    if (::lstat(t, &st) == 0) {
      errno = EEXIST;
    } else {
      rc = ::rename(f, t);
    }
  }
  if (rc != 0) {
    int err = errno;
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + std::system_category().message(err),
                       err);
  }
  return {};
}

Error removeDir(const std::string& path) {
  const char* p = osPath(path);
  if (p == nullptr || ::rmdir(p) != 0) return sysError("remove", path, errno);
  return {};
}

Error makeHardLink(const std::string& existing, const std::string& path) {
  const char* e = osPath(existing);
  const char* p = e == nullptr ? nullptr : osPath(path);
  if (p == nullptr || ::linkat(AT_FDCWD, e, AT_FDCWD, p, 0) != 0) return sysError("link", path, errno);
  return {};
}

bool symlinksSupported() { return true; }

Error makeSymlink(const std::string& target, const std::string& path) {
  const char* p = osPath(path);
  if (p == nullptr || osPath(target) == nullptr || ::symlink(target.c_str(), p) != 0) {
    return sysError("symlink", path, errno);
  }
  return {};
}

Error setMode(const std::string& path, unsigned mode) {
  const char* p = osPath(path);
  if (p == nullptr || ::fchmodat(AT_FDCWD, p, static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("chmod", path, errno);
  }
  return {};
}

// Linux shows the mask in /proc without changing it; elsewhere it is read
// by setting it, which leaves a moment in which another thread's new file
// would get no mask.
unsigned creationModeMask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return 0777 & ~static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0777 & ~static_cast<unsigned>(mask);
}

bool isSuperuser() { return ::geteuid() == 0; }

}  // namespace fs

namespace {

// The name for a call relative to a directory; nullptr (errno EINVAL) when
// it holds a NUL byte or a separator, and so would name another file.
const char* osName(const std::string& name) {
  if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  return name.c_str();
}

int openDirAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<Dir> Dir::open(const std::string& path) {
  const char* p = osPath(path);
  const int fd = p == nullptr ? -1 : openDirAt(AT_FDCWD, p);
  if (fd < 0) return sysError("open", path, errno);
  return Dir(fd, path);
}

Result<Dir> Dir::openDir(const std::string& name) const {
  const char* n = osName(name);
  const int fd = n == nullptr ? -1 : openDirAt(static_cast<int>(handle_), n);
  if (fd < 0) return sysError("open", pathOf(name), errno);
  return Dir(fd, pathOf(name));
}

Result<Dir> Dir::openParent() const {
  const int fd = openDirAt(static_cast<int>(handle_), "..");
  if (fd < 0) return sysError("open", pathOf(".."), errno);
  return Dir(fd, splitPath(path_).dir);
}

bool Dir::isOpen() const { return handle_ >= 0; }

void Dir::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<fs::EntryKind> Dir::kindOf(const std::string& name) const {
  struct stat st {};
  const char* n = osName(name);
  if (n == nullptr || ::fstatat(static_cast<int>(handle_), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fs::EntryKind::kNone;
    return sysError("stat", pathOf(name), errno);
  }
  if (S_ISREG(st.st_mode)) return fs::EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return fs::EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return fs::EntryKind::kLink;
  return fs::EntryKind::kOther;
}

Error Dir::makeDir(const std::string& name, unsigned mode) const {
  const char* n = osName(name);
  if (n == nullptr || ::mkdirat(static_cast<int>(handle_), n, static_cast<mode_t>(mode)) != 0) {
    return sysError("mkdir", pathOf(name), errno);
  }
  return {};
}

Result<File> Dir::createFile(const std::string& name, unsigned mode) const {
  const char* n = osName(name);
  int fd = -1;
  if (n != nullptr) {
    do {
      fd = ::openat(static_cast<int>(handle_), n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return sysError("open", pathOf(name), errno);
  return File(fd, pathOf(name));
}

Error Dir::remove(const std::string& name) const {
  const char* n = osName(name);
  if (n == nullptr || ::unlinkat(static_cast<int>(handle_), n, 0) != 0) return sysError("remove", pathOf(name), errno);
  return {};
}

Error Dir::removeDir(const std::string& name) const {
  const char* n = osName(name);
  if (n == nullptr || ::unlinkat(static_cast<int>(handle_), n, AT_REMOVEDIR) != 0) {
    return sysError("remove", pathOf(name), errno);
  }
  return {};
}

Error Dir::setMode(const std::string& name, unsigned mode) const {
  const char* n = osName(name);
  if (n == nullptr ||
      ::fchmodat(static_cast<int>(handle_), n, static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("chmod", pathOf(name), errno);
  }
  return {};
}

Error Dir::setTimes(const std::string& name, int64_t seconds) const {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  const char* n = osName(name);
  if (n == nullptr || ::utimensat(static_cast<int>(handle_), n, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("chtimes", pathOf(name), errno);
  }
  return {};
}

Error Dir::makeSymlink(const std::string& target, const std::string& name) const {
  const char* n = osName(name);
  if (n == nullptr || osPath(target) == nullptr || ::symlinkat(target.c_str(), static_cast<int>(handle_), n) != 0) {
    return sysError("symlink", pathOf(name), errno);
  }
  return {};
}

Error Dir::makeHardLink(const Dir& from, const std::string& existing, const std::string& name) const {
  const char* e = osName(existing);
  const char* n = e == nullptr ? nullptr : osName(name);
  if (n == nullptr || ::linkat(static_cast<int>(from.handle_), e, static_cast<int>(handle_), n, 0) != 0) {
    return sysError("link", pathOf(name), errno);
  }
  return {};
}

}  // namespace orvane
