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

namespace orvane::test {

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
// Quotes a word for /bin/sh.
std::string shellQuote(const std::string& word);

// openssl enc with the given arguments, plaintext on stdin; returns stdout.
// Fails the test when openssl fails.
std::string opensslEnc(const std::vector<std::string>& args, const std::string& plaintext);
std::string base64Encode(const std::string& bytes, size_t wrap = 0, const std::string& eol = "\n");

}  // namespace orvane::test
