// The files a decrypter reads and writes, behind a small interface: the
// decrypters run on the real disk (realDisk), and tests put a disk in front
// of it whose writes, flushes or closes fail, to reach the paths that real
// files reach only when the disk itself fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/output.h"

namespace orvane {

// An input file, open for reading at its start. read() fills `buf` unless
// the file ends first, as File::read does.
class InputFile : public Reader {
 public:
  virtual Result<int64_t> size() = 0;
  virtual Result<int64_t> seek(int64_t offset, Whence whence) = 0;
  // The destructor closes an input that is still open, ignoring the result.
  virtual Error close() = 0;
};

// An output on its way to its path, as PendingOutput: written, then put in
// place or discarded.
class OutputFile : public Writer {
 public:
  // Flushes what was written to the disk (unless it is scratch), closes the
  // file and puts it in place at the output path. On failure returns the
  // cause, and nothing is left at the output path or beside it.
  virtual Error commit() = 0;
  // Closes and removes the file unless it was put in place; the destructor
  // does it too.
  virtual void discard() = 0;
};

class Disk {
 public:
  virtual ~Disk();
  // Opens an existing regular file, as File::openRead.
  virtual Result<std::unique_ptr<InputFile>> openInput(const std::string& path) = 0;
  // Begins the output of `path`, as PendingOutput::create: nothing is at the
  // path until commit.
  virtual Result<std::unique_ptr<OutputFile>> createOutput(const std::string& path, Durability durability) = 0;
};

// The real files.
Disk& realDisk();

}  // namespace orvane
