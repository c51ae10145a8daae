// Helpers shared by the tests: scratch directories, files, and running the
// real peers (openssl, tar, gzip, python3) as programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries directly in the directory, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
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

// Captures the default logger's lines (at debug level) while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  std::string joined() const;
  bool contains(const std::string& text) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orvane::test
