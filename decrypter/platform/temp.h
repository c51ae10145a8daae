// Temporary files and directories: a given name followed by nine random
// decimal digits, created new (never an existing item; on a clash other
// digits are drawn), files owner read/write, directories owner-only.
//
// Each is held by a small owner that removes it when the owner goes (a file
// closed first, a directory with everything in it), on every path, unless
// it was released. A moved-from owner holds nothing.
#pragma once

#include <string>
#include <string_view>

#include "decrypter/error.h"
#include "decrypter/platform/file.h"

namespace orvane {

inline constexpr size_t kTempSuffixLength = 9;

// Nine random decimal digits, drawn afresh on every call.
std::string randomSuffix();

// The name of a hidden item beside one named `base`: "." + `base` +
// `suffix`, `base` shortened where needed so that the whole, with `extra`
// more bytes to come (kTempSuffixLength for a temporary's digits), stays
// within the 255 bytes that file systems take; a cut never splits a UTF-8
// character.
std::string besideName(const std::string& base, std::string_view suffix, size_t extra);

class TempFile {
 public:
  // Creates `dir` + separator + `name` + nine digits, open for reading and
  // writing. An empty `dir` means the system's temporary directory. On
  // failure returns the cause; nothing exists.
  static Result<TempFile> create(const std::string& dir, const std::string& name);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile() { remove(); }

  File& file() { return file_; }
  const std::string& path() const { return path_; }

  // Closes the file and, unless it was released, removes it; the destructor
  // does it too. Later calls do nothing.
  void remove();
  // Leaves the file on disk for another owner (a renamed output, the
  // temporary directory it lies in). The file stays open here until it is
  // closed or this owner goes.
  void release() { owned_ = false; }

 private:
  TempFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  File file_;
  std::string path_;
  bool owned_ = true;
};

class TempDir {
 public:
  // Creates `dir` + separator + `name` + nine digits. An empty `dir` means
  // the system's temporary directory. On failure returns the cause; nothing
  // exists.
  static Result<TempDir> create(const std::string& dir, const std::string& name);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::string& path() const { return path_; }

  // Removes the directory with everything in it, unless released; the
  // destructor does it too. Later calls do nothing.
  void remove();
  // Leaves the directory on disk.
  void release() { owned_ = false; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}

  std::string path_;
  bool owned_ = true;
};

}  // namespace orvane
