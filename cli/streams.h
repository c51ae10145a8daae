// Streams bridged to the files the decrypters take. A stream input
// (standard input, a FIFO, a device) is first copied into a private
// temporary file; an output to a stream (standard output, a device, a FIFO)
// is decrypted into a private temporary directory and then copied out.
// Every wait here also watches the interruption's wake descriptor and
// answers "Decryption cancelled" when it fires; every temporary item is
// removed by its owner on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "decrypter/decrypters/recognise.h"
#include "decrypter/error.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/stream.h"
#include "decrypter/platform/temp.h"

namespace orvane::cli {

using ProgressFn = std::function<void(int64_t done, int64_t total)>;

// "-" names standard input or standard output.
inline constexpr std::string_view kStdStream = "-";

using platform::Ready;

// Waits until `fd` is ready `to` read or write (with `fd` -1, until
// `timeoutMs` passed; -1 waits for ever). Returns "Decryption cancelled"
// when `wakeFd` turns readable first. On Windows reads and writes block
// instead, an interruption cancels them, and this only answers whether one
// came.
Error waitFor(int fd, Ready to, int wakeFd, int timeoutMs = -1);

// True for "-" and for the paths that platform::isStreamPath takes (a
// FIFO, a device, a socket, anything in the system's device or process
// directories; on Windows the device names): nothing may be written beside
// those. False for a path that does not exist.
bool isStream(const std::string& path);

// Whether `a` and `b` name one file, pipe or device ("-": standard input):
// the system's identity of each (links followed), not their spelling. False
// when either cannot be looked at.
bool sameFile(const std::string& a, const std::string& b);

// A stream input copied into a new owner-only file in `dir` (the system's
// temporary directory when empty). The copy is removed when the object
// goes.
class StagedInput {
 public:
  // Judges the stream from its head (see checkHead): the copy stops at
  // once when the head rules it out, or when it grows past the size the
  // head allows.
  using HeadCheckFn = std::function<HeadCheck(std::string_view head)>;

  // Copies `source` ("-" for standard input) to its end, `check`ed on the
  // way when given. On failure returns the cause (a refusal's text "this
  // file is not ...") and leaves no file.
  static Result<StagedInput> create(const std::string& source, const std::string& dir, int wakeFd,
                                    const ProgressFn& progress, const HeadCheckFn& check = nullptr);
  StagedInput(StagedInput&& other) noexcept = default;
  StagedInput& operator=(StagedInput&&) = delete;
  const std::string& path() const { return copy_.path(); }

 private:
  explicit StagedInput(TempFile copy) : copy_(std::move(copy)) {}
  TempFile copy_;
};

// The private temporary directory that an output to a stream is decrypted
// into: a new owner-only directory in the system's temporary directory.
inline constexpr std::string_view kPrivateDirName = "orvane-decrypt-";

// Copies what is left of `from` (of `size` bytes) to the stream `to`: "-"
// for standard output, else a device or FIFO opened for writing (a FIFO
// without a reader is waited for).
Error copyToStream(File& from, int64_t size, const std::string& to, int wakeFd, const ProgressFn& progress);

// Standard input's descriptor.
inline constexpr int kStandardInput = platform::kStandardInputFd;

// Reads what `fd` (named `name` in errors) has, up to `size` bytes, waiting
// for it first; 0 at its end.
Result<size_t> readFrom(int fd, const std::string& name, void* to, size_t size, int wakeFd);

// One line of `fd`, without its line end ("\n" or "\r\n"), read a byte at a
// time so that nothing after it is taken; at most `max` bytes are kept.
// Fails when `fd` ends before any byte, or on a signal.
Result<std::string> readLine(int fd, const std::string& name, size_t max, int wakeFd);

}  // namespace orvane::cli
