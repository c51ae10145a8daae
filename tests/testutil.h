// Helpers of the test binary: running the real peers (openssl, tar, gzip,
// python3) as programs, and inputs made from them. Scratch directories, file
// helpers and the log capture, which the fuzz targets share, come from
// tests/support/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

// Tests that run the peers (openssl, tar, gzip, python3) as programs begin
// with this. A Windows build runs its tests under wine, which cannot start
// them for us (a Linux program started from wine gets neither pipes nor an
// exit status), so there they are skipped; tests/windows_test.cc decrypts
// inputs that the peers made beforehand instead.
#ifdef _WIN32
#define ORVANE_NEEDS_PEERS() GTEST_SKIP() << "runs Linux peers (openssl, tar, gzip, python3), which wine cannot start"
#else
#define ORVANE_NEEDS_PEERS() static_cast<void>(0)
#endif

// Tests of behaviour that only Linux has begin with this.
#ifdef _WIN32
#define ORVANE_LINUX_ONLY(why) GTEST_SKIP() << (why)
#else
#define ORVANE_LINUX_ONLY(why) static_cast<void>(0)
#endif

namespace orvane::test {

// Sets or removes an environment variable of this process.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);
// True when the tests run as root (never on Windows): the cases that switch
// users or mount namespaces need it.
bool runsAsRoot();

// Deterministic pseudo-random bytes.
std::string randomBytes(size_t n, uint32_t seed = 1);

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};
// Runs argv (no shell), feeding `input` on standard input; `env` entries
// ("NAME=value") replace inherited ones.
CommandResult run(const std::vector<std::string>& argv, const std::string& input = "",
                  const std::vector<std::string>& env = {});
#ifdef _WIN32
struct RunOptions {
  bool stdinNul = false;  // standard input from NUL instead of `input`
  std::string cwd;        // working directory; empty: ours
};
CommandResult runWith(const std::vector<std::string>& argv, const std::string& input,
                      const std::vector<std::string>& env, const RunOptions& options);
#endif
// Quotes a word for /bin/sh.
std::string shellQuote(const std::string& word);

// openssl enc with the given arguments, plaintext on stdin; returns stdout.
// Fails the test when openssl fails.
std::string opensslEnc(const std::vector<std::string>& args, const std::string& plaintext);
std::string base64Encode(const std::string& bytes, size_t wrap = 0, const std::string& eol = "\n");

}  // namespace orvane::test
