#include "cli/streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <limits.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/interrupt.h"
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

// A failed read or write: "Decryption cancelled" when an interruption ended
// it, else the system's cause.
Error ioFailure(const std::string& op, const std::string& name, int err) {
  if (Interrupts::start().signal() != 0) return Error::cancelled();
  return sysError(op, name, err);
}

#ifdef _WIN32

constexpr int kStdIn = 0;
constexpr int kStdOut = 1;
// A pipe takes a whole write or blocks: no piece size to keep to.
constexpr size_t kPipePiece = kBufferSize;

bool retryable(int) { return false; }

// A stream opened by its UTF-16 name; -1 with errno set on failure.
int openStream(const std::string& path, bool write) {
  int flags = (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
  return ::_wopen(toNativePath(path).c_str(), flags);
}
// A pipe without a reader: Windows has no such wait (a named pipe's client
// opens an existing instance or fails).
bool noReaderYet(int) { return false; }

// The size of the file `fd` reads or writes; nullopt unless it is a file
// on a disk.
std::optional<int64_t> fileSize(int fd) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return std::nullopt;
  return size.QuadPart;
}

long readSome(int fd, void* to, size_t n) {
  return ::_read(fd, to, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
long writeSome(int fd, const void* from, size_t n) {
  return ::_write(fd, from, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
void closeStream(int fd) { ::_close(fd); }

// The names Windows gives its devices in every directory: "NUL", "con",
// "COM1:". (With an extension they name devices only before Windows 11.)
bool isDeviceName(std::string base) {
  if (base.ends_with(':')) base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : kNames) {
    if (base == name) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

#else

constexpr int kStdIn = STDIN_FILENO;
constexpr int kStdOut = STDOUT_FILENO;
// A pipe with room takes PIPE_BUF bytes without blocking.
constexpr size_t kPipePiece = PIPE_BUF;

bool retryable(int err) { return err == EINTR || err == EAGAIN; }

// Opening a FIFO without a writer would block: open without waiting and
// wait in poll, where an interruption reaches us.
int openStream(const std::string& path, bool write) {
  return ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
}
// A FIFO without a reader refuses a non-blocking open for writing.
bool noReaderYet(int err) { return err == ENXIO; }

std::optional<int64_t> fileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

long readSome(int fd, void* to, size_t n) { return ::read(fd, to, n); }
long writeSome(int fd, const void* from, size_t n) { return ::write(fd, from, n); }
void closeStream(int fd) { ::close(fd); }

#endif

}  // namespace

#ifdef _WIN32

Error waitFor(int fd, Ready, int, int timeoutMs) {
  if (fd < 0 && timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
  if (Interrupts::start().signal() != 0) return Error::cancelled();
  return {};
}

bool isStream(const std::string& path) {
  if (path == kStdStream) return true;
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return true;
  return isDeviceName(splitPath(path).base);
}

namespace {
// The volume and index of the file behind `path` ("-": standard input).
std::optional<std::pair<DWORD, uint64_t>> identity(const std::string& path) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool opened = false;
  if (path == kStdStream) {
    handle = reinterpret_cast<HANDLE>(::_get_osfhandle(kStdIn));
  } else {
    handle = CreateFileW(toNativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    opened = handle != INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
  if (opened) CloseHandle(handle);
  if (!ok) return std::nullopt;
  return std::pair{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  auto x = identity(a);
  return x && x == identity(b);
}

#else

Error waitFor(int fd, Ready to, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, static_cast<short>(to == Ready::kToRead ? POLLIN : POLLOUT), 0}};
  while (::poll(fds, fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) return Error::cancelled();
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

bool sameFile(const std::string& a, const std::string& b) {
  auto identity = [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat st {};
    if ((path == kStdStream ? ::fstat(kStdIn, &st) : ::stat(path.c_str(), &st)) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
  };
  auto x = identity(a);
  return x && x == identity(b);
}

#endif

Result<size_t> readFrom(int fd, const std::string& name, void* to, size_t size, int wakeFd) {
  for (;;) {
    TRY(waitFor(fd, Ready::kToRead, wakeFd));
    long n = readSome(fd, to, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (!retryable(errno)) return ioFailure("read", name, errno);
  }
}

Result<StagedInput> StagedInput::create(const std::string& source, const std::string& dir, int wakeFd,
                                        const ProgressFn& progress, const HeadCheckFn& check) {
  const std::string name = displayName(source, false);
  int fd = kStdIn;
  if (source != kStdStream) {
    fd = openStream(source, false);
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeSource = [&] {
    if (fd != kStdIn) closeStream(fd);
  };
  int64_t total = fileSize(fd).value_or(0);

  auto temp = createTempFile(dir, ".orvane-input");
  if (!temp) {
    closeSource();
    return std::move(temp).error();
  }
  StagedInput staged(temp->path);
  std::vector<std::byte> buffer(kBufferSize);
  int64_t done = 0;
  std::string head;  // the first bytes, until they are checked
  int64_t maxSize = -1;
  auto checkHead = [&] {
    HeadCheck verdict = check(head);
    maxSize = verdict.maxSize;
    std::string().swap(head);
    return verdict.possible ? Error() : Error::make(verdict.why);
  };
  bool checked = !check;
  Error err;
  for (;;) {
    auto n = readFrom(fd, name, buffer.data(), buffer.size(), wakeFd);
    if (!n) {
      err = std::move(n).error();
      break;
    }
    if (*n == 0) {
      if (!checked) err = checkHead();
      break;
    }
    if (!checked) {
      head.append(reinterpret_cast<const char*>(buffer.data()), std::min(*n, kRecogniseEdge - head.size()));
      if (head.size() == kRecogniseEdge) {
        checked = true;
        if ((err = checkHead())) break;
      }
    }
    done += static_cast<int64_t>(*n);
    if (maxSize >= 0 && done > maxSize) {
      err = Error::make(std::string(kNotAForm));
      break;
    }
    if ((err = temp->file.write({buffer.data(), *n}))) break;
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
  int fd = kStdOut;
  if (to != kStdStream) {
    // A FIFO without a reader: wait for one.
    for (;;) {
      fd = openStream(to, true);
      if (fd >= 0 || !noReaderYet(errno)) break;
      TRY(waitFor(-1, Ready::kToWrite, wakeFd, kReaderWaitMs));
    }
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeTarget = [&] {
    if (fd != kStdOut) closeStream(fd);
  };
  // Standard output is shared with others, so it stays blocking and, unless
  // it is a regular file, is written in pieces a pipe with room takes whole.
  size_t piece = fd != kStdOut || fileSize(fd) ? kBufferSize : kPipePiece;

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
      if ((err = waitFor(fd, Ready::kToWrite, wakeFd))) break;
      long w = writeSome(fd, buffer.data() + off, std::min(piece, *n - off));
      if (w < 0) {
        if (retryable(errno)) continue;
        err = ioFailure("write", name, errno);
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
    char c;
    TRY_ASSIGN(size_t n, readFrom(fd, name, &c, 1, wakeFd));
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
