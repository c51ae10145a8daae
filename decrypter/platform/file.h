// The platform layer: files and directories behind one small interface, so
// the decrypters never call the operating system directly. file_posix.cc
// implements it for Linux, file_win.cc for Windows.
//
// Error texts read "<op> <path>: <system message>", for example
// "open /cases/x.enc: No such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decrypter/error.h"

namespace orvane {

using Bytes = std::span<std::byte>;
using ConstBytes = std::span<const std::byte>;

enum class Whence { kSet, kCurrent, kEnd };

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kPathHasNul = "Invalid path: it holds a NUL byte";

// An open file. Move-only; the destructor closes a file that is still open
// (ignoring the result), but callers close explicitly where the result
// matters.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing regular file for reading. Never blocks on a FIFO or
  // a device: anything but a regular file fails with "open PATH: not a
  // regular file".
  static Result<File> openRead(const std::string& path);
  // Opens write-only, created when missing (with `mode`) and truncated.
  static Result<File> create(const std::string& path, unsigned mode = 0600);
  // Creates a file that must not exist yet, open for reading and writing;
  // fails with kind ErrorKind::kExists when something is there already, a
  // link too (never followed: nothing is made where it points).
  static Result<File> createNew(const std::string& path, unsigned mode = 0600);

  bool isOpen() const;
  const std::string& path() const { return path_; }

  // Reads at the current position. Returns the count delivered, 0 only at
  // the end of the file. Loops until `buf` is full or the end is reached.
  Result<size_t> read(Bytes buf);
  // Writes every byte or fails.
  Error write(ConstBytes buf);
  Result<int64_t> seek(int64_t offset, Whence whence);
  Result<int64_t> size();
  // Cuts the file to `size` bytes or grows it with zeros up to them; what
  // is grown is a hole, taking no disk space, where the file system has
  // holes (see allowHoles).
  Error setSize(int64_t size);
  // Lets ranges skipped by seek() and setSize() stay holes: every POSIX
  // file can have them; on Windows the file is marked sparse, where its
  // file system allows (a failure only costs disk space, so it is ignored).
  void allowHoles();
  // Flushes what was written to the disk. Also reports a failed early
  // flush.
  Error sync();
  Error close();
  // Takes an exclusive advisory lock on the file without waiting; fails
  // with kind ErrorKind::kBusy when another open file (in any process) holds one.
  // The lock goes with the file's closing.
  Error tryLock();
  // True when `path` still names this open file.
  Result<bool> isLinkedAt(const std::string& path);
  // Every `bytes` written, starts flushing what was written so far to the
  // disk while writing goes on, where the platform can, so that a final
  // sync() has little left to wait for.
  void setEarlyFlush(int64_t bytes) { flushEvery_ = bytes; }

 private:
  friend class Dir;
  // The platform's state of an early flush under way.
  struct Flusher;
  struct FlusherDeleter {
    void operator()(Flusher* flusher) const;
  };

  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  static File fromHandle(intptr_t handle, std::string path);
  void startFlush();
  // Waits for an early flush under way; returns its failure, if any.
  Error finishFlush();
  intptr_t handle_ = -1;
  std::string path_;
  int64_t flushEvery_ = 0;
  int64_t unflushed_ = 0;
  std::unique_ptr<Flusher, FlusherDeleter> flusher_;
};

// Counts what File::read delivers on the calling thread while it lives, so
// that tests and benchmarks can see how much of a file a step reads.
// Counters nest: each counts the reads made while it is the innermost.
class ReadCounter {
 public:
  ReadCounter();
  ~ReadCounter();
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;

  int64_t bytes() const { return bytes_; }
  int64_t reads() const { return reads_; }
  // Called by File::read with the count it delivers.
  static void add(size_t n);

 private:
  ReadCounter* previous_;
  int64_t bytes_ = 0;
  int64_t reads_ = 0;
};

