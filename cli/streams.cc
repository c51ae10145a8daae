/*
 * Bridges streams and files. readFrom waits on a descriptor through waitFor and then reads,
 * retrying retryable errors. StagedInput::create drives it to copy a source into a temporary file,
 * checking the head and a size limit on the way. copyToStream writes a file out to standard
 * output, a device or a FIFO in pieces, and readLine takes single bytes through readFrom. Every
 * wait passes `wakeFd`, and a failure after an interruption is reported as a cancellation.
 */
#include "cli/streams.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "cli/interrupt.h"
#include "decrypter/job.h"
#include "decrypter/platform/paths.h"
#include "decrypter/platform/stream.h"
#include "decrypter/platform/temp.h"

namespace orvane::cli {
namespace {

// Size of every read and write buffer here: 1 MiB.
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
  // A read or write broken by an interruption reports the cancellation, not the system's error for
  // the broken call.
  if (Interrupts::start().signal() != 0) return Error::cancelled();
  return sysError(op, name, err);
}

}  // namespace

Error waitFor(int fd, Ready to, int wakeFd, int timeoutMs) {
  // Where no descriptor wakes a wait (Windows), the interruption's record
  // tells that one came.
  if (platform::waitReady(fd, to, wakeFd, timeoutMs) || Interrupts::start().signal() != 0) {
    return Error::cancelled();
  }
  return {};
}

bool isStream(const std::string& path) { return path == kStdStream || platform::isStreamPath(path); }

bool sameFile(const std::string& a, const std::string& b) {
  auto identity = [](const std::string& path) {
    return path == kStdStream ? platform::identityOf(kStandardInput) : platform::identityOf(path);
  };
  auto x = identity(a);
  // Requiring the first identity keeps two paths that both cannot be looked at from comparing
  // equal.
  return x && x == identity(b);
}

Result<size_t> readFrom(int fd, const std::string& name, void* to, size_t size, int wakeFd) {
  for (;;) {
    TRY(waitFor(fd, Ready::kToRead, wakeFd));
    long n = platform::readStream(fd, to, size);
    // Zero is passed on as the end; a negative result with a retryable errno waits again before
    // the next read.
    if (n >= 0) return static_cast<size_t>(n);
    if (!platform::retryable(errno)) return ioFailure("read", name, errno);
  }
}

Result<StagedInput> StagedInput::create(const std::string& source, const std::string& dir, int wakeFd,
                                        const ProgressFn& progress, const HeadCheckFn& check) {
  const std::string name = displayName(source, false);
  int fd = kStandardInput;
  if (source != kStdStream) {
    fd = platform::openStream(source, false);
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeSource = [&] {
    if (fd != kStandardInput) platform::closeStream(fd);
  };
  // A source that is no regular file gets total 0, so progress shows the total as unknown.
  int64_t total = platform::regularFileSize(fd).value_or(0);

  auto temp = TempFile::create(dir, ".orvane-input");
  if (!temp) {
    closeSource();
    return std::move(temp).error();
  }
  // From here `staged` owns the temporary file, so any early return of an error destroys it and
  // removes the copy.
  StagedInput staged(std::move(temp).value());
  File& copy = staged.copy_.file();
  std::vector<std::byte> buffer(kBufferSize);
  int64_t done = 0;
  std::string head;  // the first bytes, until they are checked
  int64_t maxSize = -1;
  auto checkHead = [&] {
    HeadCheck verdict = check(head);
    maxSize = verdict.maxSize;
    // Swapping with an empty string releases the head's memory; the check never runs twice.
    std::string().swap(head);
    return verdict.possible ? Error() : Error::make(verdict.why);
  };
  // Without a check the head is never collected and `maxSize` stays -1, meaning no limit.
  bool checked = !check;
  Error err;
  for (;;) {
    auto n = readFrom(fd, name, buffer.data(), buffer.size(), wakeFd);
    if (!n) {
      err = std::move(n).error();
      break;
    }
    if (*n == 0) {
      // A stream that ends before kRecogniseEdge bytes is judged on the shorter head it gave.
      if (!checked) err = checkHead();
      break;
    }
    if (!checked) {
      // Only what the head still lacks is appended: with 10 bytes missing and a 1 MiB read, 10 are
      // taken.
      head.append(reinterpret_cast<const char*>(buffer.data()), std::min(*n, kRecogniseEdge - head.size()));
      if (head.size() == kRecogniseEdge) {
        checked = true;
        if ((err = checkHead())) break;
      }
    }
    done += static_cast<int64_t>(*n);
    // `maxSize` stays -1 (no limit) until a check sets it.
    if (maxSize >= 0 && done > maxSize) {
      err = Error::make(std::string(kNotAForm));
      break;
    }
    // The whole read is written, head bytes included; the head is only a copy for the check.
    if ((err = copy.write({buffer.data(), *n}))) break;
    if (progress) progress(done, total);
  }
  closeSource();
  // Closing can fail, and that failure also discards the copy.
  if (!err) err = copy.close();
  if (err) return err;  // `staged` removes the copy
  return staged;
}

Error copyToStream(File& from, int64_t size, const std::string& to, int wakeFd, const ProgressFn& progress) {
  const std::string name = displayName(to, true);
  int fd = platform::kStandardOutputFd;
  if (to != kStdStream) {
    // A FIFO without a reader: wait for one.
    for (;;) {
      fd = platform::openStream(to, true);
      // Only the "no reader yet" error retries; the timed wait with fd -1 still ends early on the
      // wake descriptor.
      if (fd >= 0 || !platform::noReaderYet(errno)) break;
      TRY(waitFor(-1, Ready::kToWrite, wakeFd, kReaderWaitMs));
    }
    if (fd < 0) return sysError("open", name, errno);
  }
  auto closeTarget = [&] {
    if (fd != platform::kStandardOutputFd) platform::closeStream(fd);
  };
  // Standard output is shared with others, so it stays blocking and, unless
  // it is a regular file, is written in pieces a pipe with room takes whole.
  size_t piece =
      fd != platform::kStandardOutputFd || platform::regularFileSize(fd) ? kBufferSize : platform::pipeWritePiece();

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
    // Inner loop: each buffer goes out in pieces of at most `piece` bytes, advancing by what each
    // write took.
    for (size_t off = 0; off < *n;) {
      if ((err = waitFor(fd, Ready::kToWrite, wakeFd))) break;
      long w = platform::writeStream(fd, buffer.data() + off, std::min(piece, *n - off));
      if (w < 0) {
        // A retryable failure waits again and retries the same offset.
        if (platform::retryable(errno)) continue;
        err = ioFailure("write", name, errno);
        break;
      }
      off += static_cast<size_t>(w);
    }
    // Progress counts a buffer once all its pieces are written.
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
    // One byte per read leaves whatever follows the line end unread in `fd`.
    TRY_ASSIGN(size_t n, readFrom(fd, name, &c, 1, wakeFd));
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    // Bytes past `max` are dropped while reading continues to the line end: with `max` 3,
    // "abcdef\n" gives "abc".
    if (line.size() < max) line += c;
  }
  // A lone "\n" sets `any`, so an empty line is told apart from an input that ended.
  if (!any) return Error::make("read " + name + ": nothing to read");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::cli
