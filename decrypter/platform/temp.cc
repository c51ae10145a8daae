#include "decrypter/platform/temp.h"

#include <random>

#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

constexpr int kMaxAttempts = 10000;

}  // namespace

std::string randomSuffix() {
  thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }()};
  std::uniform_int_distribution<uint32_t> dist(0, 999999999);
  std::string digits = std::to_string(dist(rng));
  return std::string(9 - digits.size(), '0') + digits;
}

Result<TempFile> createTempFile(const std::string& dir, const std::string& name) {
  for (int i = 0;; ++i) {
    std::string path = joinPath(dir.empty() ? fs::tempDir() : dir, name + randomSuffix());
    auto file = File::createNew(path, 0600);
    if (file) return TempFile{std::move(file).value(), path};
    if (!file.error().is(ErrorKind::kExists) || i + 1 >= kMaxAttempts) return std::move(file).error();
  }
}

Result<std::string> createTempDir(const std::string& dir, const std::string& name) {
  for (int i = 0;; ++i) {
    std::string path = joinPath(dir.empty() ? fs::tempDir() : dir, name + randomSuffix());
    Error err = fs::makeDirNew(path, 0700);
    if (!err) return path;
    if (!err.is(ErrorKind::kExists) || i + 1 >= kMaxAttempts) return err;
  }
}

}  // namespace orvane
