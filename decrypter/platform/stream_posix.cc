/*
 * POSIX stream helpers. Streams are opened non-blocking, and waitReady polls a wake descriptor
 * beside the stream so that a waiting caller can be interrupted. Reads, writes and closes pass
 * straight to the system. The other helpers answer questions about a stream: a regular file's
 * size, whether a path names a device or pseudo-file, and its device and inode identity.
 */
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/stream.h"

namespace orvane::platform {

bool waitReady(int fd, Ready to, int wakeFd, int timeoutMs) {
  // The wake descriptor comes first, so a negative fd polls it alone and the call becomes a wait
  // of timeoutMs that the wake can cut short.
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, static_cast<short>(to == Ready::kToRead ? POLLIN : POLLOUT), 0}};
  while (::poll(fds, fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {
  }
  // True only when the wake descriptor fired; whether fd became ready is not reported.
  return fds[0].revents != 0;
}

// Opening a FIFO without a writer would block: open without waiting and
// wait in poll, where an interruption reaches us.
int openStream(const std::string& path, bool write) {
  return ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
}

// A FIFO without a reader refuses a non-blocking open for writing.
bool noReaderYet(int err) { return err == ENXIO; }

bool retryable(int err) { return err == EINTR || err == EAGAIN; }

long readStream(int fd, void* to, size_t n) { return ::read(fd, to, n); }
long writeStream(int fd, const void* from, size_t n) { return ::write(fd, from, n); }
void closeStream(int fd) { ::close(fd); }

std::optional<int64_t> regularFileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

// A pipe with room takes PIPE_BUF bytes without blocking.
size_t pipeWritePiece() { return PIPE_BUF; }

bool isStreamPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  std::string dir = splitPath(path).dir;
  std::error_code ec;
  std::string real = fromNativePath(std::filesystem::canonical(toNativePath(dir.empty() ? "." : dir), ec));
  if (ec) return false;
  // A regular file or directory counts only when its resolved parent directory is /dev or lies
  // under /proc, such as /proc/self/fd/0.
  return real == "/dev" || real == "/proc" || real.starts_with("/proc/");
}

namespace {
FileIdentity identity(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

std::optional<FileIdentity> identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity(st);
}

}  // namespace orvane::platform
