// Temporary files and directories: a given name followed by nine random
// decimal digits, created new (never an existing item; on a clash other
// digits are drawn), files owner read/write, directories owner-only.
#pragma once

#include <string>

#include "decrypter/error.h"
#include "decrypter/platform/file.h"

namespace orvane {

struct TempFile {
  File file;
  std::string path;
};

inline constexpr size_t kTempSuffixLength = 9;

// Nine random decimal digits, drawn afresh on every call.
std::string randomSuffix();

// Creates `dir` + separator + `name` + nine digits, open for reading and
// writing. An empty `dir` means the system's temporary directory.
Result<TempFile> createTempFile(const std::string& dir, const std::string& name);
// Creates a directory the same way and returns its path.
Result<std::string> createTempDir(const std::string& dir, const std::string& name);

}  // namespace orvane