namespace fs {
// Replaces `to` with `from` in one step (same directory).
Error rename(const std::string& from, const std::string& to);
Error remove(const std::string& path);
// Removes a directory with everything below it.
Error removeAll(const std::string& path);
// Creates one directory that must not exist yet; fails with kind
// ErrorKind::kExists when something is there already.
Error makeDirNew(const std::string& path, unsigned mode = 0700);
// The system's temporary directory.
std::string tempDir();
// Refuses a path text that no file name can hold (a NUL byte; on Windows
// also text that is not UTF-8), before anything is opened.
Error checkPathText(const std::string& path);
// Sets access and modification time, seconds since 1970, of a file or a
// directory; a link at the end of `path` is not followed (its own times
// are set, where the system allows).
Error setTimes(const std::string& path, int64_t seconds);
// Flushes a directory entry change (rename) to disk; a no-op where the
// platform has no such call.
Error syncDir(const std::string& dir);
// The bytes that the calling user may still write on the file system that
// holds `path` (an existing file or directory).
Result<int64_t> freeSpace(const std::string& path);
// What a path names, a link at its end not followed. On Windows every
// reparse point (a link, a junction) counts as a link.
enum class EntryKind { kNone, kFile, kDirectory, kLink, kOther };
// kNone when nothing is there (nor is its parent); other failures with
// their cause.
Result<EntryKind> entryKind(const std::string& path);
// Renames `from` to `to` in the same directory, a file or a directory,
// only when nothing is at `to`: fails with kind ErrorKind::kExists
// otherwise, both left as they were.
Error renameNoReplace(const std::string& from, const std::string& to);
// Removes an empty directory.
Error removeDir(const std::string& path);
// Makes `path` a new hard link to the file `existing` (never to a link's
// target).
Error makeHardLink(const std::string& existing, const std::string& path);
// Whether symbolic links are made at all: false on Windows, where making
// one takes a right that most users lack and a link's target is read in
// another way than on POSIX systems.
bool symlinksSupported();
// Makes `path` a new symbolic link holding `target` as given.
Error makeSymlink(const std::string& target, const std::string& path);
// Sets the permission bits (07777) of a file or directory; a link at the
// end of `path` is refused, not followed. Does nothing on Windows, which
// has no such bits.
Error setMode(const std::string& path, unsigned mode);
// The permission bits that a new file or directory keeps of those asked
// for: 0777 less the process's file mode creation mask (0777 on Windows).
unsigned creationModeMask();
// True when the process has the superuser's rights over files (never on
// Windows).
bool isSuperuser();
// The first `limit` bytes of a file (all of a shorter one).
Result<std::string> readHead(const std::string& path, size_t limit);
}  // namespace fs

// An open directory, worked in by names relative to it: a step deep in a
// tree costs what it costs at the top, whatever the length of its path,
// and nothing on the way is a link (each folder is opened from the one
// above it without following one). On POSIX systems it holds a directory
// descriptor; on Windows it holds the path, each call works on the path
// joined with the name as the fs:: calls do, and a link (any reparse
// point) is refused where one would be opened as a folder. A name is one
// component, never a path. Error texts name the joined path. Move-only;
// the destructor closes it.
class Dir {
 public:
  Dir() = default;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  // Opens the directory at `path`; a link at its end is refused, not
  // followed.
  static Result<Dir> open(const std::string& path);
  // Opens the directory `name` in this one; anything but a directory (a
  // link to one too) fails.
  Result<Dir> openDir(const std::string& name) const;
  // Opens the directory that holds this one (its parent as the system
  // knows it, never a link's).
  Result<Dir> openParent() const;
  bool isOpen() const;
  const std::string& path() const { return path_; }

  // What `name` is, a link not followed: kNone when nothing is there.
  Result<fs::EntryKind> kindOf(const std::string& name) const;
  // Creates the directory `name`, which must not exist yet (kind
  // ErrorKind::kExists otherwise).
  Error makeDir(const std::string& name, unsigned mode = 0700) const;
  // As File::createNew, for `name` in this directory.
  Result<File> createFile(const std::string& name, unsigned mode = 0600) const;
  // Removes the file or link `name`; removeDir, the empty directory `name`.
  Error remove(const std::string& name) const;
  Error removeDir(const std::string& name) const;
  // As fs::setMode and fs::setTimes, for `name` in this directory (a link
  // is never followed).
  Error setMode(const std::string& name, unsigned mode) const;
  Error setTimes(const std::string& name, int64_t seconds) const;
  // Makes `name` a new symbolic link holding `target` as given.
  Error makeSymlink(const std::string& target, const std::string& name) const;
  // Makes `name` a new hard link to the file `existing` of `from` (never
  // to a link's target).
  Error makeHardLink(const Dir& from, const std::string& existing, const std::string& name) const;

 private:
  Dir(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::string pathOf(const std::string& name) const;
  void close();
  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace orvane
