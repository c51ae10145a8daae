#include "cli/streams.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "decrypter/job.h"
#include "decrypter/platform/paths.h"
#include "decrypter/platform/temp.h"

namespace orvane::cli {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// How long to wait between attempts to open a FIFO that has no reader yet.
constexpr int kReaderWaitMs = 100;

Error sysError(const std::string& op, const std::string& name, int err) {
  return Error::make(op + " " + name + ": " + std::system_category().message(err), err);
}

std::string displayName(const std::string& path, bool output) {
  if (path != kStdStream) return path;
  return output ? "standard output" : "standard input";
}

}  // namespace

Error waitFor(int fd, short events, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, events, 0}};
  while (::poll(fds, fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) return Error::make(kCancelled);
  return {};
}

bool isStream(const std::string& path) {
  if (path == kStdStream) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  std::string dir = splitPath(path).dir;
  std::error_code ec;
  std::string real = fromNativePath(std::filesystem::canonical(toNativePath(dir.empty() ? "." : dir), ec));
  if (ec) return false;
  return real == "/dev" || real == "/proc" || real.starts_with("/proc/");
}

Result<StagedInput> StagedInput::create(const std::string& source, const std::string& dir, int wakeFd,
                                        const ProgressFn& progress) {
  const std::string name = displayName(source, false);
  int fd = STDIN_FILENO;
  if (source != kStdStream) {
    // Opening a FIFO without a writer would block: open without waiting
    // and wait in poll, where an interruption reaches us.
    fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeSource = [&] {
    if (fd != STDIN_FILENO) ::close(fd);
  };
  struct stat st {};
  int64_t total = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;

  auto temp = createTempFile(dir, ".orvane-input");
  if (!temp) {
    closeSource();
    return std::move(temp).error();
  }
  StagedInput staged(temp->path);
  std::vector<std::byte> buffer(kBufferSize);
  int64_t done = 0;
  Error err;
  for (;;) {
    if ((err = waitFor(fd, POLLIN, wakeFd))) break;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      err = sysError("read", name, errno);
      break;
    }
    if (n == 0) break;
    if ((err = temp->file.write({buffer.data(), static_cast<size_t>(n)}))) break;
    done += n;
    if (progress) progress(done, total);
  }
  closeSource();
  if (!err) err = temp->file.close();
  if (err) return err;  // `staged` removes the copy
  return staged;
}

StagedInput::~StagedInput() {
  if (!path_.empty()) (void)fs::remove(path_);
}

Result<PrivateDir> PrivateDir::create() {
  TRY_ASSIGN(std::string path, createTempDir("", "orvane-decrypt-"));
  return PrivateDir(std::move(path));
}

void PrivateDir::remove() {
  if (path_.empty()) return;
  (void)fs::removeAll(path_);
  path_.clear();
}

Error copyToStream(File& from, int64_t size, const std::string& to, int wakeFd, const ProgressFn& progress) {
  const std::string name = displayName(to, true);
  int fd = STDOUT_FILENO;
  if (to != kStdStream) {
    // A FIFO without a reader refuses a non-blocking open: wait for one.
    for (;;) {
      fd = ::open(to.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 || errno != ENXIO) break;
      TRY(waitFor(-1, 0, wakeFd, kReaderWaitMs));
    }
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeTarget = [&] {
    if (fd != STDOUT_FILENO) ::close(fd);
  };
  // A pipe with room takes PIPE_BUF bytes without blocking; standard output
  // is shared with others, so it stays blocking and is written in such
  // pieces unless it is a regular file.
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t piece = regular || fd != STDOUT_FILENO ? kBufferSize : PIPE_BUF;

  std::vector<std::byte> buffer(kBufferSize);
  int64_t done = 0;
  Error err;
  while (!err) {
    auto n = from.read(buffer);
    if (!n) {
      err = std::move(n).error();
      break;
    }
    if (*n == 0) break;
    for (size_t off = 0; off < *n;) {
      if ((err = waitFor(fd, POLLOUT, wakeFd))) break;
      ssize_t w = ::write(fd, buffer.data() + off, std::min(piece, *n - off));
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        err = sysError("write", name, errno);
        break;
      }
      off += static_cast<size_t>(w);
    }
    done += static_cast<int64_t>(*n);
    if (progress) progress(done, size);
  }
  closeTarget();
  return err;
}

Result<std::string> readLine(int fd, const std::string& name, size_t max, int wakeFd) {
  std::string line;
  bool any = false;
  for (;;) {
    TRY(waitFor(fd, POLLIN, wakeFd));
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return sysError("read", name, errno);
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() < max) line += c;
  }
  if (!any) return Error::make("read " + name + ": nothing to read");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::cli
