// Streams by their descriptors: standard input and output, FIFOs, devices
// and pipes, which the command line reads and writes beside the files that
// the decrypters take. stream_posix.cc waits in poll and opens a FIFO
// without blocking; stream_win.cc reads and writes through the C runtime's
// descriptors, which block, and an interruption cancels them instead.
//
// A call that fails returns -1 (or nothing) with errno set, so that the
// caller takes the cause before anything else runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::platform {

inline constexpr int kStandardInputFd = 0;
inline constexpr int kStandardOutputFd = 1;

enum class Ready { kToRead, kToWrite };

// Waits until `fd` is ready `to` read or write (with `fd` -1, until
// `timeoutMs` passed; -1 waits for ever) or until `wakeFd` turns readable,
// and returns true for the latter. On Windows, where reads and writes
// block, it only sleeps out the timeout (with `fd` -1) and returns false.
bool waitReady(int fd, Ready to, int wakeFd, int timeoutMs);

// Opens the stream `path` for reading or writing without waiting for a
// peer (the other end of a FIFO); -1 on failure.
int openStream(const std::string& path, bool write);
// True when openStream failed with `err` only because a FIFO opened for
// writing has no reader yet, so that a later try may succeed.
bool noReaderYet(int err);
// True when a read or write that failed with `err` may simply be tried
// again (a signal came, or it would have blocked).
bool retryable(int err);
// What one read or write of `fd` moved; -1 on failure.
long readStream(int fd, void* to, size_t n);
long writeStream(int fd, const void* from, size_t n);
void closeStream(int fd);
// The size of the file on a disk that `fd` reads or writes; nothing for
// anything else.
std::optional<int64_t> regularFileSize(int fd);
// The most bytes that one write to a pipe with room takes whole without
// blocking (unlimited where a pipe takes a whole write or blocks).
size_t pipeWritePiece();

// True for a path naming neither a regular file nor a directory (a FIFO,
// a device, a socket; links followed), and for any path in the system's
// device or process directories (/dev/stdin, /dev/fd/N, /proc/self/fd/N,
// which may name a regular file): nothing may be written beside those. On
// Windows: the device names (NUL, CON, COM1, ...) and the device namespace
// (\\.\...). False for a path that does not exist.
bool isStreamPath(const std::string& path);

// The system's identity of a file, pipe or device: its file system and
// its number there.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what `path` names (links followed), or of what `fd` is
// open on; nothing when it cannot be looked at.
std::optional<FileIdentity> identityOf(const std::string& path);
std::optional<FileIdentity> identityOf(int fd);

}  // namespace orvane::platform
