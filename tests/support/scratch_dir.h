// Scratch directories and small file helpers for the tests and the fuzz
// targets. No test framework in here: a helper that cannot do its job prints
// why and aborts, which both GoogleTest and libFuzzer report as a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

// A fresh directory, `prefix` followed by six random characters, below
// `base` (the system's temporary directory when empty). Its path is
// canonical. Removed with everything in it when the object goes away, also
// after a test took write permission away from it.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "orvane-test-", const std::string& base = "");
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

// Paths are UTF-8 text on every platform; these turn them into the
// platform's path type and back (a narrow path on Windows would go through
// the ANSI code page).
std::filesystem::path toFsPath(const std::string& utf8);
std::string fromFsPath(const std::filesystem::path& path);

// Names of the entries directly in `path`, sorted; empty when it is missing.
std::vector<std::string> listDir(const std::string& path);

// Writes `content` to `path`, replacing what was there.
void writeFile(const std::string& path, std::string_view content);
// The content of `path`, or nothing when it cannot be read.
std::optional<std::string> readFileIfAny(const std::string& path);
// The content of `path`, empty when it cannot be read.
std::string readFile(const std::string& path);
// Whether anything (a dangling link too) is at `path`.
bool fileExists(const std::string& path);

}  // namespace orvane::test
