// What the fuzz targets add to the shared test support (tests/support/:
// scratch directories, file helpers, the log capture): a failure that
// libFuzzer records as a crash, the process's scratch directory, and the
// sandbox that the file layer's system calls pass through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace orvane::fuzz {

// Prints what went wrong and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = "");

#define FUZZ_CHECK(cond, detail)                                       \
  do {                                                                 \
    if (!(cond)) ::orvane::fuzz::fail("check failed: " #cond, detail); \
  } while (0)

// A directory of this process's own (on /dev/shm when there is one), made
// on first use and removed at exit.
const std::string& scratchDir();
// Creates `path` (one level) if missing and returns it.
std::string makeDir(const std::string& path);
// Removes everything below `path`, keeping `path` itself.
void clearDir(const std::string& path);
// The same text with control bytes shown as \xNN, for failure details.
std::string printable(std::string_view text);

// Turns the default logger off (the targets check results, not lines).
void quietLogs();

// What the sandbox does with a call that reaches outside its root.
enum class Outside {
  kAllow,  // let it through
  kDeny,   // fail it with EACCES, as a locked-down system would
  kAbort,  // report a crash: the code under test must never do this
};

struct SandboxPolicy {
  std::string root;                  // an absolute directory without a trailing '/'
  Outside writes = Outside::kAllow;  // open for writing, mkdir, rename, unlink
  Outside reads = Outside::kAllow;   // open for reading
  size_t readCap = 0;                // when not 0, read() and pread() deliver at most this many bytes
};

// Applies a policy to the file layer's open, mkdir, rename, unlink, read
// and pread for as long as it is alive (one at a time).
class Sandbox {
 public:
  explicit Sandbox(SandboxPolicy policy);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
};

// Every path that open, mkdir, rename and unlink were given under the last
// sandbox, in order.
const std::vector<std::string>& touchedPaths();

}  // namespace orvane::fuzz
