/*
 * Puts the real file system behind the Disk interface. RealDisk opens inputs with File::openRead
 * and begins outputs with PendingOutput::create, wrapping each in a thin adapter that forwards
 * every call unchanged, so a decrypter gets the same results and errors the platform types give.
 */
#include "decrypter/decrypters/disk.h"

namespace orvane {
namespace {

class RealInput final : public InputFile {
 public:
  explicit RealInput(File file) : file_(std::move(file)) {}
  Result<size_t> read(Bytes buf) override { return file_.read(buf); }
  Result<int64_t> size() override { return file_.size(); }
  Result<int64_t> seek(int64_t offset, Whence whence) override { return file_.seek(offset, whence); }
  Error close() override { return file_.close(); }

 private:
  File file_;
};

class RealOutput final : public OutputFile {
 public:
  explicit RealOutput(PendingOutput output) : output_(std::move(output)) {}
  // Writes go into the pending file itself; only commit puts it at the output path.
  Error write(ConstBytes buf) override { return output_.file().write(buf); }
  Error commit() override { return output_.commit(); }
  void discard() override { output_.discard(); }

 private:
  PendingOutput output_;
};

class RealDisk final : public Disk {
 public:
  Result<std::unique_ptr<InputFile>> openInput(const std::string& path) override {
    TRY_ASSIGN(File file, File::openRead(path));
    return std::unique_ptr<InputFile>(std::make_unique<RealInput>(std::move(file)));
  }
  Result<std::unique_ptr<OutputFile>> createOutput(const std::string& path, Durability durability) override {
    TRY_ASSIGN(PendingOutput output, PendingOutput::create(path, durability));
    return std::unique_ptr<OutputFile>(std::make_unique<RealOutput>(std::move(output)));
  }
};

}  // namespace

Disk::~Disk() = default;

Disk& realDisk() {
  // Built on the first call, which the language makes thread-safe, and shared by every caller for
  // the rest of the process.
  static RealDisk disk;
  return disk;
}

}  // namespace orvane
